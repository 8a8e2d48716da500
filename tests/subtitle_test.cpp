// Presentation graphics subtitles: segment handling, run-length decoding,
// object assembly, blending, and a comparison with FFmpeg's own decoder on
// written segments and on the subtitle stream of a real disc.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "pgs_writer.h"

namespace {

void feed(const PgsSegment &s) { orva_subSegment(s.data(), static_cast<long>(s.size())); }
void feed(const std::vector<PgsSegment> &set)
{
    for (const PgsSegment &s : set)
        feed(s);
}

// The overlay pixel (x, y): Y, Cr, Cb, alpha.
std::vector<int> pixel(int x, int y)
{
    const unsigned char *p = sub.subpict_data + (size_t(sub.subpict_width) * size_t(y) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}
std::vector<int> entry(int c)
{
    return {sub.subpict_p_y[c], sub.subpict_p_cr[c], sub.subpict_p_cb[c], sub.subpict_p_a[c]};
}
const std::vector<int> CLEAR = {0, 0, 0, 0};

// Entries 0..n-1, all distinct and opaque unless alpha is given.
std::vector<PgsPaletteEntry> ramp_palette(int n, int alpha = 255)
{
    std::vector<PgsPaletteEntry> p;
    for (int i = 0; i < n; ++i)
        p.push_back({uint8_t(i), uint8_t(16 + 3 * i), uint8_t(40 + 5 * i), uint8_t(200 - 2 * i), uint8_t(alpha)});
    return p;
}

// A planar 4:2:0 picture with padded lines whose chroma planes are
// (w + 1) / 2 x (h + 1) / 2, as FFmpeg allocates them; every byte, padding
// included, holds a pattern.
struct Picture {
    int w, h;
    int strides[3];
    int rows[3];
    std::vector<uint8_t> bytes[3];
    uint8_t *planes[3];
    Picture(int w_, int h_, int pad) : w(w_), h(h_)
    {
        for (int p = 0; p < 3; ++p) {
            strides[p] = (p ? (w + 1) / 2 : w) + pad;
            rows[p] = p ? (h + 1) / 2 : h;
            bytes[p].resize(size_t(strides[p]) * size_t(rows[p]));
            for (size_t i = 0; i < bytes[p].size(); ++i)
                bytes[p][i] = uint8_t(i * 7 + size_t(p) * 50);
            planes[p] = bytes[p].data();
        }
    }
    Picture(const Picture &o) : w(o.w), h(o.h)
    {
        for (int p = 0; p < 3; ++p) {
            strides[p] = o.strides[p];
            rows[p] = o.rows[p];
            bytes[p] = o.bytes[p];
            planes[p] = bytes[p].data();
        }
    }
    uint8_t &at(int p, int j, int k) { return bytes[p][size_t(k) * size_t(strides[p]) + size_t(j)]; }
    void draw() { orva_subDraw(planes, strides, w, h); }
};

long floor_half(long v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

uint8_t mix(int over, int a, int pic)
{
    const double alpha = a / 255.0;
    return uint8_t(int(over * alpha) + int(pic * (1.0 - alpha)));
}

// The drawing written out plainly: every sample of the overlay's rectangle,
// skipped when outside its plane or when its overlay pixel is past the
// overlay's capacity.
void reference_draw(Picture &pic)
{
    const long left = sub.subpict_left, top = sub.subpict_top, w = sub.subpict_width, h = sub.subpict_height;
    auto px = [&](long x, long y) -> const unsigned char * {
        const long long off = ((long long)w * y + x) * 4;
        return off + 4 <= (long long)sub.capacity ? sub.subpict_data + off : nullptr;
    };
    for (long k = top; k < top + h; ++k)
        for (long j = left; j < left + w; ++j) {
            const unsigned char *o = px(j - left, k - top);
            if (j >= 0 && j < pic.w && k >= 0 && k < pic.h && o)
                pic.at(0, int(j), int(k)) = mix(o[0], o[3], pic.at(0, int(j), int(k)));
        }
    for (long k = floor_half(top); k < floor_half(top + h); ++k)
        for (long j = floor_half(left); j < floor_half(left + w); ++j) {
            const unsigned char *o = px(2 * (j - floor_half(left)), 2 * (k - floor_half(top)));
            if (j >= 0 && j < pic.w / 2 && k >= 0 && k < pic.h / 2 && o) {
                pic.at(1, int(j), int(k)) = mix(o[2], o[3], pic.at(1, int(j), int(k)));
                pic.at(2, int(j), int(k)) = mix(o[1], o[3], pic.at(2, int(j), int(k)));
            }
        }
}

// A bitmap with runs of every length class and all entries 0..n-1.
std::vector<uint8_t> test_bitmap(int w, int h, int n)
{
    std::vector<uint8_t> b(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int band = (x / (1 + (y % 5) * 17) + y) % n;
            b[size_t(y) * size_t(w) + size_t(x)] = uint8_t(x % 9 == 3 ? (x + y) % n : band);
        }
    return b;
}

// Counts overlay pixels that differ from the palette entry the bitmap names.
long mismatches(const std::vector<uint8_t> &bitmap, int w, int h, int linesize)
{
    long bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bad += pixel(x, y) != entry(bitmap[size_t(y) * size_t(linesize) + size_t(x)]);
    return bad;
}

class Subtitles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(orva_subInit(64, 32), 0); }
};

TEST_F(Subtitles, InitChecksItsSize)
{
    EXPECT_EQ(sub.capacity, size_t(4 * 64 * 32));
    EXPECT_EQ(sub.nullpict, 2);
    EXPECT_EQ(sub.subpict_p_a[255], 0);
    EXPECT_EQ(orva_subInit(0, 10), -1);
    EXPECT_EQ(orva_subInit(10, -1), -1);
    EXPECT_EQ(sub.capacity, size_t(4 * 64 * 32));  // a refused size keeps the overlay

    // A new start forgets the palette, the overlay and the display state.
    feed(pgs_display_set(64, 32, 0, 1, 1, ramp_palette(3, 200), {1, 2, 1, 2}, 2, 2));
    ASSERT_EQ(sub.nullpict, 0);
    ASSERT_EQ(orva_subInit(8, 8), 0);
    EXPECT_EQ(sub.nullpict, 2);
    EXPECT_EQ(sub.subpict_p_a[1], 0);
    EXPECT_EQ(std::vector<uint8_t>(sub.subpict_data, sub.subpict_data + sub.capacity),
              std::vector<uint8_t>(4 * 8 * 8, 0));
}

TEST_F(Subtitles, BlendArithmetic)
{
    struct Case {
        int oy, ocr, ocb, a, py, pcb, pcr, ey, ecb, ecr;
    } cases[] = {
        {235, 128, 128, 128, 16, 128, 128, 124, 127, 127},  // 117 + 7; 64 + 63
        {128, 128, 128, 64, 128, 128, 128, 127, 127, 127},  // 32 + 95
        {200, 10, 250, 255, 50, 60, 70, 200, 250, 10},      // opaque: the overlay
        {200, 10, 250, 0, 50, 60, 70, 50, 60, 70},          // transparent: the picture
        {16, 240, 16, 200, 235, 200, 30, 62, mix(16, 200, 200), mix(240, 200, 30)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "overlay " << c.oy << " alpha " << c.a << " over " << c.py);
        ASSERT_EQ(orva_subInit(16, 16), 0);
        feed(pgs_display_set(16, 16, 0, 2, 2, {{1, uint8_t(c.oy), uint8_t(c.ocr), uint8_t(c.ocb), uint8_t(c.a)}},
                             std::vector<uint8_t>(4, 1), 2, 2));
        ASSERT_EQ(sub.nullpict, 0);
        Picture pic(8, 8, 0);
        for (int p = 0; p < 3; ++p)
            std::fill(pic.bytes[p].begin(), pic.bytes[p].end(), uint8_t(p == 0 ? c.py : p == 1 ? c.pcb : c.pcr));
        pic.draw();
        EXPECT_EQ(pic.at(0, 2, 2), c.ey);
        EXPECT_EQ(pic.at(0, 3, 3), c.ey);
        EXPECT_EQ(pic.at(0, 1, 2), c.py);
        EXPECT_EQ(pic.at(0, 4, 2), c.py);
        EXPECT_EQ(pic.at(1, 1, 1), c.ecb);
        EXPECT_EQ(pic.at(2, 1, 1), c.ecr);
        EXPECT_EQ(pic.at(1, 2, 1), c.pcb);
        EXPECT_EQ(pic.at(2, 1, 0), c.pcr);
    }
}

// Odd corner: chroma starts at the rounded-down half and samples the
// overlay's even pixels counted from its own corner.
TEST_F(Subtitles, OddPositionChroma)
{
    std::vector<uint8_t> bitmap(16);
    for (int i = 0; i < 16; ++i)
        bitmap[size_t(i)] = uint8_t(i + 1);
    feed(pgs_display_set(64, 32, 0, 3, 1, ramp_palette(17), bitmap, 4, 4));
    Picture pic(12, 8, 0), before = pic;
    pic.draw();
    // Chroma columns 1..2 ((3 + 4) / 2 = 3), rows 0..1 ((1 + 4) / 2 = 2);
    // opaque, so each sample is its overlay pixel's value.
    const struct { int j, k, x, y; } samples[] = {{1, 0, 0, 0}, {2, 0, 2, 0}, {1, 1, 0, 2}, {2, 1, 2, 2}};
    for (const auto &s : samples) {
        EXPECT_EQ(pic.at(1, s.j, s.k), pixel(s.x, s.y)[2]) << s.j << "," << s.k;
        EXPECT_EQ(pic.at(2, s.j, s.k), pixel(s.x, s.y)[1]) << s.j << "," << s.k;
    }
    EXPECT_EQ(pic.at(1, 0, 0), before.at(1, 0, 0));
    EXPECT_EQ(pic.at(1, 3, 0), before.at(1, 3, 0));
    EXPECT_EQ(pic.at(1, 1, 2), before.at(1, 1, 2));
    EXPECT_EQ(pic.at(0, 3, 1), pixel(0, 0)[0]);
    EXPECT_EQ(pic.at(0, 6, 4), pixel(3, 3)[0]);
    EXPECT_EQ(pic.at(0, 2, 1), before.at(0, 2, 1));
}

// Positions inside, across the edges and far outside, on pictures with
// padded lines and odd sizes: the result is the plain drawing, and no byte
// outside the picture's W x H and W/2 x H/2 samples changes.
TEST_F(Subtitles, DrawingStaysInsideThePicture)
{
    std::vector<uint8_t> bitmap = test_bitmap(9, 7, 6);
    const struct { int left, top; } places[] = {{0, 0}, {3, 2}, {5, 3}, {6, 4}, {7, 5}, {10, 6}, {11, 7},
                                                 {-3, -2}, {-4, 1}, {2, -5}, {-20, -20}, {65000, 3}, {1, 65535}};
    const struct { int w, h, pad; } sizes[] = {{11, 7, 5}, {10, 6, 3}, {8, 8, 0}};
    feed(pgs_display_set(64, 32, 0, 0, 0, ramp_palette(6, 170), bitmap, 9, 7));
    for (const auto &sz : sizes)
        for (const auto &pl : places) {
            SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " at " << pl.left << "," << pl.top);
            sub.subpict_left = pl.left;
            sub.subpict_top = pl.top;
            Picture pic(sz.w, sz.h, sz.pad), expect = pic;
            const Picture original = pic;
            pic.draw();
            reference_draw(expect);
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(pic.bytes[p], expect.bytes[p]) << "plane " << p;
                const int cols = p ? sz.w / 2 : sz.w, rows = p ? sz.h / 2 : sz.h;
                for (int k = 0; k < pic.rows[p]; ++k)
                    for (int j = 0; j < pic.strides[p]; ++j)
                        if (j >= cols || k >= rows) {
                            ASSERT_EQ(pic.at(p, j, k), original.bytes[p][size_t(k) * size_t(pic.strides[p]) + size_t(j)])
                                << "plane " << p << " byte " << j << "," << k;
                        }
            }
        }
}

