// Writes a disc's button sound file (BDMV/AUXDATA/sound.bdmv) for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SoundDesc {
    int channels = 1;              // 1 or 2; the samples interleave them
    std::vector<int16_t> samples;  // at 48 kHz
};

// The file's offsets: the table's entries, 10 bytes each, begin here.
constexpr size_t SOUND_ENTRIES_AT = 46;

// The file holding sounds in order (the ids buttons name).
std::vector<uint8_t> sound_file_write(const std::vector<SoundDesc> &sounds);
// A sine of hz Hz at peak amplitude lasting seconds, the same on every channel.
SoundDesc sound_tone(int hz, double seconds, int channels, int amplitude);
