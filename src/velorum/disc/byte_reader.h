// Bounded big-endian reads over bytes held in memory: the one reader of the
// disc's files (playlists, clip information, index and movie objects) and of
// the graphics segments of its streams, all of which are untrusted.
//
// A field is read at an offset from the start, or at the cursor, which then
// moves past it (the forms without an offset). A read that does not lie
// wholly inside the bytes yields 0, copies nothing, leaves the cursor where
// it is and sets bad. bad stays set and every read after it yields 0 as
// well, so a reader may read a whole structure and test bad once, before
// relying on any of it. Checks are written so that no offset or length,
// however large, wraps around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct BD_ByteReader {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;  // the cursor, never past size
    bool bad = false;

    // Whether n bytes at off lie inside (never once bad); sets nothing.
    bool has(size_t off, size_t n) const { return !bad && off <= size && n <= size - off; }
    bool has(size_t n) const { return has(at, n); }
    // has(), and bad when they do not.
    bool fits(size_t off, size_t n)
    {
        if (!has(off, n))
            bad = true;
        return !bad;
    }
    bool fits(size_t n) { return fits(at, n); }

    // The n bytes at off as one big-endian number; more than 8 do not fit
    // in one and fail like a read past the end.
    uint64_t field(size_t off, size_t n)
    {
        if (n > 8)
            bad = true;
        if (!fits(off, n))
            return 0;
        uint64_t v = 0;
        for (size_t k = 0; k < n; k++)
            v = v << 8 | data[off + k];
        return v;
    }
    uint8_t u8(size_t off) { return uint8_t(field(off, 1)); }
    uint16_t u16(size_t off) { return uint16_t(field(off, 2)); }
    uint32_t u24(size_t off) { return uint32_t(field(off, 3)); }
    uint32_t u32(size_t off) { return uint32_t(field(off, 4)); }
    uint64_t u64(size_t off) { return field(off, 8); }
    // Copies n bytes at off as they are (no terminator); dst is left as it
    // was when they do not fit.
    void bytes(size_t off, void *dst, size_t n)
    {
        if (fits(off, n) && n > 0)
            memcpy(dst, data + off, n);
    }
    // The n bytes at off as a reader of their own (a length-prefixed part),
    // whose reads stop at the part's end. One that claims more than is there
    // is empty and bad, and makes this reader bad too.
    BD_ByteReader part(size_t off, size_t n)
    {
        if (!fits(off, n))
            return BD_ByteReader{data, 0, 0, true};
        return BD_ByteReader{data + off, n};
    }

    // ---- at the cursor ----
    size_t left() const { return bad ? 0 : size - at; }
    const uint8_t *here() const { return data + at; }
    uint64_t take(size_t n)
    {
        const uint64_t v = field(at, n);
        if (!bad)
            at += n;
        return v;
    }
    uint8_t u8() { return uint8_t(take(1)); }
    uint16_t u16() { return uint16_t(take(2)); }
    uint32_t u24() { return uint32_t(take(3)); }
    uint32_t u32() { return uint32_t(take(4)); }
    uint64_t u64() { return take(8); }
    void bytes(void *dst, size_t n)
    {
        bytes(at, dst, n);
        if (!bad)
            at += n;
    }
    BD_ByteReader part(size_t n)
    {
        BD_ByteReader p = part(at, n);
        if (!bad)
            at += n;
        return p;
    }
    void skip(size_t n)
    {
        if (fits(n))
            at += n;
    }
    // Moves the cursor to offset off; bad when off lies past the end.
    void seek(size_t off)
    {
        if (off > size)
            bad = true;
        else if (!bad)
            at = off;
    }
};
