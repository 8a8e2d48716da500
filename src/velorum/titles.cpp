// Title listing (--titles): every movie playlist of a disc on one line, with
// what a user needs to choose the one to play.
//
// Runs on the console thread instead of playback; each playlist is read into
// a scratch record of its own, never into the player's movie record.

#include "velorum.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    BD_Options extended = opt;
    extended.extended = true;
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

// The line of a playlist that was read, after its number.
void print_summary(FILE *out, const BD_Options &opt, const BD_PlayList &pl, uint64_t ticks)
{
    uint64_t s = ticks / TICKS_PER_SECOND;
    unsigned items = pl.playlength, chapters = chapter_count(pl), angles = orva_angleCount(pl);
    fprintf(out, "  %llu:%02u:%02u  %u item%s  %u chapter%s  %u angle%s  audio",
            static_cast<unsigned long long>(s / 3600), unsigned(s / 60 % 60), unsigned(s % 60), items,
            plural(items), chapters, plural(chapters), angles, plural(angles));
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

}  // namespace

int orva_printTitles(FILE *out, FILE *err, const char *disc_root, const BD_Options &opt)
{
    std::string dir = std::string(disc_root) + "/BDMV/PLAYLIST";
    DIR *d = opendir(dir.c_str());
    if (!d) {
        fprintf(err, "kinoro: can't open %s: %s\n", dir.c_str(), strerror(errno));
        return -1;
    }
    std::vector<int> numbers;
    while (const dirent *e = readdir(d)) {
        int n = playlist_number(e->d_name);
        if (n >= 0)
            numbers.push_back(n);
    }
    closedir(d);
    std::sort(numbers.begin(), numbers.end());
    if (numbers.empty()) {
        fprintf(err, "kinoro: no movie playlists in %s\n", dir.c_str());
        return 0;
    }

    // A scratch record: a playlist's tables can be large, so one at a time.
    auto md = std::make_unique<BD_MovieData>();
    md->opt = opt;
    std::vector<TitleLine> lines;
    for (int n : numbers)
        lines.push_back(describe(md.get(), disc_root, n));

    // The longest title is most likely the feature; the lower number wins a
    // tie, and a disc whose titles are all empty has none.
    const TitleLine *main_title = nullptr;
    for (const TitleLine &t : lines)
        if (t.result == BD_PL_OK && t.ticks > 0 && (!main_title || t.ticks > main_title->ticks))
            main_title = &t;

    for (const TitleLine &t : lines)
        fprintf(out, "%05d.mpls%s%s\n", t.number, t.text.c_str(), &t == main_title ? "  <- main title" : "");
    return 0;
}
