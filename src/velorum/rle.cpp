// The run-length code of graphics objects, shared by every object decoder.
#include "rle.h"

#include <algorithm>
#include <cstring>

// Turns run-length codes into rows of palette entries, measuring each code against the bytes left
// before expanding it, because the expansion reads up to four bytes with no bound of its own.
int orva_rleCodeLength(const unsigned char *d, size_t n)
{
    if (n < 1)
        return 0;
    int len = 1;
    if (d[0] == 0) {
        if (n < 2)
            return 0;
        static constexpr int by_top_bits[4] = {2, 3, 3, 4};
        // The top two bits of the second byte give the length: 0xC1 >> 6 is 3, so four bytes.
        len = d[1] == 0 ? 2 : by_top_bits[d[1] >> 6];
    }
    return size_t(len) <= n ? len : 0;
}

BD_RleRun orva_rleRun(const unsigned char *d)
{
    BD_RleRun r;
    if (d[0] != 0) {
        r.entry = d[0];
        r.count = 1;
        return r;
    }
    const unsigned char b = d[1];
    if (b == 0) {
        r.end_of_line = true;
        return r;
    }
    switch (b >> 6) {
    case 0: r.count = b & 0x3f; break;
    // A 14-bit count, high bits first: 0x00 0x41 0x2C gives 1 << 8 | 0x2C, 300 pixels of entry 0.
    case 1: r.count = uint32_t(b & 0x3f) << 8 | d[2]; break;
    case 2: r.entry = d[2]; r.count = b & 0x3f; break;
    default: r.entry = d[3]; r.count = uint32_t(b & 0x3f) << 8 | d[2]; break;
    }
    return r;
}

bool orva_rleDecode(const unsigned char *d, size_t n, int width, int height, std::vector<uint8_t> *out)
{
    const size_t w = size_t(std::max(width, 0)), h = size_t(std::max(height, 0));
    out->assign(w * h, 0);
    size_t x = 0, y = 0, at = 0;
    while (at < n) {
        const int len = orva_rleCodeLength(d + at, n - at);
        if (len == 0)
            return false;
        const BD_RleRun r = orva_rleRun(d + at);
        at += size_t(len);
        if (r.end_of_line) {
            x = 0;
            // A last end of line closes row height - 1; more rows are damage.
            if (++y > h)
                return false;
            continue;
        }
        if (y >= h)
            return false;
        // With w 10 and x 8, a run of 5 writes 2 pixels; x then stays at w until an end of line.
        const size_t fit = std::min<size_t>(r.count, w - std::min(x, w));
        if (fit > 0)
            memset(out->data() + y * w + x, r.entry, fit);
        x += fit;
    }
    // Too few rows still succeed, the rest keeping entry 0.
    return true;
}
