// Why a title could not be opened, in one line for the user: the console
// prints only its fixed failure line on standard output, so the cause (a
// missing disc, a folder that is not a disc tree, a wrong playlist number)
// would otherwise stay hidden.
//
// Runs on the console thread after the opening has failed; it reads the disc
// tree again rather than asking the opening, which keeps the opening free of
// reporting.

#include "disc/disc.h"
#include "m2ts.h"
#include "velorum.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A BDMV folder holds these; a root that does is the BDMV folder itself.
bool looks_like_bdmv(const char *root)
{
    return orva_discIsFolder(root, "PLAYLIST") || orva_discIsFolder(root, "STREAM");
}

// The probe reads at most this many units of the first clip.
constexpr int FIRST_UNITS = 50;

// Why the first clip, which opens, gives the probe nothing; false when its
// first units hold transport packets.
bool explain_clip_content(FILE *err, FILE *fp, const std::string &clip)
{
    if (fseeko(fp, 0, SEEK_END) != 0)
        return false;
    const off_t size = ftello(fp);
    if (size == 0) {
        fprintf(err, "kinoro: %s: the title's first clip is empty\n", clip.c_str());
        return true;
    }
    if (size < M2TS_UNIT_SIZE) {
        fprintf(err, "kinoro: %s: the title's first clip is shorter than one aligned unit (%d bytes)\n", clip.c_str(),
                M2TS_UNIT_SIZE);
        return true;
    }
    unsigned char unit[M2TS_UNIT_SIZE];
    if (m2tsReadUnit(fp, 0, unit) != 0) {
        fprintf(err, "kinoro: %s: the title's first clip can't be read (a read error, or an image that ends before it)\n",
                clip.c_str());
        return true;
    }
    for (int k = 0; k < FIRST_UNITS && m2tsReadUnit(fp, k, unit) == 0; k++)
        if (orva_unitSyncCount(unit) > 0)
            return false;
    fprintf(err, "kinoro: %s: the title's first clip holds no transport packets (no sync byte in its first units)\n",
            clip.c_str());
    return true;
}

}  // namespace

void orva_explainOpenFailure(FILE *err, const char *disc_root, int playlist_num, bool root_given)
{
    // A missing root, a file that holds no disc, a drive without one, a
    // disc that cannot be decrypted.
    if (orva_discExplain(err, disc_root, root_given))
        return;
    if (!orva_discIsFolder(disc_root, "BDMV")) {
        if (looks_like_bdmv(disc_root))
            fprintf(err, "kinoro: %s has no BDMV folder: it looks like the BDMV folder itself: pass its parent\n",
                    disc_root);
        else
            fprintf(err, "kinoro: %s has no BDMV folder: not the root of a disc tree\n", disc_root);
        return;
    }

    const std::string root = disc_root;
    char mpls[32];
    snprintf(mpls, sizeof mpls, "BDMV/PLAYLIST/%05d.mpls", playlist_num);
    const std::string path = root + "/" + mpls;
    // A scratch record: the player's own one may hold a half-opened title.
    auto md = std::make_unique<BD_MovieData>();
    BD_PlayListResult why = orva_readPlayListWhy(md.get(), disc_root, playlist_num);
    if (why == BD_PL_CANT_OPEN && playlist_num == 0 && orva_discInfo(disc_root).kind == BD_DISC_CLIP) {
        fprintf(err, "kinoro: %s: a clip without a program map table or time stamps in its first units: no title to make of it\n",
                disc_root);
        return;
    }
    if (why == BD_PL_CANT_OPEN && orva_discFileSize(disc_root, mpls) < 0 && errno == ENOENT) {
        fprintf(err, "kinoro: %s: no such movie playlist (kinoro --titles %s lists them)\n", path.c_str(),
                disc_root);
        return;
    }
    if (why != BD_PL_OK) {
        fprintf(err, "kinoro: %s: %s\n", path.c_str(), orva_playListReason(why));
        return;
    }

    // The playlist is sound, so the title's first clip could not be opened
    // or holds nothing to probe; a refused coding or a probe that found no
    // stream has been named by the opening already.
    const BD_PlayList &pl = md->pl;
    if (pl.playlength == 0) {
        fprintf(err, "kinoro: %s: the title has no play items\n", path.c_str());
        return;
    }
    const std::string rel = std::string("BDMV/STREAM/") + pl.clipname[0][0].data() + ".m2ts";
    const std::string clip = root + "/" + rel;
    bool not_regular = false;
    FILE *fp = orva_discOpen(disc_root, rel.c_str(), &not_regular);
    if (!fp) {
        if (not_regular)
            fprintf(err, "kinoro: %s: the title's first clip is not a regular file\n", clip.c_str());
        else
            fprintf(err, "kinoro: %s: the title's first clip: %s\n", clip.c_str(), strerror(errno));
        return;
    }
    explain_clip_content(err, fp, clip);
    fclose(fp);
}
