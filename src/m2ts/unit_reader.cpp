// Aligned unit reader: one positioned read of a whole 6144-byte unit.
#include "m2ts.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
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

// Up to n bytes of fp from byte at on; fewer at the end of the stream or on an
// error. A stream on a descriptor is read with positioned reads: one system
// call each, no seek first, and nothing goes through the stream's buffer.
static size_t read_at(FILE *fp, unsigned char *to, size_t n, off_t at)
{
    const int fd = fileno(fp);
    if (fd < 0) {
        if (fseeko(fp, at, SEEK_SET) != 0)
            return 0;
        return fread(to, 1, n, fp);
    }
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, to + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

void m2tsReadAheadReset(m2tsReadAhead *ra)
{
    ra->fp = nullptr;
    ra->count = 0;
    ra->last = -2;
    ra->run = 0;
}

int m2tsReadUnitAhead(m2tsReadAhead *ra, FILE *fp, int32_t block, unsigned char *decodedData)
{
    if (block < 0)
        return -1;
    const bool sequential = ra->fp == fp && block == ra->last + 1;
    ra->last = block;
    if (ra->fp != fp || block < ra->first || block >= ra->first + ra->count) {
        // Refill: several units when reading goes on from the last unit, so
        // one system call serves many units; one unit otherwise (a probe of
        // a search), which costs what m2tsReadUnit costs.
        const int64_t want = sequential ? std::min<int64_t>(std::max<int64_t>(ra->run * 2, 4), M2TS_READ_AHEAD_UNITS) : 1;
        ra->fp = fp;
        ra->first = block;
        ra->count = 0;
        ra->run = want;
        const size_t got = read_at(fp, ra->data, static_cast<size_t>(want) * M2TS_UNIT_SIZE,
                                   static_cast<off_t>(block) * M2TS_UNIT_SIZE);
        // Only whole units are kept; bytes past the last of them are never handed out.
        ra->count = static_cast<int64_t>(got / M2TS_UNIT_SIZE);
        if (ra->count == 0)
            return -1;
    }
    memcpy(decodedData, ra->data + (block - ra->first) * M2TS_UNIT_SIZE, M2TS_UNIT_SIZE);
    return 0;
}
