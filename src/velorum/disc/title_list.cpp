// Title listing (--titles): every movie playlist of a disc on one line, with
// what a user needs to choose the one to play.
//
// Runs on the console thread instead of playback; each playlist is read into
// a scratch record of its own, never into the player's movie record.

#include "disc/disc.h"
#include "nav.h"
#include "velorum.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

// Playlist times count a 45 kHz clock.
constexpr uint64_t TICKS_PER_SECOND = 45000;
// An entry mark is a chapter point; other marks are link points.
constexpr uint8_t MARK_ENTRY = 1;

struct TitleLine {
    int number;
    BD_PlayListResult result;
    uint64_t ticks;  // sum of the play items' lengths, 45 kHz
    std::string text;  // the line without the number and the main-title mark
};

// The number of a movie playlist file name: five digits and ".mpls"; -1 for
// any other name.
int playlist_number(const char *name)
{
    if (strlen(name) != 10 || strcmp(name + 5, ".mpls") != 0)
        return -1;
    int n = 0;
    for (int k = 0; k < 5; k++) {
        if (name[k] < '0' || name[k] > '9')
            return -1;
        n = n * 10 + (name[k] - '0');
    }
    return n;
}

// A play item whose out time lies before its in time is damaged; it counts
// as empty rather than as a length wrapped round the 32-bit clock.
uint64_t playlist_ticks(const BD_PlayList &pl)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < pl.playlength; i++)
        if (pl.outtime[i] > pl.intime[i])
            sum += pl.outtime[i] - pl.intime[i];
    return sum;
}

unsigned chapter_count(const BD_PlayList &pl)
{
    return unsigned(std::count(pl.mark_type.begin(), pl.mark_type.end(), MARK_ENTRY));
}

const char *plural(unsigned n)
{
    return n == 1 ? "" : "s";
}

// " PID/coding/language" for each stream, or " -" when there is none.
void print_streams(FILE *out, const std::vector<uint32_t> &pids, const std::vector<uint8_t> &codings,
                   const std::vector<BD_Lang> &langs)
{
    if (pids.empty())
        fputs(" -", out);
    for (size_t j = 0; j < pids.size(); j++) {
        fprintf(out, " 0x%04x/", pids[j]);
        if (const char *name = orva_codingName(codings[j]))
            fputs(name, out);
        else
            fprintf(out, "0x%02x", codings[j]);
        fputc('/', out);
        // A stream without a language has NUL bytes for its code.
        if (std::memchr(langs[j].data(), '\0', 3))
            fputs("und", out);
        else
            orva_printChars(out, langs[j].data(), 3);
    }
}

// The first primary video or audio stream of the first play item whose coding
// opt does not decode, as j into the kind's tables; -1 when there is none.
int first_refused(const BD_Options &opt, const std::vector<uint8_t> &codings)
{
    for (size_t j = 0; j < codings.size(); j++)
        if (!orva_codingPlayable(opt, codings[j]))
            return int(j);
    return -1;
}

bool all_playable(const BD_Options &opt, const std::vector<uint8_t> &codings)
{
    return first_refused(opt, codings) < 0;
}

bool any_playable(const BD_Options &opt, const std::vector<uint8_t> &codings)
{
    for (uint8_t c : codings)
        if (orva_codingPlayable(opt, c))
            return true;
    return false;
}

// Says why the title cannot be played with opt, after the streams. The
// default player refuses a title whose first play item has a primary
// stream it does not decode; extended mode skips such streams and needs one
// playable video stream, or playable audio without video.
void print_playability(FILE *out, const BD_Options &opt, const BD_PlayList &pl)
{
    if (pl.playlength == 0)
        return;
    const std::vector<uint8_t> &video = pl.vs_coding[0], &audio = pl.as_coding[0];
    if (orva_policy(opt).every_coding) {
        if (video.empty() ? !audio.empty() && !any_playable(opt, audio) : !any_playable(opt, video))
            fprintf(out, "  (can't play: no playable %s)", video.empty() ? "audio" : "video");
        return;
    }
    int v = first_refused(opt, video), a = first_refused(opt, audio);
    if (v < 0 && a < 0)
        return;
    const BD_Options extended = orva_extendedOptions(opt);
    if (all_playable(extended, video) && all_playable(extended, audio)) {
        fputs("  (plays with --extended)", out);
        return;
    }
    // Neither mode decodes this one: name it.
    bool is_video = v >= 0 && !all_playable(extended, video);
    const std::vector<uint8_t> &codings = is_video ? video : audio;
    int j = first_refused(extended, codings);
    uint32_t pid = is_video ? pl.vs_pid[0][j] : pl.as_pid[0][j];
    const char *name = orva_codingName(codings[j]);
    fprintf(out, "  (can't play: %s 0x%04x has coding 0x%02x%s%s%s)", is_video ? "video" : "audio", pid,
            codings[j], name ? " (" : "", name ? name : "", name ? ")" : "");
}

