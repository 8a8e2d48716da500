// The run-length code of graphics objects (subtitles and menus): one code is
// a single pixel, a run of one palette entry, or the end of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Longest code: 0x00, 11LLLLLL, LLLLLLLL, entry.
constexpr int BD_RLE_MAX_CODE = 4;

struct BD_RleRun {
    uint8_t entry = 0;
    uint32_t count = 0;  // 0..16383 pixels
    bool end_of_line = false;
};

// Length of the code at d, or 0 when the n bytes there end inside it.
int orva_rleCodeLength(const unsigned char *d, size_t n);
// The run of the complete code at d (orva_rleCodeLength(d, ...) != 0).
BD_RleRun orva_rleRun(const unsigned char *d);

// Decodes a whole object of width x height into palette entries, row by row
// (out resized to width * height, entry 0 where the data leaves gaps). Runs
// past a row's end are cut, rows past the height dropped; false when the
// data ends inside a code or holds more rows than height.
bool orva_rleDecode(const unsigned char *d, size_t n, int width, int height, std::vector<uint8_t> *out);
