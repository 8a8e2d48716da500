// Fuzz target: bytes taken as a movie playlist file. A playlist the parser
// accepts must be consistent with itself: the listing (which reads every
// table through the counts) must stay inside the tables, and the tables the
// seek and title opening index must have their counts' sizes.
#include <cstdio>
#include <cstdlib>

#include "velorum.h"

namespace {

// Opened on the first input and kept open for later ones; it takes the listing's output, which
// nobody reads.
FILE *sink;

// Works in builds that define NDEBUG too, unlike assert; the abort is what the fuzzer records as a
// finding.
void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "playlist invariant broken: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (!sink)
        sink = fopen("/dev/null", "w");
    // The same object takes every input, so table rows left over from an earlier playlist would
    // show up as size mismatches below.
    static BD_PlayList pl;
    if (orva_parsePlayList(&pl, data, size) != 0)
        return 0;
    const size_t items = pl.playlength;
    // Checked ahead of the loop, which indexes these tables up to items.
    require(pl.clipname.size() == items && pl.intime.size() == items && pl.outtime.size() == items,
            "play item tables sized by playlength");
    require(pl.p_vs_length.size() == items && pl.p_as_length.size() == items, "stream counts per item");
    for (size_t i = 0; i < items; i++) {
        require(pl.vs_pid[i].size() == pl.p_vs_length[i], "video table sized by its count");
        require(pl.as_pid[i].size() == pl.p_as_length[i], "audio table sized by its count");
        require(pl.pgtxs_pid[i].size() == pl.pgtxs_length[i], "subtitle table sized by its count");
        // A slash would lead a path built from the name into another folder, and a zero byte would
        // cut the name short.
        for (int c = 0; c < 5; c++)
            require(pl.clipname[i][0][c] != '/' && pl.clipname[i][0][c] != '\0', "clip name is a path component");
        require(pl.clipname[i][0][5] == '\0', "clip name terminated");
        // The count matters only with the flag set: flag 1 and count 3 give 3 rows, but flag 1
        // with count 0, or flag 0 with count 9, give 1.
        const size_t angles = pl.multiangle[i] == 1 && pl.angleEntries[i] > 1 ? pl.angleEntries[i] : 1;
        require(pl.clipname[i].size() == angles && pl.stcId[i].size() == angles, "angle tables sized by the count");
        for (size_t j = 0; j < pl.s_as_length[i]; j++)
            require(pl.s_as_pa_ref[i][j].size() == pl.s_as_pa_ref_len[i][j], "reference table sized by its count");
        for (size_t j = 0; j < pl.s_vs_length[i]; j++)
            require(pl.s_vs_sa_ref[i][j].size() == pl.s_vs_sa_ref_len[i][j] &&
                        pl.s_vs_pip_ref[i][j].size() == pl.s_vs_pip_ref_len[i][j],
                    "reference tables sized by their counts");
    }
    // Two similar names: sublength is the number of sub-paths, sub_length[s] the number of play
    // items in sub-path s.
    require(pl.sub_length.size() == pl.sublength, "sub-path tables sized by sublength");
    for (size_t s = 0; s < pl.sublength; s++)
    {
        require(pl.sub_clipname[s].size() == pl.sub_length[s] && pl.sub_intime[s].size() == pl.sub_length[s],
                "sub-play items sized by their count");
        for (size_t t = 0; t < pl.sub_length[s]; t++) {
            const size_t clips = pl.sub_multiClip[s][t] && pl.sub_clipEntries[s][t] > 1 ? pl.sub_clipEntries[s][t] : 1;
            require(pl.sub_clipname[s][t].size() == clips, "clip entries sized by their count");
        }
    }
    require(pl.mark_timestamp.size() == pl.mark_length && pl.mark_idRef.size() == pl.mark_length,
            "mark tables sized by mark_length");
    // Comes last, so that a wrong size is reported by name before the listing walks the tables
    // through their counts.
    orva_printPlayList(sink, pl, 0);
    return 0;
}
