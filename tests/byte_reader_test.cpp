// The disc layer's bounded reader: reads at and past the end of its bytes in
// every width, offsets and lengths large enough to wrap an unchecked sum, the
// sticky failure, the cursor and sub-ranges that claim more than is there.
//
// The bytes lie in a heap block of exactly their size, so that a read past
// the end is also caught by AddressSanitizer, not only by its result.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "ig.h"

namespace {

constexpr size_t SIZE = 8;
constexpr size_t HUGE_OFF = SIZE_MAX;

// Bytes 0x11, 0x22, ... 0x88 in an exact heap block.
struct Block {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[SIZE]};
    Block()
    {
        for (size_t k = 0; k < SIZE; k++)
            bytes[k] = uint8_t(0x11 * (k + 1));
    }
    BD_ByteReader reader() const { return BD_ByteReader{bytes.get(), SIZE}; }
    // The big-endian number of n bytes at off, computed without the reader.
    uint64_t expected(size_t off, size_t n) const
    {
        uint64_t v = 0;
        for (size_t k = 0; k < n; k++)
            v = v << 8 | bytes[off + k];
        return v;
    }
};

// A read of width bytes at off through the reader's own function for it.
uint64_t read_at(BD_ByteReader &r, size_t width, size_t off)
{
    switch (width) {
    case 1: return r.u8(off);
    case 2: return r.u16(off);
    case 3: return r.u24(off);
    case 4: return r.u32(off);
    case 8: return r.u64(off);
    }
    ADD_FAILURE() << "no read of width " << width;
    return 0;
}

uint64_t read_next(BD_ByteReader &r, size_t width)
{
    switch (width) {
    case 1: return r.u8();
    case 2: return r.u16();
    case 3: return r.u24();
    case 4: return r.u32();
    case 8: return r.u64();
    }
    ADD_FAILURE() << "no read of width " << width;
    return 0;
}

struct ReadCase {
    size_t width;
    size_t off;
    bool inside;
};

// Each width at its last place, one past it, at size - 1, at size, and at
// offsets where off + width wraps around to a small number.
const ReadCase kReads[] = {
    {1, SIZE - 1, true},  {1, SIZE, false},     {1, SIZE + 1, false}, {1, HUGE_OFF, false},
    {2, SIZE - 2, true},  {2, SIZE - 1, false}, {2, SIZE, false},     {2, HUGE_OFF, false},
    {2, HUGE_OFF - 1, false},
    {3, SIZE - 3, true},  {3, SIZE - 2, false}, {3, SIZE - 1, false}, {3, SIZE, false},
    {3, HUGE_OFF - 1, false}, {3, HUGE_OFF - 2, false},
    {4, SIZE - 4, true},  {4, SIZE - 3, false}, {4, SIZE - 1, false}, {4, SIZE, false},
    {4, HUGE_OFF - 2, false}, {4, HUGE_OFF - 3, false},
    {8, 0, true},         {8, 1, false},        {8, SIZE - 1, false}, {8, SIZE, false},
    {8, HUGE_OFF - 6, false}, {8, HUGE_OFF - 7, false},
};

std::string describe(const ReadCase &c)
{
    return std::to_string(c.width) + " bytes at " + std::to_string(c.off);
}

TEST(ByteReader, ReadsAtAnOffsetOnlyInside)
{
    Block b;
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(describe(c));
        BD_ByteReader r = b.reader();
        const uint64_t v = read_at(r, c.width, c.off);
        EXPECT_EQ(r.bad, !c.inside);
        EXPECT_EQ(v, c.inside ? b.expected(c.off, c.width) : 0);
        EXPECT_EQ(r.field(c.off, c.width), c.inside ? b.expected(c.off, c.width) : 0);
        // Reads at an offset leave the cursor alone.
        EXPECT_EQ(r.at, 0u);
    }
}

