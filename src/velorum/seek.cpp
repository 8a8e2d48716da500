// Seek: placeholder until the bisection lands.
#include "velorum.h"

int orva_seek(BD_MovieData *mdata, uint32_t pos)
{
    (void)mdata; (void)pos;
    return -1;
}

void orva_stop(BD_MovieData *mdata)
{
    orva_pause(mdata);
}
