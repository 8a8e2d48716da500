// Bounded big-endian reads over a navigation file held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nav.h"

// A read past the end yields 0 and sets the sticky flag; readers test it
// before relying on what they read.
struct BD_NavBytes {
    const unsigned char *data;
    size_t size;
    bool bad = false;

    bool fits(size_t off, size_t n)
    {
        if (off > size || n > size - off)
            bad = true;
        return !bad;
    }
    uint8_t u8(size_t off) { return fits(off, 1) ? data[off] : 0; }
    uint16_t u16(size_t off) { return fits(off, 2) ? uint16_t(data[off] << 8 | data[off + 1]) : 0; }
    uint32_t u32(size_t off)
    {
        if (!fits(off, 4))
            return 0;
        const unsigned char *b = data + off;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    }
    void bytes(size_t off, char *dst, size_t n)
    {
        if (fits(off, n))
            memcpy(dst, data + off, n);
    }
};

// The start every navigation file shares: four magic bytes and a version of
// four characters, copied to version.
inline BD_NavResult orva_navHead(const unsigned char *data, size_t size, const char *magic, BD_Chars4 *version)
{
    if (size < 8)
        return BD_NAV_TOO_SHORT;
    if (memcmp(data, magic, 4) != 0)
        return BD_NAV_WRONG_MAGIC;
    memcpy(version->data(), data + 4, 4);
    return BD_NAV_OK;
}