TEST(ByteReader, ReadsAtTheCursorOnlyInside)
{
    Block b;
    for (const ReadCase &c : kReads) {
        if (c.off > SIZE)
            continue;  // the cursor cannot be put there
        SCOPED_TRACE(describe(c));
        BD_ByteReader r = b.reader();
        r.seek(c.off);
        ASSERT_FALSE(r.bad);
        const uint64_t v = read_next(r, c.width);
        EXPECT_EQ(r.bad, !c.inside);
        EXPECT_EQ(v, c.inside ? b.expected(c.off, c.width) : 0);
        // The cursor moves past what was read, and stays where it was on a failure.
        EXPECT_EQ(r.at, c.inside ? c.off + c.width : c.off);
        EXPECT_EQ(r.left(), c.inside ? SIZE - c.off - c.width : 0);
    }
}

TEST(ByteReader, WalksTheWholeBlockAndStopsAtItsEnd)
{
    Block b;
    BD_ByteReader r = b.reader();
    EXPECT_EQ(r.u8(), 0x11u);
    EXPECT_EQ(r.u16(), 0x2233u);
    EXPECT_EQ(r.u24(), 0x445566u);
    EXPECT_EQ(r.left(), 2u);
    EXPECT_EQ(r.here(), b.bytes.get() + 6);
    uint8_t two[2] = {};
    r.bytes(two, 2);
    EXPECT_EQ(two[0], 0x77);
    EXPECT_EQ(two[1], 0x88);
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.left(), 0u);
    r.bytes(two, 1);
    EXPECT_TRUE(r.bad);
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_EQ(r.at, SIZE);
}

// Copies of n bytes: dst keeps its bytes unless all n fit, also for lengths
// whose sum with the offset wraps.
TEST(ByteReader, CopiesBytesOnlyWhenAllFit)
{
    struct Case {
        size_t off, n;
        bool inside;
    };
    const Case cases[] = {
        {0, SIZE, true},      {SIZE - 3, 3, true},   {SIZE, 0, true},      {SIZE - 2, 3, false},
        {0, SIZE + 1, false}, {SIZE + 1, 0, false},  {1, HUGE_OFF, false}, {HUGE_OFF, 2, false},
    };
    Block b;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " bytes at " + std::to_string(c.off));
        BD_ByteReader r = b.reader();
        uint8_t dst[SIZE + 2];
        memset(dst, 0xee, sizeof dst);
        r.bytes(c.off, dst, c.n);
        EXPECT_EQ(r.bad, !c.inside);
        for (size_t k = 0; k < sizeof dst; k++) {
            const bool copied = c.inside && k < c.n;
            EXPECT_EQ(dst[k], copied ? b.bytes[c.off + k] : 0xee) << "byte " << k;
        }
    }
}

TEST(ByteReader, AFailureIsStickyForEveryKindOfRead)
{
    Block b;
    BD_ByteReader r = b.reader();
    EXPECT_EQ(r.u8(1), 0x22u);
    EXPECT_EQ(r.u32(SIZE - 3), 0u);
    ASSERT_TRUE(r.bad);
    // Every later read fails too, even of bytes that lie inside.
    EXPECT_EQ(r.u8(0), 0u);
    EXPECT_EQ(r.u16(0), 0u);
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_EQ(r.at, 0u);
    EXPECT_FALSE(r.has(0, 1));
    EXPECT_FALSE(r.fits(0, 0));
    EXPECT_EQ(r.left(), 0u);
    uint8_t dst = 0xee;
    r.bytes(0, &dst, 1);
    EXPECT_EQ(dst, 0xee);
    r.skip(1);
    EXPECT_EQ(r.at, 0u);
    r.seek(4);
    EXPECT_EQ(r.at, 0u);
    BD_ByteReader p = r.part(0, 2);
    EXPECT_TRUE(p.bad);
    EXPECT_EQ(p.size, 0u);
    EXPECT_TRUE(r.bad);
}

