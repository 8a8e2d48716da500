// Playback thread: placeholder until the pipeline lands.
#include "velorum.h"

int orva_playloopf(BD_MovieData *mdata)
{
    (void)mdata;
    return -1;
}
