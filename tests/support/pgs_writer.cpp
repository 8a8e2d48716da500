/*
 * Builds subtitle segments as byte vectors, from single run-length codes up to whole display sets,
 * and appends them to a clip as PES packets. The body builders hand their bytes to pgs_segment,
 * which adds type and length and refuses a body that the 16-bit length cannot express. Bitmaps
 * pass through pgs_rle_encode, which cuts runs into pieces and has pgs_rle_code write each one;
 * the result goes into one object segment or, through pgs_object_split, several. No state is kept
 * between calls.
 */
#include "pgs_writer.h"

#include <algorithm>
#include <stdexcept>

#include "testutil.h"
#include "ts_writer.h"

namespace {

// The largest piece of a run that form can carry.
int max_piece(PgsRle form)
{
    switch (form) {
    case PgsRle::Single: return 1;
    case PgsRle::ShortZero:
    case PgsRle::ShortColor: return 63;
    default: return 16383;
    }
}

// The shortest form for count (1..16383) pixels of entry c.
PgsRle auto_form(uint8_t c, int count)
{
    if (c == 0)
        return count < 64 ? PgsRle::ShortZero : PgsRle::LongZero;
    // A Single code is one byte and ShortColor three, so two pixels are cheaper as two Single
    // codes; from three pixels on ShortColor is no longer than that.
    if (count <= 2)
        return PgsRle::Single;
    return count < 64 ? PgsRle::ShortColor : PgsRle::LongColor;
}

// Tells whether pgs_rle_encode may use a forced form for entry c. Auto fits nothing, which sends
// every run to auto_form. Colour forms are refused for entry 0 here, although pgs_rle_code can
// write them.
bool form_fits(PgsRle form, uint8_t c)
{
    switch (form) {
    case PgsRle::Single:
    case PgsRle::ShortColor:
    case PgsRle::LongColor: return c != 0;
    case PgsRle::ShortZero:
    case PgsRle::LongZero: return c == 0;
    default: return false;
    }
}

void append(std::vector<uint8_t> &out, const std::vector<uint8_t> &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

PgsSegment pgs_segment(uint8_t type, const std::vector<uint8_t> &body)
{
    if (body.size() > 0xffff)
        throw std::invalid_argument("pgs_segment: body past 16-bit length");
    PgsSegment s{type};
    put16(s, static_cast<unsigned>(body.size()));
    append(s, body);
    return s;
}

PgsSegment pgs_composition(uint16_t video_w, uint16_t video_h, uint16_t number,
                           const std::vector<PgsCompositionObject> &objects, uint8_t state,
                           uint8_t palette_id)
{
    std::vector<uint8_t> b;
    put16(b, video_w);
    put16(b, video_h);
    b.push_back(0x10);  // frame rate code
    put16(b, number);
    b.push_back(state);
    b.push_back(0);  // palette update flag
    b.push_back(palette_id);
    b.push_back(static_cast<uint8_t>(objects.size()));
    for (const PgsCompositionObject &o : objects) {
        put16(b, o.object_id);
        b.push_back(o.window_id);
        b.push_back(0);  // neither cropped nor forced
        put16(b, o.x);
        put16(b, o.y);
    }
    return pgs_segment(0x16, b);
}

PgsSegment pgs_window(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t window_id)
{
    // The leading 1 is the number of windows that follow.
    std::vector<uint8_t> b{1, window_id};
    put16(b, x);
    put16(b, y);
    put16(b, w);
    put16(b, h);
    return pgs_segment(0x17, b);
}

PgsSegment pgs_palette(const std::vector<PgsPaletteEntry> &entries, uint8_t palette_id, uint8_t version)
{
    std::vector<uint8_t> b{palette_id, version};
    // Five bytes per entry, with Cr ahead of Cb.
    for (const PgsPaletteEntry &e : entries)
        append(b, {e.id, e.y, e.cr, e.cb, e.alpha});
    return pgs_segment(0x14, b);
}

PgsSegment pgs_object(uint16_t id, uint8_t version, uint8_t flags, uint16_t w, uint16_t h,
                      const std::vector<uint8_t> &rle, long data_length)
{
    std::vector<uint8_t> b;
    put16(b, id);
    b.push_back(version);
    b.push_back(flags);
    if (flags & PGS_SEQ_FIRST) {
        // The 24-bit length counts the four bytes of width and height as well as the run-length
        // data. A first piece of a split object must pass data_length, since rle then holds only
        // part of the data.
        const unsigned long n = data_length < 0 ? rle.size() + 4 : static_cast<unsigned long>(data_length);
        b.push_back(static_cast<uint8_t>(n >> 16));
        put16(b, static_cast<unsigned>(n & 0xffff));
        put16(b, w);
        put16(b, h);
    }
    append(b, rle);
    return pgs_segment(0x15, b);
}

std::vector<PgsSegment> pgs_object_split(uint16_t id, uint8_t version, uint16_t w, uint16_t h,
                                         const std::vector<uint8_t> &rle, size_t chunk)
{
    // A zero chunk would never advance off, and the loop below would not end.
    if (chunk == 0)
        throw std::invalid_argument("pgs_object_split: empty pieces");
    std::vector<PgsSegment> out;
    size_t off = 0;
    // The body runs at least once, so empty data still gives one segment, flagged both first and
    // last. With 150000 bytes and a chunk of 60000 the pieces are 60000, 60000 and 30000 with
    // flags 0x80, 0 and 0x40, and the first declares a length of 150004.
    do {
        const size_t n = std::min(chunk, rle.size() - off);
        uint8_t flags = off == 0 ? PGS_SEQ_FIRST : 0;
        if (off + n == rle.size())
            flags |= PGS_SEQ_LAST;
        std::vector<uint8_t> piece(rle.begin() + static_cast<long>(off), rle.begin() + static_cast<long>(off + n));
        out.push_back(pgs_object(id, version, flags, w, h, piece, static_cast<long>(rle.size() + 4)));
        off += n;
    } while (off < rle.size());
    return out;
}

PgsSegment pgs_end() { return pgs_segment(0x80, {}); }

std::vector<uint8_t> pgs_rle_code(PgsRle form, uint8_t c, int count)
{
    // Short forms start at 1 because a ShortZero of 0 would be the bytes 00 00, the same as an end
    // of line.
    const int lo = form == PgsRle::LongZero || form == PgsRle::LongColor ? 0 : 1;
    if (form == PgsRle::Auto || count < lo || count > max_piece(form) || (form == PgsRle::Single && c == 0))
        throw std::invalid_argument("pgs_rle_code: run does not fit the form");
    // Long counts have 14 bits, the upper six sharing a byte with the two form bits: 300 is
    // 0x012c, so LongZero gives 00 41 2c and LongColor 00 c1 2c followed by the entry.
    const auto top = static_cast<uint8_t>(count >> 8);
    const auto low = static_cast<uint8_t>(count);
    switch (form) {
    case PgsRle::Single: return {c};
    case PgsRle::ShortZero: return {0x00, low};
    case PgsRle::LongZero: return {0x00, static_cast<uint8_t>(0x40 | top), low};
    case PgsRle::ShortColor: return {0x00, static_cast<uint8_t>(0x80 | low), c};
    default: return {0x00, static_cast<uint8_t>(0xc0 | top), low, c};
    }
}

std::vector<uint8_t> pgs_rle_end_of_line() { return {0x00, 0x00}; }

std::vector<uint8_t> pgs_rle_encode(const std::vector<uint8_t> &bitmap, int w, int h, PgsRle force)
{
    if (w < 0 || h < 0 || bitmap.size() < static_cast<size_t>(w) * static_cast<size_t>(h))
        throw std::invalid_argument("pgs_rle_encode: bitmap smaller than w x h");
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y) {
        const uint8_t *row = &bitmap[static_cast<size_t>(y) * static_cast<size_t>(w)];
        for (int x = 0; x < w;) {
            const uint8_t c = row[x];
            int run = 1;
            // Runs stop at the row's edge, since each row needs its own end of line.
            while (x + run < w && row[x + run] == c)
                ++run;
            x += run;
            while (run > 0) {
                // The form is chosen again for each piece, from what is left of the run. In Auto,
                // 16385 pixels of entry 5 become one LongColor of 16383 and two Single codes; with
                // ShortColor forced, 100 pixels become 63 and 37.
                PgsRle form = form_fits(force, c) ? force : auto_form(c, std::min(run, 16383));
                const int piece = std::min(run, max_piece(form));
                append(out, pgs_rle_code(form, c, piece));
                run -= piece;
            }
        }
        append(out, pgs_rle_end_of_line());
    }
    return out;
}

std::vector<PgsSegment> pgs_display_set(uint16_t video_w, uint16_t video_h, uint16_t number,
                                        uint16_t x, uint16_t y,
                                        const std::vector<PgsPaletteEntry> &palette,
                                        const std::vector<uint8_t> &bitmap, uint16_t w, uint16_t h)
{
    // Object, window and palette all use id 0, which is how the composition refers to them. The
    // object goes into a single segment, so encoded data over 65524 bytes (65535 less 11 of object
    // header) makes pgs_segment throw; larger bitmaps need pgs_object_split.
    return {pgs_composition(video_w, video_h, number, {{0, 0, x, y}}),
            pgs_window(x, y, w, h),
            pgs_palette(palette),
            pgs_object(0, 0, PGS_SEQ_WHOLE, w, h, pgs_rle_encode(bitmap, w, h)),
            pgs_end()};
}

std::vector<PgsSegment> pgs_clear_set(uint16_t video_w, uint16_t video_h, uint16_t number)
{
    return {pgs_composition(video_w, video_h, number, {}, 0x00), pgs_end()};
}

void pgs_write_display_set(std::vector<uint8_t> &clip, uint64_t pts, const std::vector<PgsSegment> &segments)
{
    for (const PgsSegment &s : segments)
        ts_write_pes(clip, PGS_PID, PGS_STREAM_ID, s, pts);
}

std::vector<PgsSegment> pgs_striped_set(uint16_t video_w, uint16_t video_h, uint16_t sub_w, uint16_t sub_h,
                                        uint16_t top)
{
    std::vector<uint8_t> bitmap(size_t(sub_w) * sub_h);
    // Seven pixels of entry 1 alternate with seven that mix 0 and 2, repeating every 42 pixels.
    // The index runs on across rows, so the stripes shift from row to row unless sub_w is a
    // multiple of 42. The short runs keep the encoded data large.
    for (size_t i = 0; i < bitmap.size(); i++)
        bitmap[i] = (i / 7) % 2 ? 1 : (i / 3) % 2 ? 2 : 0;
    std::vector<PgsSegment> set = {pgs_composition(video_w, video_h, 0, {{0, 0, 0, top}}),
                                   pgs_window(0, top, sub_w, sub_h),
                                   pgs_palette({{1, 235, 128, 128, 255}, {2, 16, 128, 128, 128}})};
    // Pieces of 60000 bytes leave room for the object header within the 16-bit segment length.
    for (PgsSegment &piece : pgs_object_split(0, 0, sub_w, sub_h, pgs_rle_encode(bitmap, sub_w, sub_h), 60000))
        set.push_back(piece);
    set.push_back(pgs_end());
    return set;
}