// has() only asks; fits() and every read mark the reader.
TEST(ByteReader, AskingDoesNotMark)
{
    Block b;
    BD_ByteReader r = b.reader();
    EXPECT_TRUE(r.has(SIZE, 0));
    EXPECT_FALSE(r.has(SIZE - 1, 2));
    EXPECT_FALSE(r.has(2, HUGE_OFF - 1));
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.u8(SIZE - 1), 0x88u);
    EXPECT_FALSE(r.fits(2, HUGE_OFF - 1));
    EXPECT_TRUE(r.bad);
}

TEST(ByteReader, SkipsAndSeeksOnlyInside)
{
    struct Case {
        bool seek;  // else skip
        size_t from, n;
        bool inside;
    };
    const Case cases[] = {
        {false, 0, SIZE, true},      {false, 3, SIZE - 3, true},  {false, 3, SIZE - 2, false},
        {false, 1, HUGE_OFF, false}, {true, 0, SIZE, true},       {true, 5, 2, true},
        {true, 0, SIZE + 1, false},  {true, 2, HUGE_OFF, false},
    };
    Block b;
    for (const Case &c : cases) {
        SCOPED_TRACE((c.seek ? "seek to " : "skip ") + std::to_string(c.n) + " from " + std::to_string(c.from));
        BD_ByteReader r = b.reader();
        r.seek(c.from);
        if (c.seek)
            r.seek(c.n);
        else
            r.skip(c.n);
        EXPECT_EQ(r.bad, !c.inside);
        const size_t to = c.seek ? c.n : c.from + c.n;
        EXPECT_EQ(r.at, c.inside ? to : c.from);
        if (c.inside && to < SIZE) {
            EXPECT_EQ(r.u8(), b.bytes[to]);
        }
    }
}

// A part is a reader of its own: it reads only its bytes, and its failures
// are its own; a part that claims more than is there fails both.
TEST(ByteReader, PartsStopAtTheirOwnEnd)
{
    Block b;
    BD_ByteReader r = b.reader();
    BD_ByteReader p = r.part(2, 3);
    ASSERT_FALSE(p.bad);
    EXPECT_EQ(p.data, b.bytes.get() + 2);
    EXPECT_EQ(p.size, 3u);
    EXPECT_EQ(p.u24(0), 0x334455u);
    EXPECT_EQ(p.u16(2), 0u);  // inside the block, past the part
    EXPECT_TRUE(p.bad);
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.u8(5), 0x66u);
}

TEST(ByteReader, PartsClaimingMoreThanIsThereFail)
{
    struct Case {
        size_t off, n;
        bool inside;
    };
    const Case cases[] = {
        {0, SIZE, true},      {SIZE, 0, true},      {SIZE - 2, 2, true},    {SIZE - 2, 3, false},
        {0, SIZE + 1, false}, {SIZE + 1, 0, false}, {3, HUGE_OFF, false},   {HUGE_OFF, 1, false},
        {HUGE_OFF - 1, 2, false},
    };
    Block b;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " bytes at " + std::to_string(c.off));
        BD_ByteReader r = b.reader();
        BD_ByteReader p = r.part(c.off, c.n);
        EXPECT_EQ(r.bad, !c.inside);
        EXPECT_EQ(p.bad, !c.inside);
        EXPECT_EQ(p.size, c.inside ? c.n : 0);
        EXPECT_EQ(p.left(), c.inside ? c.n : 0);
        if (c.inside && c.n > 0) {
            EXPECT_EQ(p.u8(c.n - 1), b.bytes[c.off + c.n - 1]);
        }
    }
}