// A window segment after the object can make the drawn rectangle larger than
// what was decoded, and larger than the overlay's memory: only pixels inside
// the capacity are read.
TEST_F(Subtitles, DrawingReadsOnlyTheCapacity)
{
    ASSERT_EQ(orva_subInit(8, 8), 0);  // 64 pixels
    feed(pgs_display_set(8, 8, 0, 0, 0, ramp_palette(4), test_bitmap(8, 8, 4), 8, 8));
    feed(pgs_window(1, 0, 30, 20));
    Picture pic(40, 24, 2), expect = pic;
    const Picture original = pic;
    pic.draw();
    reference_draw(expect);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(pic.bytes[p], expect.bytes[p]) << "plane " << p;
    // Row 0 holds pixels 0..29, row 1 pixels 30..59, row 2 from 60 on: only
    // its first four columns are inside the capacity.
    EXPECT_NE(pic.at(0, 4, 2), original.bytes[0][2 * size_t(pic.strides[0]) + 4]);
    EXPECT_EQ(pic.at(0, 5, 2), original.bytes[0][2 * size_t(pic.strides[0]) + 5]);
    EXPECT_EQ(pic.at(0, 1, 3), original.bytes[0][3 * size_t(pic.strides[0]) + 1]);
}

TEST_F(Subtitles, DisplayStateFollowsTheSegments)
{
    feed(pgs_composition(64, 32, 0, {{0, 0, 5, 6}}));
    EXPECT_EQ(sub.nullpict, 2);
    EXPECT_EQ(sub.subpict_left, 5);
    EXPECT_EQ(sub.subpict_top, 6);
    feed(pgs_window(7, 8, 4, 2));
    EXPECT_EQ(std::vector<int>({sub.subpict_left, sub.subpict_top, sub.subpict_width, sub.subpict_height}),
              std::vector<int>({7, 8, 4, 2}));
    feed(pgs_palette(ramp_palette(3)));
    feed(pgs_end());  // no object yet: stays hidden
    EXPECT_EQ(sub.nullpict, 2);
    feed(pgs_object(0, 0, PGS_SEQ_WHOLE, 3, 2, pgs_rle_encode({1, 2, 1, 2, 1, 2}, 3, 2)));
    EXPECT_EQ(sub.nullpict, 1);
    EXPECT_EQ(sub.subpict_width, 3);
    EXPECT_EQ(sub.subpict_datalength, 10);  // three codes and an end of line, twice
    feed(pgs_end());
    EXPECT_EQ(sub.nullpict, 0);
    const std::vector<uint8_t> shown(sub.subpict_data, sub.subpict_data + 24);
    feed(pgs_end());
    EXPECT_EQ(sub.nullpict, 0);

    // Clearing: a composition without objects hides and keeps the position.
    feed(pgs_clear_set(64, 32, 1));
    EXPECT_EQ(sub.nullpict, 2);
    EXPECT_EQ(sub.subpict_left, 7);
    EXPECT_EQ(sub.subpict_top, 8);
    feed(pgs_end());
    EXPECT_EQ(sub.nullpict, 2);

    // A palette without an object hides and does not redraw the overlay.
    feed(pgs_composition(64, 32, 2, {{0, 0, 7, 8}}));
    feed(pgs_palette({{1, 99, 99, 99, 99}, {2, 98, 98, 98, 98}}));
    feed(pgs_end());
    EXPECT_EQ(sub.nullpict, 2);
    EXPECT_EQ(std::vector<uint8_t>(sub.subpict_data, sub.subpict_data + 24), shown);

    // A track change, then an end segment: the last overlay is shown again.
    orva_subTrackChange();
    EXPECT_EQ(sub.nullpict, 1);
    feed(pgs_end());
    EXPECT_EQ(sub.nullpict, 0);
    EXPECT_EQ(std::vector<uint8_t>(sub.subpict_data, sub.subpict_data + 24), shown);

    // Types without a meaning change nothing.
    feed(pgs_segment(0x18, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(sub.nullpict, 0);
    EXPECT_EQ(sub.subpict_left, 7);
}

TEST_F(Subtitles, UndefinedEntriesAreTransparent)
{
    feed(pgs_display_set(64, 32, 0, 1, 1, {{1, 200, 100, 100, 255}}, {1, 7, 7, 1}, 2, 2));
    EXPECT_EQ(pixel(1, 0), CLEAR);
    EXPECT_EQ(pixel(0, 1), CLEAR);
    EXPECT_EQ(pixel(0, 0), std::vector<int>({200, 100, 100, 255}));
    Picture pic(8, 8, 1), before = pic;
    pic.draw();
    EXPECT_EQ(pic.at(0, 2, 1), before.at(0, 2, 1));
    EXPECT_EQ(pic.at(0, 1, 2), before.at(0, 1, 2));
    EXPECT_EQ(pic.at(0, 1, 1), 200);
}

// Each code form on its own: how many pixels of which entry it writes.
TEST_F(Subtitles, RunLengthCodeForms)
{
    ASSERT_EQ(orva_subInit(1200, 8), 0);  // rows run on: 9600 pixels for the longest runs
    const struct Case {
        const char *name;
        std::vector<uint8_t> code;
        int entry, count;
    } cases[] = {
        {"single", pgs_rle_code(PgsRle::Single, 5, 1), 5, 1},
        {"single 255", {0xff}, 255, 1},
        {"short zero", pgs_rle_code(PgsRle::ShortZero, 0, 63), 0, 63},
        {"long zero", pgs_rle_code(PgsRle::LongZero, 0, 1000), 0, 1000},
        {"long zero, top bit", {0x00, 0x60, 0x05}, 0, 8197},
        {"long zero of 0", pgs_rle_code(PgsRle::LongZero, 0, 0), 0, 0},
        {"short colour", pgs_rle_code(PgsRle::ShortColor, 3, 20), 3, 20},
        {"short colour of entry 0", {0x00, 0x82, 0x00}, 0, 2},
        {"long colour", pgs_rle_code(PgsRle::LongColor, 9, 1100), 9, 1100},
        {"long colour, high bits", {0x00, 0xc4, 0x01, 0x09}, 9, 1025},
        {"long colour, top bit", {0x00, 0xe0, 0x00, 0x04}, 4, 8192},
        {"long colour of 0", pgs_rle_code(PgsRle::LongColor, 9, 0), 9, 0},
    };
    std::vector<PgsPaletteEntry> pal = ramp_palette(10);
    pal.push_back({255, 1, 2, 3, 4});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rle = pgs_rle_code(PgsRle::Single, 7, 1);  // a marker first
        rle.insert(rle.end(), c.code.begin(), c.code.end());
        rle.push_back(8);  // and one after
        feed(pgs_palette(pal));
        feed(pgs_object(0, 0, PGS_SEQ_WHOLE, 1200, 8, rle));
        EXPECT_EQ(sub.sub_x, c.count + 2);
        EXPECT_EQ(pixel(0, 0), entry(7));
        for (int x = 1; x <= c.count; ++x)
            ASSERT_EQ(pixel(x, 0), entry(c.entry)) << x;
        EXPECT_EQ(pixel(c.count + 1, 0), entry(8));
        EXPECT_EQ(pixel(c.count + 2, 0), CLEAR);
    }
    feed(pgs_object(0, 0, PGS_SEQ_WHOLE, 1200, 8, {1, 0x00, 0x00, 2, 0x00, 0x00, 0x00, 0x00, 3}));
    EXPECT_EQ(sub.sub_y, 3);
    EXPECT_EQ(pixel(0, 1), entry(2));
    EXPECT_EQ(pixel(0, 2), CLEAR);
    EXPECT_EQ(pixel(0, 3), entry(3));
}

// Nothing ends a row at the object's width: a longer row goes on into the next.
TEST_F(Subtitles, LongRowRunsIntoTheNext)
{
    feed(pgs_palette(ramp_palette(3)));
    std::vector<uint8_t> rle = pgs_rle_code(PgsRle::ShortColor, 1, 6);
    for (uint8_t b : pgs_rle_end_of_line())
        rle.push_back(b);
    rle.push_back(2);
    feed(pgs_object(0, 0, PGS_SEQ_WHOLE, 4, 3, rle));
    const int expect[3][4] = {{1, 1, 1, 1}, {2, 1, -1, -1}, {-1, -1, -1, -1}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(x, y), expect[y][x] < 0 ? CLEAR : entry(expect[y][x])) << x << "," << y;
}

// The encoder's every forced form decodes back to its bitmap.
TEST_F(Subtitles, EncoderFormsRoundTrip)
{
    ASSERT_EQ(orva_subInit(300, 20), 0);
    feed(pgs_palette(ramp_palette(6)));
    std::vector<uint8_t> bitmap = test_bitmap(300, 20, 6);
    for (int x = 0; x < 300; ++x)
        bitmap[size_t(19 * 300 + x)] = x < 200 ? 0 : 4;  // long runs of both kinds
    for (PgsRle form : {PgsRle::Auto, PgsRle::Single, PgsRle::ShortZero, PgsRle::LongZero, PgsRle::ShortColor,
                        PgsRle::LongColor}) {
        SCOPED_TRACE(int(form));
        feed(pgs_object(0, 0, PGS_SEQ_WHOLE, 300, 20, pgs_rle_encode(bitmap, 300, 20, form)));
        EXPECT_EQ(mismatches(bitmap, 300, 20, 300), 0);
        EXPECT_EQ(sub.sub_y, 20);
    }
}

// Every segment kind cut at every length: fields wholly inside are taken,
// the others keep their values, and nothing past the payload is read (the
// payload is copied into a buffer of exactly its size for the sanitizers).
TEST_F(Subtitles, TruncatedSegmentsReadOnlyThePayload)
{
    const std::vector<uint8_t> singles = {1, 2, 3, 1, 2, 3};
    struct Kind {
        const char *name;
        PgsSegment seg;
    } kinds[] = {
        {"composition", pgs_composition(64, 32, 3, {{0, 0, 0x0102, 0x0304}})},
        {"window", pgs_window(0x0111, 0x0222, 0x0005, 0x0004)},
        {"palette", pgs_palette({{1, 11, 12, 13, 14}, {2, 21, 22, 23, 24}, {3, 31, 32, 33, 34}})},
        {"object", pgs_object(0, 0, PGS_SEQ_WHOLE, 6, 1, singles)},
        {"end", pgs_end()},
    };
    constexpr int KEEP = 0x7777;
    for (const Kind &k : kinds)
        for (size_t n = 0; n <= k.seg.size(); ++n) {
            SCOPED_TRACE(testing::Message() << k.name << " cut to " << n);
            ASSERT_EQ(orva_subInit(64, 32), 0);
            sub.subpict_left = sub.subpict_top = sub.subpict_width = sub.subpict_height = KEEP;
            sub.nullpict = 1;
            memset(sub.subpict_data, 0xee, sub.capacity);
            std::vector<uint8_t> cut(k.seg.begin(), k.seg.begin() + long(n));
            orva_subSegment(n ? cut.data() : nullptr, long(n));
            auto field = [&](size_t off, int value) { return n >= off + 2 ? value : KEEP; };
            const bool typed = n >= 1;
            switch (k.seg[0]) {
            case 0x16:
                EXPECT_EQ(sub.nullpict, typed ? 2 : 1);
                EXPECT_EQ(sub.subpict_left, field(18, 0x0102));
                EXPECT_EQ(sub.subpict_top, field(20, 0x0304));
                break;
            case 0x17:
                EXPECT_EQ(sub.subpict_left, field(5, 0x0111));
                EXPECT_EQ(sub.subpict_top, field(7, 0x0222));
                EXPECT_EQ(sub.subpict_width, field(9, 5));
                EXPECT_EQ(sub.subpict_height, field(11, 4));
                break;
            case 0x14:
                for (int e = 1; e <= 3; ++e)
                    EXPECT_EQ(sub.subpict_p_a[e], n >= size_t(5 + 5 * e) ? 10 * e + 4 : 0) << "entry " << e;
                break;
            case 0x15: {
                EXPECT_EQ(sub.subpict_width, field(10, 6));
                EXPECT_EQ(sub.subpict_height, field(12, 1));
                const long decoded = n > 14 ? long(n) - 14 : 0;
                EXPECT_EQ(sub.subpict_datalength, decoded);
                if (n >= 14) {  // the object's 6 x 1 pixels are cleared, then decoded
                    for (int x = 0; x < 6; ++x)
                        EXPECT_EQ(pixel(x, 0), x < decoded ? entry(singles[size_t(x)]) : CLEAR) << x;
                }
                break;
            }
            default:
                EXPECT_EQ(sub.nullpict, typed ? 0 : 1);
            }
        }
}

// A segment length shorter than the payload bounds the reading: the bytes
// after it (another segment, or garbage) are not taken as fields.
TEST_F(Subtitles, SegmentLengthBoundsTheFields)
{
    sub.subpict_left = 40;
    sub.subpict_top = 41;
    PgsSegment two = pgs_clear_set(64, 32, 0)[0];
    const PgsSegment window = pgs_window(1, 2, 3, 4);
    two.insert(two.end(), window.begin(), window.end());
    feed(two);
    EXPECT_EQ(sub.nullpict, 2);
    EXPECT_EQ(sub.subpict_left, 40);
    EXPECT_EQ(sub.subpict_top, 41);
    EXPECT_EQ(sub.subpict_width, 0);  // the second segment is not read

    PgsSegment short_window = pgs_window(5, 6, 7, 8);
    short_window[2] = 6;  // length covers the two position fields only
    feed(short_window);
    EXPECT_EQ(std::vector<int>({sub.subpict_left, sub.subpict_top, sub.subpict_width, sub.subpict_height}),
              std::vector<int>({5, 6, 0, 0}));

    PgsSegment palette = pgs_palette({{1, 11, 12, 13, 14}, {2, 21, 22, 23, 24}});
    palette[2] = 8;  // the second entry's id is inside, its colour is not
    feed(palette);
    EXPECT_EQ(entry(1), std::vector<int>({11, 12, 13, 14}));
    EXPECT_EQ(entry(2), CLEAR);

    feed(pgs_palette(ramp_palette(4)));
    PgsSegment object = pgs_object(0, 0, PGS_SEQ_WHOLE, 4, 1, {1, 2, 3, 1});
    object[2] = 13;  // two of the four codes
    feed(object);
    EXPECT_EQ(sub.subpict_datalength, 2);
    EXPECT_EQ(pixel(1, 0), entry(2));
    EXPECT_EQ(pixel(2, 0), CLEAR);
}

// Objects larger than the overlay: decoding and clearing stop at its capacity,
// also when width x height does not fit an int.
TEST_F(Subtitles, ObjectLargerThanTheCapacity)
{
    ASSERT_EQ(orva_subInit(4, 4), 0);
    feed(pgs_palette(ramp_palette(3)));
    std::vector<uint8_t> rle;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> run = pgs_rle_code(PgsRle::LongColor, 2, 16383);
        rle.insert(rle.end(), run.begin(), run.end());
        rle.push_back(0);
        rle.push_back(0);
    }
    for (const auto &[w, h] : {std::pair{100, 100}, std::pair{65535, 65535}, std::pair{0, 9}, std::pair{1, 9}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        feed(pgs_object(0, 0, PGS_SEQ_WHOLE, uint16_t(w), uint16_t(h), rle));
        EXPECT_EQ(sub.sub_y, 40);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(std::vector<int>(sub.subpict_data + 4 * i, sub.subpict_data + 4 * i + 4), entry(2)) << i;
        // An empty object clears its own 4 x w x h bytes, as far as they fit.
        feed(pgs_object(0, 0, PGS_SEQ_WHOLE, uint16_t(w), uint16_t(h), {}));
        const size_t cleared = std::min<size_t>(64, size_t(4) * size_t(w) * size_t(h));
        for (size_t i = 0; i < 64; ++i)
            ASSERT_EQ(sub.subpict_data[i], i < cleared ? 0 : entry(2)[i % 4]) << i;
    }
}

// An object split over segments decodes as the whole object would, wherever
// the cuts fall (inside codes too).
TEST_F(Subtitles, ObjectAssembledFromSegments)
{
    ASSERT_EQ(orva_subInit(80, 12), 0);
    const std::vector<uint8_t> bitmap = test_bitmap(80, 12, 5);
    const std::vector<uint8_t> rle = pgs_rle_encode(bitmap, 80, 12, PgsRle::LongColor);
    feed(pgs_palette(ramp_palette(5)));
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(100), rle.size() - 1}) {
        SCOPED_TRACE(chunk);
        feed(pgs_composition(80, 12, 0, {{3, 0, 0, 0}}));
        feed(pgs_window(0, 0, 80, 12));
        std::vector<PgsSegment> parts = pgs_object_split(3, 0, 80, 12, rle, chunk);
        ASSERT_GT(parts.size(), 1u);
        for (const PgsSegment &s : parts) {
            feed(s);
            EXPECT_EQ(sub.nullpict, 1);
        }
        feed(pgs_end());
        EXPECT_EQ(sub.nullpict, 0);
        EXPECT_EQ(mismatches(bitmap, 80, 12, 80), 0);
        EXPECT_EQ(sub.subpict_datalength, long(rle.size()));
    }

    // Continuations of another object, after the last segment, or without a
    // first segment do not touch the overlay.
    std::vector<PgsSegment> parts = pgs_object_split(3, 0, 80, 12, rle, rle.size() / 2 + 1);
    ASSERT_EQ(parts.size(), 2u);
    const PgsSegment stray = pgs_object(4, 0, 0, 0, 0, {1, 1, 1, 1});
    const PgsSegment after_last = pgs_object(3, 0, PGS_SEQ_LAST, 0, 0, {1, 1, 1, 1});
    feed(parts[0]);
    feed(stray);
    feed(parts[1]);
    feed(after_last);
    EXPECT_EQ(mismatches(bitmap, 80, 12, 80), 0);
    feed(pgs_end());
    EXPECT_EQ(sub.nullpict, 0);
    feed(pgs_composition(80, 12, 1, {{3, 0, 0, 0}}));
    feed(parts[1]);  // no object open since the composition
    EXPECT_EQ(sub.nullpict, 2);
    EXPECT_EQ(mismatches(bitmap, 80, 12, 80), 0);

    // A composition ends an object left unfinished: its rest is not taken.
    feed(parts[0]);
    feed(pgs_composition(80, 12, 2, {{3, 0, 0, 0}}));
    feed(parts[1]);
    EXPECT_EQ(sub.nullpict, 2);
    EXPECT_EQ(pixel(79, 11), CLEAR);

    // A first segment whose last never comes shows what it brought.
    feed(parts[0]);
    feed(pgs_end());
    EXPECT_EQ(sub.nullpict, 0);
    EXPECT_EQ(pixel(0, 0), entry(bitmap[0]));
    EXPECT_EQ(pixel(79, 11), CLEAR);
}

