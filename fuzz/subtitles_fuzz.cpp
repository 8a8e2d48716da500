// Fuzz target: presentation graphics segments into the subtitle decoder, and
// the overlay drawn into a picture after each one.
//
// Input: overlay width and height (1..64 each), picture width and height
// (1..64 each; a decoder may report another size than the one the overlay
// was made for), stride padding of the luma and chroma planes (0..15), then
// segments, each a 16-bit big-endian length (its top bit: a subtitle track
// change before it) and that many bytes (cut at the input's end). Each
// segment is copied into a buffer of exactly its size, and each plane has
// exactly its bytes, with the padding checked after drawing, so any access
// outside the data is caught.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine.h"

namespace {

constexpr size_t HEADER = 6;
constexpr unsigned char CANARY = 0xa5;

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "subtitle invariant broken: %s\n", what);
        abort();
    }
}

struct Plane {
    int width, height, stride;
    std::vector<uint8_t> bytes;  // stride * height, padding filled with CANARY
};

Plane make_plane(int width, int height, int pad, uint8_t value)
{
    Plane p{width, height, width + pad, {}};
    p.bytes.assign(size_t(p.stride) * size_t(height), CANARY);
    for (int k = 0; k < height; k++)
        memset(p.bytes.data() + size_t(k) * size_t(p.stride), value, size_t(width));
    return p;
}

void check_padding(const Plane &p)
{
    for (int k = 0; k < p.height; k++)
        for (int j = p.width; j < p.stride; j++)
            require(p.bytes[size_t(k) * size_t(p.stride) + size_t(j)] == CANARY, "drawing stays inside each row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < HEADER)
        return 0;
    const int ow = data[0] % 64 + 1, oh = data[1] % 64 + 1;
    const int pw = data[2] % 64 + 1, ph = data[3] % 64 + 1;
    const int luma_pad = data[4] & 15, chroma_pad = data[5] & 15;
    require(orva_subInit(ow, oh) == 0, "overlay allocated");

    // Chroma planes of 4:2:0 as a decoder allocates them: rounded up.
    Plane planes[3] = {make_plane(pw, ph, luma_pad, 16), make_plane((pw + 1) / 2, (ph + 1) / 2, chroma_pad, 128),
                       make_plane((pw + 1) / 2, (ph + 1) / 2, chroma_pad, 128)};
    size_t p = HEADER;
    while (p + 2 <= size) {
        const unsigned field = unsigned(data[p]) << 8 | data[p + 1];
        p += 2;
        const size_t n = std::min<size_t>(field & 0x7fff, size - p);
        if (field & 0x8000)
            orva_subTrackChange();
        std::vector<unsigned char> segment(data + p, data + p + n);
        p += n;
        orva_subSegment(segment.empty() ? nullptr : segment.data(), long(n));
        uint8_t *const ptr[3] = {planes[0].bytes.data(), planes[1].bytes.data(), planes[2].bytes.data()};
        const int strides[3] = {planes[0].stride, planes[1].stride, planes[2].stride};
        if (sub.nullpict == 0)
            orva_subDraw(ptr, strides, pw, ph);
        for (const Plane &plane : planes)
            check_padding(plane);
    }
    return 0;
}