// Length-prefixed parts at the cursor: a length byte, then that many bytes.
// The second claims more than the block holds.
TEST(ByteReader, LengthPrefixedPartsAtTheCursor)
{
    const std::vector<uint8_t> bytes = {2, 0xab, 0xcd, 0, 5, 0x01, 0x02};
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    memcpy(exact.get(), bytes.data(), bytes.size());
    BD_ByteReader r{exact.get(), bytes.size()};

    BD_ByteReader first = r.part(r.u8());
    EXPECT_FALSE(first.bad);
    EXPECT_EQ(first.u16(), 0xabcdu);
    EXPECT_EQ(r.at, 3u);

    BD_ByteReader empty = r.part(r.u8());
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.u8(), 0u);  // nothing in it
    EXPECT_TRUE(empty.bad);
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.at, 4u);

    BD_ByteReader cut = r.part(r.u8());
    EXPECT_TRUE(cut.bad);
    EXPECT_EQ(cut.left(), 0u);
    EXPECT_EQ(cut.u8(), 0u);
    EXPECT_TRUE(r.bad);
    EXPECT_EQ(r.at, 5u);  // where the part would have started
}

// No bytes at all, as an empty file or vector gives: nothing is read.
TEST(ByteReader, NoBytes)
{
    BD_ByteReader r{nullptr, 0};
    EXPECT_TRUE(r.has(0, 0));
    EXPECT_EQ(r.left(), 0u);
    uint8_t dst = 0xee;
    r.bytes(0, &dst, 0);
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(r.u8(0), 0u);
    EXPECT_TRUE(r.bad);
    r.bytes(0, &dst, 1);
    EXPECT_EQ(dst, 0xee);
}

// A field wider than the reader reads is refused, not cut to its low bytes.
TEST(ByteReader, FieldsOfMoreThanEightBytesAreRefused)
{
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[16]());
    BD_ByteReader r{bytes.get(), 16};
    EXPECT_EQ(r.field(0, 9), 0u);
    EXPECT_TRUE(r.bad);
}

// A menu segment is read through a part of the bytes given: its 3-byte
// head, then as many bytes as its length names. Every cut of the head, and
// every length past what was given, is refused with its own reason; a length
// that fits is taken even when more bytes follow.
TEST(ByteReader, MenuSegmentsAreReadThroughTheirLength)
{
    // A window definition segment: one window of 9 bytes (id 4 at 2, 3,
    // 1 x 2), then a byte of what follows it.
    const std::vector<uint8_t> seg = {0x17, 0x00, 0x0a, 1, 4, 0, 2, 0, 3, 0, 1, 0, 2, 0xff};
    struct Case {
        size_t given;     // bytes handed to the decoder
        int length;       // the segment's length field; -1 as written
        const char *why;  // null: taken
    };
    const Case cases[] = {
        {0, -1, "segment header cut short"},  {1, -1, "segment header cut short"},
        {2, -1, "segment header cut short"},  {3, -1, "segment cut short"},
        {12, -1, "segment cut short"},        {13, -1, nullptr},
        {14, -1, nullptr},                    {14, 12, "segment cut short"},
        {14, 0xffff, "segment cut short"},    {13, 9, "window definition: cut short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.given) + " bytes, length " + std::to_string(c.length));
        std::vector<uint8_t> bytes = seg;
        if (c.length >= 0) {
            bytes[1] = uint8_t(c.length >> 8);
            bytes[2] = uint8_t(c.length);
        }
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.given ? c.given : 1]);
        memcpy(exact.get(), bytes.data(), c.given);
        BD_IgDecoder dec;
        std::string why;
        const BD_IgResult r = orva_igSegment(&dec, exact.get(), c.given, &why);
        if (!c.why) {
            EXPECT_EQ(r, BD_IG_MORE) << why;
            ASSERT_EQ(dec.menu.windows.size(), 1u);
            EXPECT_EQ(dec.menu.windows[0].id, 4);
            EXPECT_EQ(dec.menu.windows[0].x, 2);
            EXPECT_EQ(dec.menu.windows[0].y, 3);
            EXPECT_EQ(dec.menu.windows[0].width, 1);
            EXPECT_EQ(dec.menu.windows[0].height, 2);
        } else {
            EXPECT_EQ(r, BD_IG_DAMAGED);
            EXPECT_EQ(why, c.why);
        }
    }
}

}  // namespace
