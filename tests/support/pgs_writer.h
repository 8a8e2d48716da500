// Writes presentation graphics segments, run-length object data and whole
// display sets on the subtitle PID, for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using PgsSegment = std::vector<uint8_t>;

constexpr uint16_t PGS_PID = 0x1200;
constexpr uint8_t PGS_STREAM_ID = 0xbd;  // private stream 1
constexpr uint8_t PGS_SEQ_FIRST = 0x80;
constexpr uint8_t PGS_SEQ_LAST = 0x40;
constexpr uint8_t PGS_SEQ_WHOLE = PGS_SEQ_FIRST | PGS_SEQ_LAST;

// A segment of the given type around body: type, 16-bit length, body.
PgsSegment pgs_segment(uint8_t type, const std::vector<uint8_t> &body);

struct PgsCompositionObject {
    uint16_t object_id = 0;
    uint8_t window_id = 0;
    uint16_t x = 0, y = 0;
};
// Presentation composition (0x16); state 0x80 is an epoch start.
PgsSegment pgs_composition(uint16_t video_w, uint16_t video_h, uint16_t number,
                           const std::vector<PgsCompositionObject> &objects, uint8_t state = 0x80,
                           uint8_t palette_id = 0);
// Window definition (0x17) with one window.
PgsSegment pgs_window(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t window_id = 0);

struct PgsPaletteEntry {
    uint8_t id = 0, y = 0, cr = 0, cb = 0, alpha = 0;
};
// Palette definition (0x14).
PgsSegment pgs_palette(const std::vector<PgsPaletteEntry> &entries, uint8_t palette_id = 0,
                       uint8_t version = 0);

// Object definition (0x15). With PGS_SEQ_FIRST in flags it carries the data
// length (data_length, or rle.size() + 4 when negative), width and height;
// without it, it is a continuation and rle follows the flags directly.
PgsSegment pgs_object(uint16_t id, uint8_t version, uint8_t flags, uint16_t w, uint16_t h,
                      const std::vector<uint8_t> &rle, long data_length = -1);
// The segments of one object whose data is cut into pieces of at most chunk
// bytes (the first piece after the header), flags first / last as on discs.
std::vector<PgsSegment> pgs_object_split(uint16_t id, uint8_t version, uint16_t w, uint16_t h,
                                         const std::vector<uint8_t> &rle, size_t chunk);
// End of display set (0x80).
PgsSegment pgs_end();

// Run-length codes. Zero runs are entry 0; colour runs an entry c != 0 (a
// colour run of entry 0 is also encodable and decodes the same).
enum class PgsRle { Auto, Single, ShortZero, LongZero, ShortColor, LongColor };
// One code of the given form for count pixels of entry c: Single is one
// pixel (c != 0), short runs take 1..63 pixels, long ones 0..16383.
std::vector<uint8_t> pgs_rle_code(PgsRle form, uint8_t c, int count);
std::vector<uint8_t> pgs_rle_end_of_line();
// Encodes a w x h bitmap of entries row by row, each row ended by an end of
// line. Auto takes the shortest code for each run; another form is used
// for every run it can encode (longer runs are cut into pieces of it), and
// Auto for the others.
std::vector<uint8_t> pgs_rle_encode(const std::vector<uint8_t> &bitmap, int w, int h,
                                    PgsRle force = PgsRle::Auto);

// A display set: composition with one object at (x, y), a window at the same
// place with the object's size, the palette, the object, the end.
std::vector<PgsSegment> pgs_display_set(uint16_t video_w, uint16_t video_h, uint16_t number,
                                        uint16_t x, uint16_t y,
                                        const std::vector<PgsPaletteEntry> &palette,
                                        const std::vector<uint8_t> &bitmap, uint16_t w, uint16_t h);
// A display set that clears the subtitle: composition without objects, end.
std::vector<PgsSegment> pgs_clear_set(uint16_t video_w, uint16_t video_h, uint16_t number);

// Appends each segment as its own PES packet on PGS_PID, all with PTS pts.
void pgs_write_display_set(std::vector<uint8_t> &clip, uint64_t pts,
                           const std::vector<PgsSegment> &segments);

// A subtitle two text lines high for benchmarks: a sub_w x sub_h object of
// opaque and half-transparent stripes (like anti-aliased letters) at row top,
// in one display set composed for video_w x video_h, its data split over
// object segments as on discs.
std::vector<PgsSegment> pgs_striped_set(uint16_t video_w, uint16_t video_h, uint16_t sub_w, uint16_t sub_h,
                                        uint16_t top);