// "  h:mm:ss" of a length in 45 kHz ticks.
void print_duration(FILE *out, uint64_t ticks)
{
    uint64_t s = ticks / TICKS_PER_SECOND;
    fprintf(out, "  %llu:%02u:%02u", static_cast<unsigned long long>(s / 3600), unsigned(s / 60 % 60),
            unsigned(s % 60));
}

// The line of a playlist that was read, after its number.
void print_summary(FILE *out, const BD_Options &opt, const BD_PlayList &pl, uint64_t ticks)
{
    unsigned items = pl.playlength, chapters = chapter_count(pl), angles = orva_angleCount(pl);
    print_duration(out, ticks);
    fprintf(out, "  %u item%s  %u chapter%s  %u angle%s  audio", items, plural(items), chapters, plural(chapters),
            angles, plural(angles));
    if (pl.playlength > 0)
        print_streams(out, pl.as_pid[0], pl.as_coding[0], pl.as_lang[0]);
    else
        fputs(" -", out);
    fputs("  subtitles", out);
    if (pl.playlength > 0)
        print_streams(out, pl.pgtxs_pid[0], pl.pgtxs_coding[0], pl.pgtxs_lang[0]);
    else
        fputs(" -", out);
    print_playability(out, opt, pl);
}

// Reads playlist number of disc_root into md and describes it.
TitleLine describe(BD_MovieData *md, const char *disc_root, int number)
{
    TitleLine t{number, orva_readPlayListWhy(md, disc_root, number), 0, {}};
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (!out) {
        t.text = ": can't list: out of memory";
        return t;
    }
    if (t.result == BD_PL_OK) {
        t.ticks = playlist_ticks(md->pl);
        print_summary(out, md->opt, md->pl, t.ticks);
    } else {
        fprintf(out, ": can't read: %s", orva_playListReason(t.result));
    }
    fclose(out);
    t.text.assign(buf, len);
    free(buf);
    return t;
}

// The numbers of the disc's movie playlists BDMV/PLAYLIST/NNNNN.mpls, sorted;
// false, with the cause on err when given, when the folder cannot be read.
bool playlist_numbers(const char *disc_root, FILE *err, std::vector<int> *numbers)
{
    std::vector<std::string> names;
    if (!orva_discList(disc_root, "BDMV/PLAYLIST", &names)) {
        if (!err)
            return false;
        const int e = errno;
        // A file or drive that holds no disc says why itself.
        const BD_DiscInfo info = orva_discInfo(disc_root);
        if (info.kind == BD_DISC_NONE && info.state != BD_DISC_MISSING && orva_discExplain(err, disc_root, true))
            return false;
        fprintf(err, "kinoro: can't open %s/BDMV/PLAYLIST: %s\n", disc_root, strerror(e));
        return false;
    }
    for (const std::string &name : names) {
        int n = playlist_number(name.c_str());
        if (n >= 0)
            numbers->push_back(n);
    }
    std::sort(numbers->begin(), numbers->end());
    return true;
}

// The longest title is most likely the feature; the lower number wins a
// tie, and a disc whose titles are all empty has none.
const TitleLine *longest(const std::vector<TitleLine> &lines)
{
    const TitleLine *main_title = nullptr;
    for (const TitleLine &t : lines)
        if (t.result == BD_PL_OK && t.ticks > 0 && (!main_title || t.ticks > main_title->ticks))
            main_title = &t;
    return main_title;
}

