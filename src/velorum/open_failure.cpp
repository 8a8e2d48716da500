// Why a title could not be opened, in one line for the user: the console
// prints only its fixed failure line on standard output, so the cause (a
// missing disc, a folder that is not a disc tree, a wrong playlist number)
// would otherwise stay hidden.
//
// Runs on the console thread after the opening has failed; it reads the disc
// tree again rather than asking the opening, which keeps the opening free of
// reporting.

#include "velorum.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A BDMV folder holds these; a root that does is the BDMV folder itself.
bool looks_like_bdmv(const std::string &root)
{
    return is_dir(root + "/PLAYLIST") || is_dir(root + "/STREAM");
}

}  // namespace

void orva_explainOpenFailure(FILE *err, const char *disc_root, int playlist_num, bool root_given)
{
    const std::string root = disc_root;
    struct stat st;
    if (stat(disc_root, &st) != 0) {
        int e = errno;
        fprintf(err, "kinoro: disc root %s: %s%s\n", disc_root, strerror(e),
                e == ENOENT && !root_given ? " (no disc mounted there? give the disc root as the argument)" : "");
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        fprintf(err, "kinoro: disc root %s: not a folder\n", disc_root);
        return;
    }
    if (!is_dir(root + "/BDMV")) {
        if (looks_like_bdmv(root))
            fprintf(err, "kinoro: %s has no BDMV folder: it looks like the BDMV folder itself: pass its parent\n",
                    disc_root);
        else
            fprintf(err, "kinoro: %s has no BDMV folder: not the root of a disc tree\n", disc_root);
        return;
    }

    char mpls[32];
    snprintf(mpls, sizeof mpls, "%05d.mpls", playlist_num);
    const std::string path = root + "/BDMV/PLAYLIST/" + mpls;
    // A scratch record: the player's own one may hold a half-opened title.
    auto md = std::make_unique<BD_MovieData>();
    BD_PlayListResult why = orva_readPlayListWhy(md.get(), disc_root, playlist_num);
    if (why == BD_PL_CANT_OPEN && stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        fprintf(err, "kinoro: %s: no such movie playlist (kinoro --titles %s lists them)\n", path.c_str(),
                disc_root);
        return;
    }
    if (why != BD_PL_OK) {
        fprintf(err, "kinoro: %s: %s\n", path.c_str(), orva_playListReason(why));
        return;
    }

    // The playlist is sound, so the title's first clip could not be opened;
    // a refused coding has been named by the opening already.
    const BD_PlayList &pl = md->pl;
    if (pl.playlength == 0) {
        fprintf(err, "kinoro: %s: the title has no play items\n", path.c_str());
        return;
    }
    const std::string clip = root + "/BDMV/STREAM/" + pl.clipname[0][0].data() + ".m2ts";
    if (stat(clip.c_str(), &st) != 0)
        fprintf(err, "kinoro: %s: the title's first clip: %s\n", clip.c_str(), strerror(errno));
    else if (!S_ISREG(st.st_mode))
        fprintf(err, "kinoro: %s: the title's first clip is not a regular file\n", clip.c_str());
}
