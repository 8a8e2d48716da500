/*
 * Builds a button sound file in memory: a 40-byte header, an index table, then the samples of each
 * sound in the same order, big-endian. It also makes sine tones to put into it.
 */
#include "sound_writer.h"

#include <cmath>

#include "testutil.h"

std::vector<uint8_t> sound_file_write(const std::vector<SoundDesc> &sounds)
{
    std::vector<uint8_t> b = {'B', 'C', 'L', 'K', '0', '2', '0', '0'};
    // Two bytes precede the 10-byte entries. For two sounds this is 22, and the data begins at 40
    // + 4 + 22 = 66.
    const uint32_t index_length = uint32_t(2 + 10 * sounds.size());
    put32(b, 40 + 4 + index_length);  // where the sound data begins
    put32(b, 0);                      // no extension data
    b.resize(40, 0);
    put32(b, index_length);
    b.push_back(0);
    // The count is one byte, so at most 255 sounds can be described.
    b.push_back(uint8_t(sounds.size()));
    uint32_t offset = 0;
    for (const SoundDesc &s : sounds) {
        b.push_back(uint8_t((s.channels == 2 ? 3 : 1) << 4 | 1));  // 48 kHz
        b.push_back(1 << 6);                                       // 16-bit
        // Offsets count bytes from the start of the sound data, not of the file.
        put32(b, offset);
        put32(b, uint32_t(s.samples.size() * 2));
        offset += uint32_t(s.samples.size() * 2);
    }
    for (const SoundDesc &s : sounds)
        for (int16_t v : s.samples)
            put16(b, uint16_t(v));
    return b;
}

SoundDesc sound_tone(int hz, double seconds, int channels, int amplitude)
{
    SoundDesc s;
    s.channels = channels;
    const size_t frames = size_t(seconds * 48000);
    for (size_t n = 0; n < frames; n++)
        for (int c = 0; c < channels; c++)
            s.samples.push_back(int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(n) / 48000))));
    return s;
}