// ---- comparison with FFmpeg's decoder --------------------------------------

struct Reference {
    AVCodecContext *ctx = nullptr;
    Reference()
    {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_HDMV_PGS_SUBTITLE);
        if (codec)
            ctx = avcodec_alloc_context3(codec);
        if (ctx && avcodec_open2(ctx, codec, nullptr) < 0)
            avcodec_free_context(&ctx);
    }
    ~Reference() { avcodec_free_context(&ctx); }
};

// Feeds one segment to both decoders. When FFmpeg completes a subtitle,
// checks that both agree on whether one is shown and, for a shown one, that
// every overlay pixel is kinoro's palette entry of FFmpeg's index there, and
// that the alpha of that entry is FFmpeg's. Returns whether pixels were compared.
bool feed_both(Reference &ref, const uint8_t *seg, size_t n)
{
    orva_subSegment(seg, long(n));
    std::vector<uint8_t> padded(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    memcpy(padded.data(), seg, n);
    AVPacket *pkt = av_packet_alloc();
    pkt->data = padded.data();
    pkt->size = int(n);
    AVSubtitle s{};
    int got = 0;
    const int ret = avcodec_decode_subtitle2(ref.ctx, &s, &got, pkt);
    av_packet_free(&pkt);
    EXPECT_GE(ret, 0) << "FFmpeg refused a segment of type " << int(seg[0]);
    if (!got)
        return false;
    bool compared = false;
    EXPECT_EQ(s.num_rects > 0, sub.nullpict == 0);
    if (s.num_rects == 1 && sub.nullpict == 0) {
        const AVSubtitleRect *r = s.rects[0];
        EXPECT_EQ(r->w, sub.subpict_width);
        EXPECT_EQ(r->h, sub.subpict_height);
        EXPECT_EQ(r->x, sub.subpict_left);
        EXPECT_EQ(r->y, sub.subpict_top);
        if (r->w == sub.subpict_width && r->h == sub.subpict_height) {
            std::vector<uint8_t> idx(r->data[0], r->data[0] + size_t(r->linesize[0]) * size_t(r->h));
            EXPECT_EQ(mismatches(idx, r->w, r->h, r->linesize[0]), 0);
            const auto *clut = reinterpret_cast<const uint32_t *>(r->data[1]);
            long bad_alpha = 0;
            for (int c = 0; c < r->nb_colors; ++c)
                bad_alpha += (clut[c] >> 24) != sub.subpict_p_a[c];
            EXPECT_EQ(bad_alpha, 0);
            compared = true;
        }
    }
    avsubtitle_free(&s);
    return compared;
}

TEST_F(Subtitles, AgreesWithFFmpegOnWrittenSegments)
{
    Reference ref;
    ASSERT_TRUE(ref.ctx);
    ASSERT_EQ(orva_subInit(320, 180), 0);
    const std::vector<uint8_t> bitmap = test_bitmap(200, 40, 7);
    int compared = 0;
    const PgsRle forms[] = {PgsRle::Auto, PgsRle::Single, PgsRle::ShortZero, PgsRle::LongZero,
                            PgsRle::ShortColor, PgsRle::LongColor};
    for (size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(int(forms[i]));
        const auto number = uint16_t(2 * i);
        std::vector<PgsSegment> set = {pgs_composition(320, 180, number, {{0, 0, 30, 100}}),
                                       pgs_window(30, 100, 200, 40), pgs_palette(ramp_palette(7, int(60 + 30 * i)))};
        const std::vector<uint8_t> rle = pgs_rle_encode(bitmap, 200, 40, forms[i]);
        // Odd sets split the object over segments.
        for (const PgsSegment &s : i % 2 ? pgs_object_split(0, uint8_t(i), 200, 40, rle, 333)
                                         : std::vector<PgsSegment>{pgs_object(0, uint8_t(i), PGS_SEQ_WHOLE, 200, 40, rle)})
            set.push_back(s);
        set.push_back(pgs_end());
        for (const PgsSegment &s : set)
            compared += feed_both(ref, s.data(), s.size());
        for (const PgsSegment &s : pgs_clear_set(320, 180, uint16_t(number + 1)))
            feed_both(ref, s.data(), s.size());
    }
    EXPECT_EQ(compared, int(std::size(forms)));
}

// The PES payloads of one PID in a clip of 192-byte source packets.
std::vector<std::vector<uint8_t>> pes_payloads(const std::vector<uint8_t> &clip, unsigned pid)
{
    std::vector<std::vector<uint8_t>> pes;
    bool open = false;
    for (size_t off = 0; off + 192 <= clip.size(); off += 192) {
        const uint8_t *ts = &clip[off + 4];
        if (ts[0] != 0x47 || unsigned((ts[1] & 0x1f) << 8 | ts[2]) != pid || !(ts[3] & 0x10))
            continue;
        size_t start = 4;
        if (ts[3] & 0x20)
            start += 1 + size_t(ts[4]);
        if (start >= 188)
            continue;
        if (ts[1] & 0x40) {
            pes.emplace_back();
            open = true;
        }
        if (open)
            pes.back().insert(pes.back().end(), ts + start, ts + 188);
    }
    std::vector<std::vector<uint8_t>> out;
    for (const std::vector<uint8_t> &p : pes) {
        if (p.size() < 9 || p[0] || p[1] || p[2] != 1)
            continue;
        const size_t begin = 9 + size_t(p[8]);
        const size_t end = std::min(p.size(), 6 + size_t(p[4] << 8 | p[5]));
        if (begin < end)
            out.emplace_back(p.begin() + long(begin), p.begin() + long(end));
    }
    return out;
}

TEST_F(Subtitles, AgreesWithFFmpegOnADiscStream)
{
    const std::string path = std::string(KINORO_SHARED) + "/fixtures/discs/h264-ac3-pgs/BDMV/STREAM/00000.m2ts";
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_TRUE(f) << path;
    std::vector<uint8_t> clip;
    uint8_t block[1 << 16];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;)
        clip.insert(clip.end(), block, block + n);
    fclose(f);

    Reference ref;
    ASSERT_TRUE(ref.ctx);
    ASSERT_EQ(orva_subInit(1920, 1080), 0);
    int compared = 0, objects = 0;
    for (const std::vector<uint8_t> &seg : pes_payloads(clip, 0x1200)) {
        objects += seg[0] == 0x15;
        compared += feed_both(ref, seg.data(), seg.size());
    }
    EXPECT_GT(objects, 0);
    EXPECT_EQ(compared, objects);
}

}  // namespace
