// Aligned unit reader: one positioned read of a whole 6144-byte unit.
#include "m2ts.h"

#include <sys/types.h>

#include <cstring>

// Unit positions are formed in 64 bits so clips past 4 GiB are addressed right.
static_assert(sizeof(off_t) == 8, "64-bit file offsets required");

int m2tsReadUnit(FILE *fp, int32_t block, unsigned char *decodedData)
{
    // A negative index has no position; fseeko would refuse it anyway, but
    // saying so here keeps the product below non-negative.
    if (block < 0)
        return -1;
    if (fseeko(fp, static_cast<off_t>(block) * M2TS_UNIT_SIZE, SEEK_SET) != 0)
        return -1;
    // Read into a buffer of our own so the caller's unit stays as it was when
    // the read comes back short (end of file or error). On the stack: callers
    // on different streams may run at once.
    unsigned char unit[M2TS_UNIT_SIZE];
    if (fread(unit, 1, M2TS_UNIT_SIZE, fp) != static_cast<size_t>(M2TS_UNIT_SIZE))
        return -1;
    memcpy(decodedData, unit, M2TS_UNIT_SIZE);
    return 0;
}
