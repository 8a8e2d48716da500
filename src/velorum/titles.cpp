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

unsigned angle_count(const BD_PlayList &pl)
{
    unsigned angles = 1;
    for (size_t i = 0; i < pl.playlength; i++)
        if (pl.multiangle[i] == 1)
            angles = std::max<unsigned>(angles, pl.angleEntries[i]);
    return angles;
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
        orva_printChars(out, langs[j].data(), 3);
    }
}

// The line of a playlist that was read, after its number.
void print_summary(FILE *out, const BD_PlayList &pl, uint64_t ticks)
{
    uint64_t s = ticks / TICKS_PER_SECOND;
    unsigned items = pl.playlength, chapters = chapter_count(pl), angles = angle_count(pl);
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
        print_summary(out, md->pl, t.ticks);
    } else {
        fprintf(out, ": can't read: %s", orva_playListReason(t.result));
    }
    fclose(out);
    t.text.assign(buf, len);
    free(buf);
    return t;
}

}  // namespace

int orva_printTitles(FILE *out, FILE *err, const char *disc_root)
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
