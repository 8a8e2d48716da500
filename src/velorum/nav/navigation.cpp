// A disc's navigation as the player uses it: both files read, the player's
// settings, and the first playlist a title plays.
#include <cstdlib>
#include <cstring>

#include "nav.h"

namespace {

// index.bdmv and MovieObject.bdmv are a few kilobytes; a movie object file
// of 65535 objects of a few commands stays well under this.
constexpr size_t NAV_FILE_MAX = 4 * 1024 * 1024;

uint32_t lang_code(const char *three)
{
    return uint32_t(uint8_t(three[0])) << 16 | uint32_t(uint8_t(three[1])) << 8 | uint8_t(three[2]);
}

// ISO 639-1 codes of locale names and their three-letter forms as discs
// write them.
const char *const locale_langs[][2] = {
    {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"ja", "jpn"}, {"nl", "nld"},
    {"pt", "por"}, {"ru", "rus"}, {"zh", "zho"}, {"ko", "kor"}, {"sv", "swe"}, {"da", "dan"}, {"fi", "fin"},
    {"nb", "nor"}, {"no", "nor"}, {"pl", "pol"}, {"cs", "ces"}, {"hu", "hun"}, {"tr", "tur"}, {"el", "ell"},
    {"he", "heb"}, {"ar", "ara"}, {"th", "tha"}, {"uk", "ukr"}, {"ro", "ron"}, {"bg", "bul"}, {"hr", "hrv"},
    {"sk", "slk"}, {"sl", "slv"}, {"is", "isl"}, {"et", "est"}, {"lv", "lav"}, {"lt", "lit"}, {"sr", "srp"},
};

// The language of the locale (LC_ALL, LC_MESSAGES, LANG), 0xffffff when it
// names none this table knows.
uint32_t locale_lang()
{
    const char *name = nullptr;
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        name = getenv(var);
        if (name && *name)
            break;
    }
    if (!name || strlen(name) < 2)
        return 0xffffff;
    for (const auto &l : locale_langs)
        if (!strncmp(name, l[0], 2) && (name[2] == '\0' || name[2] == '_' || name[2] == '.' || name[2] == '@'))
            return lang_code(l[1]);
    return 0xffffff;
}

uint32_t choice_lang(const BD_TrackChoice &choice, uint32_t otherwise)
{
    return choice.kind == BD_CHOICE_LANG ? lang_code(choice.lang.data()) : otherwise;
}

// Reads BDMV/name with parse, or when that fails the disc's copy of it in
// BDMV/BACKUP; the failure of the first when both fail.
template <typename Record>
BD_NavResult read_nav_file(const char *disc_root, const char *name, Record *record,
                           BD_NavResult (*parse)(Record *, const unsigned char *, size_t))
{
    BD_NavResult first = BD_NAV_OK;
    for (const char *folder : {"BDMV/", "BDMV/BACKUP/"}) {
        std::vector<unsigned char> bytes;
        BD_NavResult r = orva_readDiscFile(disc_root, (std::string(folder) + name).c_str(), NAV_FILE_MAX, &bytes);
        if (r == BD_NAV_OK)
            r = parse(record, bytes.data(), bytes.size());
        if (r == BD_NAV_OK)
            return r;
        if (first == BD_NAV_OK)
            first = r;
    }
    return first;
}

}  // namespace

BD_NavResult orva_readNavigation(BD_Navigation *nav, const char *disc_root, std::string *file)
{
    *file = "BDMV/index.bdmv";
    BD_NavResult r = read_nav_file(disc_root, "index.bdmv", &nav->index, orva_parseIndex);
    if (r != BD_NAV_OK)
        return r;
    *file = "BDMV/MovieObject.bdmv";
    return read_nav_file(disc_root, "MovieObject.bdmv", &nav->mobj, orva_parseMovieObjects);
}

BD_NavSettings orva_navSettings(const BD_Options &opt)
{
    BD_NavSettings s;
    s.menu_lang = locale_lang();
    s.audio_lang = choice_lang(opt.audio, s.menu_lang);
    s.subtitle_lang = choice_lang(opt.subtitles, s.menu_lang);
    s.region = opt.region;
    return s;
}

int orva_titleFirstPlaylist(BD_Hdmv *vm, uint32_t title, FILE *err, BD_HdmvEvent *event, std::string *why)
{
    if (!orva_hdmvStartTitle(vm, title, event)) {
        *why = event->why;
        return -1;
    }
    *event = orva_hdmvRun(vm, err);
    if (event->kind == BD_HDMV_PLAY)
        return event->playlist;
    *why = event->kind == BD_HDMV_END ? "it plays no playlist" : event->why;
    return -1;
}
