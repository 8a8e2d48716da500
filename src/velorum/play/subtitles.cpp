// Presentation graphics subtitles: segment handling, the object decoder and
// the overlay drawing. Everything here runs on the walker's thread.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "disc/byte_reader.h"
#include "engine.h"
#include "rle.h"

BD_SubState sub;

namespace {

constexpr unsigned char SEG_PALETTE = 0x14;
constexpr unsigned char SEG_OBJECT = 0x15;
constexpr unsigned char SEG_COMPOSITION = 0x16;
constexpr unsigned char SEG_WINDOW = 0x17;
constexpr unsigned char SEG_END = 0x80;

constexpr unsigned char SEQ_FIRST = 0x80;  // object definition: first segment of an object
constexpr unsigned char SEQ_LAST = 0x40;   // object definition: last segment of an object

constexpr long FIRST_OBJECT_DATA = 14;  // run-length data after id, version, flags, length, size
constexpr long NEXT_OBJECT_DATA = 7;    // continuation: data right after id, version, flags
// The largest object the overlay grows to: a 4096 x 2160 picture's worth.
constexpr size_t MAX_QUEUED_OBJECT = size_t(4096) * 2160 * 4;

// A segment is read through a reader of the bytes that may be read: the
// first segment of a payload, ending at its own length or at the payload's
// end, whichever comes first (the payload may hold further segments, which
// are not read, or be cut short). A field that does not lie wholly inside is
// not read, and what it would set keeps its value.
void get16(BD_ByteReader &seg, size_t off, int &v)
{
    if (seg.has(off, 2))
        v = seg.u16(off);
}

// An object whose segments are still arriving. Objects that a disc splits
// over several object definition segments are assembled: the first segment
// starts the object, each following one of the same object id continues its
// run-length data where the previous one stopped, and the last one closes it.
// The data is decoded as it comes; a code cut by a segment boundary waits in
// carry (at most BD_RLE_MAX_CODE - 1 bytes) for the rest of its bytes.
struct ObjectAssembly {
    bool open = false;
    int object_id = -1;
    unsigned char carry[BD_RLE_MAX_CODE] = {};
    int carry_len = 0;
};
ObjectAssembly assembly;

long add_saturated(long a, long b) { return std::min<long>(a + b, INT_MAX); }

// Writes count pixels of entry c at (sub_x, sub_y) onwards and moves sub_x on.
// Pixels past the overlay's capacity are dropped.
void put_pixels(int c, long count)
{
    const size_t start = (size_t(unsigned(sub.subpict_width)) * size_t(unsigned(sub.sub_y)) +
                          size_t(unsigned(sub.sub_x))) * 4;
    sub.sub_x = int(add_saturated(sub.sub_x, count));
    if (start >= sub.capacity)
        return;
    const size_t fit = std::min<size_t>(size_t(count), (sub.capacity - start) / 4);
    const unsigned char px[4] = {sub.subpict_p_y[c], sub.subpict_p_cr[c], sub.subpict_p_cb[c],
                                 sub.subpict_p_a[c]};
    unsigned char *out = sub.subpict_data + start;
    for (size_t i = 0; i < fit; ++i, out += 4)
        memcpy(out, px, 4);
}

// Decodes the complete code at d (orva_rleCodeLength(d, ...) != 0).
void decode_code(const unsigned char *d)
{
    const BD_RleRun run = orva_rleRun(d);
    if (run.end_of_line) {
        sub.sub_x = 0;
        sub.sub_y = int(add_saturated(sub.sub_y, 1));
        return;
    }
    put_pixels(run.entry, run.count);
}

// Decodes the n (> 0) bytes of run-length data at d after what came before in
// the same object; a code that runs past d + n is kept for the next segment.
void decode_rle(const unsigned char *d, long n)
{
    if (assembly.carry_len > 0) {
        unsigned char code[BD_RLE_MAX_CODE];  // have + take <= BD_RLE_MAX_CODE
        const int have = assembly.carry_len;
        const long take = std::min<long>(n, BD_RLE_MAX_CODE - have);
        memcpy(code, assembly.carry, size_t(have));
        memcpy(code + have, d, size_t(take));
        const int len = orva_rleCodeLength(code, size_t(have + take));
        if (len == 0) {  // still cut short: everything here belongs to it
            memcpy(assembly.carry, code, size_t(have + take));
            assembly.carry_len = int(have + take);
            return;
        }
        decode_code(code);
        assembly.carry_len = 0;
        d += len - have;
        n -= len - have;
    }
    long j = 0;
    for (int len; (len = orva_rleCodeLength(d + j, size_t(n - j))) != 0; j += len)
        decode_code(d + j);
    memcpy(assembly.carry, d + j, size_t(n - j));
    assembly.carry_len = int(n - j);
}

void close_object()
{
    assembly.open = false;
    assembly.carry_len = 0;  // a code cut by the object's end is dropped
}

// subpict_datalength counts the run-length bytes the object has brought so
// far: for an object in one whole segment, the segment length - 11.
void object_segment(BD_ByteReader &seg)
{
    // Without its flags the segment is taken as a whole object.
    const int flags = seg.has(6, 1) ? seg.u8(6) : SEQ_FIRST | SEQ_LAST;
    int object_id = -1;
    get16(seg, 3, object_id);
    if (flags & SEQ_FIRST) {
        sub.nullpict = 1;
        get16(seg, 10, sub.subpict_width);
        get16(seg, 12, sub.subpict_height);
        const size_t bytes = size_t(unsigned(sub.subpict_width)) * size_t(unsigned(sub.subpict_height)) * 4;
        // Sets for the clock may be composed for a larger video than the
        // pictures' (PG for 1080 lines over smaller or larger pictures).
        if (orva_subQueueOn() && bytes > sub.capacity && bytes <= MAX_QUEUED_OBJECT) {
            if (auto *grown = static_cast<unsigned char *>(realloc(sub.subpict_data, bytes))) {
                sub.subpict_data = grown;
                sub.capacity = bytes;
            }
        }
        if (sub.capacity)
            memset(sub.subpict_data, 0, std::min(bytes, sub.capacity));
        sub.sub_x = 0;
        sub.sub_y = 0;
        assembly.open = true;
        assembly.object_id = object_id;
        assembly.carry_len = 0;
        const long data = std::max(0L, long(seg.size) - FIRST_OBJECT_DATA);
        sub.subpict_datalength = data;
        if (data > 0)
            decode_rle(seg.data + FIRST_OBJECT_DATA, data);
    } else {
        // A continuation belongs to the open object of the same id; one
        // without it (after a seek, or damaged) has nothing to continue.
        if (!assembly.open || object_id != assembly.object_id)
            return;
        sub.nullpict = 1;
        const long data = std::max(0L, long(seg.size) - NEXT_OBJECT_DATA);
        sub.subpict_datalength += data;
        if (data > 0)
            decode_rle(seg.data + NEXT_OBJECT_DATA, data);
    }
    if (flags & SEQ_LAST)
        close_object();
}

// Floor division by 2, also for negative positions.
long half_down(long v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Blends overlay pixels into the plane rows [k0, k1) and columns [j0, j1),
// which lie inside the plane. Plane sample (j, k) takes the overlay pixel
// (step * (j - ox), step * (k - oy)), byte `chan` of it; pixels past the
// overlay's capacity are not read, and their samples are left as they are.
void blend(uint8_t *plane, int stride, long j0, long j1, long k0, long k1, long ox, long oy,
           int step, int chan)
{
    const size_t row_bytes = size_t(unsigned(sub.subpict_width)) * 4;
    for (long k = k0; k < k1; ++k) {
        const size_t row = size_t(step * (k - oy)) * row_bytes;
        if (row >= sub.capacity)
            return;
        const size_t x0 = size_t(step * (j0 - ox));
        // Columns whose pixel's four bytes all lie inside the capacity.
        const size_t fit = (sub.capacity - row) / 4;
        if (x0 >= fit)
            continue;
        const long jend = std::min<long>(j1, j0 + long((fit - x0 - 1) / size_t(step)) + 1);
        const unsigned char *px = sub.subpict_data + row + x0 * 4;
        uint8_t *s = plane + long(stride) * k + j0;
        for (long j = j0; j < jend; ++j, px += 4 * step, ++s) {
            const double alpha = px[3] / 255.0;
            const double ialpha = 1.0 - alpha;
            const unsigned char alphacolor = static_cast<unsigned char>(px[chan] * alpha);
            const unsigned char invalphacolor = static_cast<unsigned char>(*s * ialpha);
            *s = static_cast<uint8_t>(alphacolor + invalphacolor);
        }
    }
}

}  // namespace

int orva_subInit(int width, int height)
{
    size_t bytes = 0;
    if (width <= 0 || height <= 0 ||
        __builtin_mul_overflow(size_t(width), size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, size_t(4), &bytes))
        return -1;
    auto *data = static_cast<unsigned char *>(calloc(bytes, 1));
    if (!data)
        return -1;
    free(sub.subpict_data);
    sub = BD_SubState{};
    sub.subpict_data = data;
    sub.capacity = bytes;
    assembly = ObjectAssembly{};
    return 0;
}

void orva_subSegment(const unsigned char *stream, long length, int64_t pts)
{
    if (!stream || length < 1)
        return;
    BD_ByteReader seg{stream, size_t(length)};
    int seglen = 0;
    if (seg.has(1, 2)) {
        get16(seg, 1, seglen);
        seg.size = std::min(seg.size, size_t(3 + seglen));
    }
    switch (stream[0]) {
    case SEG_COMPOSITION:
        // A new display set: an object left unfinished by the last one is over.
        close_object();
        sub.nullpict = 2;
        sub.set_pts = pts;
        get16(seg, 3, sub.video_w);
        get16(seg, 5, sub.video_h);
        get16(seg, 18, sub.subpict_left);
        get16(seg, 20, sub.subpict_top);
        break;
    case SEG_WINDOW:
        get16(seg, 5, sub.subpict_left);
        get16(seg, 7, sub.subpict_top);
        get16(seg, 9, sub.subpict_width);
        get16(seg, 11, sub.subpict_height);
        break;
    case SEG_PALETTE:
        // Only whole entries: an entry cut by the segment's end is not taken.
        for (size_t off = 5; seg.has(off, 5); off += 5) {
            const uint8_t id = seg.u8(off);
            sub.subpict_p_y[id] = seg.u8(off + 1);
            sub.subpict_p_cr[id] = seg.u8(off + 2);
            sub.subpict_p_cb[id] = seg.u8(off + 3);
            sub.subpict_p_a[id] = seg.u8(off + 4);
        }
        break;
    case SEG_OBJECT:
        object_segment(seg);
        break;
    case SEG_END:
        // Queued sets are shown by the clock, never drawn into decoded pictures.
        if (orva_subQueueOn()) {
            orva_subQueueSet(sub.nullpict == 1, sub.set_pts);
            sub.nullpict = 2;
        } else if (sub.nullpict == 1)
            sub.nullpict = 0;
        break;
    default:
        break;
    }
}

void orva_subReset()
{
    // What was on screen belongs to the place left; the new place shows a
    // subtitle from its next display set on.
    sub.nullpict = 2;
    close_object();
}

void orva_subTrackChange()
{
    sub.nullpict = 1;
    orva_subQueueSet(false, -1);
    // Segments of the new track do not continue an object of the old one.
    close_object();
}

void orva_subDraw(uint8_t *const planes[3], const int strides[3], int width, int height)
{
    if (!sub.subpict_data || width <= 0 || height <= 0)
        return;
    const long left = sub.subpict_left, top = sub.subpict_top;
    const long w = sub.subpict_width, h = sub.subpict_height;

    // Luma: every overlay pixel, clipped to the plane.
    const long hpt = top + h, wpl = left + w;
    blend(planes[0], strides[0], std::max(left, 0L), std::min(wpl, long(width)), std::max(top, 0L),
          std::min(hpt, long(height)), left, top, 1, 0);

    // Chroma: the top-left pixel of each 2 x 2 block counted from the
    // overlay's corner; the planes are width/2 x height/2.
    const long cl = half_down(left), ct = half_down(top);
    const long chpt = half_down(top + h), cwpl = half_down(left + w);
    const long j0 = std::max(cl, 0L), j1 = std::min(cwpl, long(width / 2));
    const long k0 = std::max(ct, 0L), k1 = std::min(chpt, long(height / 2));
    blend(planes[1], strides[1], j0, j1, k0, k1, cl, ct, 2, 2);  // Cb: byte 2 of a pixel
    blend(planes[2], strides[2], j0, j1, k0, k1, cl, ct, 2, 1);  // Cr: byte 1 of a pixel
}