// One line for First Play, the Top Menu or a title: the first playlist it
// plays with the playlist's length, and the kind of its object.
// Unknown commands are named once for the whole listing: reported holds
// those named so far.
void print_nav_title(FILE *out, FILE *err, const BD_Navigation &nav, uint32_t title, const char *disc_root,
                     BD_MovieData *md, std::set<uint64_t> *reported)
{
    const BD_IndexEntry &e = title == BD_TITLE_FIRST_PLAY ? nav.index.first_play
                             : title == BD_TITLE_TOP_MENU ? nav.index.top_menu
                                                          : nav.index.titles[title - 1];
    const bool special = title == BD_TITLE_FIRST_PLAY || title == BD_TITLE_TOP_MENU;
    // A disc without First Play or a Top Menu says so with the "none" object.
    if (special && (e.type == BD_OBJ_NONE || (e.type == BD_OBJ_HDMV && e.object == 0xffff)))
        return;
    if (title == BD_TITLE_FIRST_PLAY)
        fputs("first play", out);
    else if (title == BD_TITLE_TOP_MENU)
        fputs("top menu", out);
    else
        fprintf(out, "title %u", title);
    if (e.type == BD_OBJ_BDJ) {
        fputs("  -  BD-J ", out);
        orva_printChars(out, e.bdj_name.data(), 5);
        fputs(".bdjo\n", out);
        return;
    }
    BD_Hdmv vm;
    orva_hdmvInit(&vm, &nav.index, &nav.mobj, orva_navSettings(md->opt));
    vm.reported.swap(*reported);
    BD_HdmvEvent ev;
    std::string why;
    const int playlist = orva_titleFirstPlaylist(&vm, title, err, &ev, &why);
    vm.reported.swap(*reported);
    if (playlist < 0) {
        fprintf(out, "  -  HDMV  (plays nothing: %s)\n", why.c_str());
        return;
    }
    fprintf(out, "  %05d.mpls", playlist);
    BD_PlayListResult r = orva_readPlayListWhy(md, disc_root, playlist);
    if (r == BD_PL_OK)
        print_duration(out, playlist_ticks(md->pl));
    else
        fprintf(out, "  (can't read: %s)", orva_playListReason(r));
    fputs("  HDMV\n", out);
}

// The disc's titles, when it has navigation files; a damaged one is named on err.
void print_nav_titles(FILE *out, FILE *err, const char *disc_root, BD_MovieData *md)
{
    auto nav = std::make_unique<BD_Navigation>();
    std::string file;
    BD_NavResult r = orva_readNavigation(nav.get(), disc_root, &file);
    if (r != BD_NAV_OK) {
        // A tree of playlists alone has no navigation: nothing to say.
        if (!(r == BD_NAV_CANT_OPEN && file == "BDMV/index.bdmv"))
            fprintf(err, "kinoro: %s/%s: %s\n", disc_root, file.c_str(), orva_navReason(r));
        return;
    }
    std::set<uint64_t> reported;
    print_nav_title(out, err, *nav, BD_TITLE_FIRST_PLAY, disc_root, md, &reported);
    print_nav_title(out, err, *nav, BD_TITLE_TOP_MENU, disc_root, md, &reported);
    for (uint32_t t = 1; t <= nav->index.titles.size(); t++)
        print_nav_title(out, err, *nav, t, disc_root, md, &reported);
}

}  // namespace

int orva_printTitles(FILE *out, FILE *err, const char *disc_root, const BD_Options &opt)
{
    std::string dir = std::string(disc_root) + "/BDMV/PLAYLIST";
    std::vector<int> numbers;
    if (!playlist_numbers(disc_root, err, &numbers))
        return -1;

    // A scratch record: a playlist's tables can be large, so one at a time.
    auto md = std::make_unique<BD_MovieData>();
    md->opt = opt;
    print_nav_titles(out, err, disc_root, md.get());
    if (numbers.empty()) {
        fprintf(err, "kinoro: no movie playlists in %s\n", dir.c_str());
        return 0;
    }
    std::vector<TitleLine> lines;
    for (int n : numbers)
        lines.push_back(describe(md.get(), disc_root, n));

    const TitleLine *main_title = longest(lines);
    for (const TitleLine &t : lines)
        fprintf(out, "%05d.mpls%s%s\n", t.number, t.text.c_str(), &t == main_title ? "  <- main title" : "");
    return 0;
}

int orva_longestPlaylist(const char *disc_root)
{
    std::vector<int> numbers;
    if (!playlist_numbers(disc_root, nullptr, &numbers))
        return -1;
    auto md = std::make_unique<BD_MovieData>();
    std::vector<TitleLine> lines;
    for (int n : numbers) {
        TitleLine t{n, orva_readPlayListWhy(md.get(), disc_root, n), 0, {}};
        if (t.result == BD_PL_OK)
            t.ticks = playlist_ticks(md->pl);
        lines.push_back(t);
    }
    const TitleLine *main_title = longest(lines);
    return main_title ? main_title->number : -1;
}
