// Title opening: placeholder until the probe and decoder set-up land.
#include "velorum.h"

int orva_setMovie(BD_MovieData *mdata, const char *disc_root, int playlist_num)
{
    (void)mdata; (void)disc_root; (void)playlist_num;
    return -1;
}
