// Button sounds: the sound file's reader and the mix into the device's blocks.
#include "menu_sound.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "disc/disc.h"
#include "present.h"

namespace {

constexpr char SOUND_FILE[] = "BDMV/AUXDATA/sound.bdmv";
constexpr size_t INDEX_AT = 40;    // the table of sounds: its length, then its entries
constexpr size_t ENTRY_SIZE = 10;  // attributes (2 bytes), start (4), length (4)

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool refuse(std::string *why, std::string text)
{
    *why = std::move(text);
    return false;
}

// Loaded by the main thread before the walker starts, then never changed;
// bank_ready is stored by it (release) and read by the device callback (acquire).
BD_MenuSounds bank;
std::atomic<bool> bank_ready{false};

// The sound asked for: (serial << 8) | id, a new serial for each cue so that
// the same sound asked again starts over. Written by the threads that act on
// the menu (console, window, clock, walker: release), read by the device
// callback (acquire).
std::atomic<uint32_t> cue{0xff};

// The device callback's own: the cue it is playing and how far it has come,
// in device frames.
uint32_t playing_cue = 0xff;
uint64_t played = 0;

}  // namespace

bool orva_parseMenuSounds(const uint8_t *data, size_t size, BD_MenuSounds *out, std::string *why)
{
    *out = BD_MenuSounds{};
    if (size < INDEX_AT + 6)
        return refuse(why, "too short for a sound file");
    if (memcmp(data, "BCLK", 4) != 0)
        return refuse(why, "wrong magic");
    const uint64_t data_start = be32(data + 8);
    const uint64_t index_length = be32(data + INDEX_AT);
    if (INDEX_AT + 4 + index_length > size)
        return refuse(why, "the table of sounds runs past the end of the file");
    const size_t count = data[INDEX_AT + 5];
    if (2 + count * ENTRY_SIZE > index_length)
        return refuse(why, "the table of sounds is shorter than its " + std::to_string(count) + " entries");
    for (size_t k = 0; k < count; k++) {
        const uint8_t *e = data + INDEX_AT + 6 + k * ENTRY_SIZE;
        const std::string name = "sound " + std::to_string(k);
        const unsigned channel_code = e[0] >> 4, rate_code = e[0] & 0xf, bits_code = e[1] >> 6;
        if (channel_code != 1 && channel_code != 3)
            return refuse(why, name + " is neither mono nor stereo");
        if (rate_code != 1)
            return refuse(why, name + " is not sampled at 48 kHz");
        if (bits_code != 1)
            return refuse(why, name + " does not have 16-bit samples");
        BD_MenuSound s;
        s.channels = channel_code == 3 ? 2 : 1;
        const uint64_t start = data_start + be32(e + 2), length = be32(e + 6);
        if (start + length > size)
            return refuse(why, name + " runs past the end of the file");
        if (length % (2 * uint64_t(s.channels)) != 0)
            return refuse(why, name + " ends inside a sample frame");
        s.samples.resize(size_t(length / 2));
        for (size_t n = 0; n < s.samples.size(); n++) {
            const uint8_t *p = data + start + 2 * n;
            s.samples[n] = int16_t(uint16_t(p[0] << 8 | p[1]));
        }
        out->sounds.push_back(std::move(s));
    }
    return true;
}

void orva_menuSoundsLoad(const char *disc_root)
{
    std::vector<unsigned char> bytes;
    std::string why;
    switch (orva_discReadFile(disc_root, SOUND_FILE, BD_MENU_SOUND_FILE_MAX, &bytes)) {
    case BD_DISC_FILE_MISSING: return;  // a disc without button sounds
    case BD_DISC_FILE_NOT_REGULAR: why = "not a regular file"; break;
    case BD_DISC_FILE_TOO_LARGE: why = "too large for a sound file"; break;
    case BD_DISC_FILE_READ_ERROR: why = "can't read the file"; break;
    case BD_DISC_FILE_OK:
        if (orva_parseMenuSounds(bytes.data(), bytes.size(), &bank, &why)) {
            bank_ready.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    fprintf(stderr, "kinoro: %s/%s: %s: the buttons play no sound\n", disc_root, SOUND_FILE, why.c_str());
}

void orva_menuSoundCue(uint8_t id)
{
    uint32_t was = cue.load(std::memory_order_relaxed);
    while (!cue.compare_exchange_weak(was, ((was >> 8) + 1) << 8 | id, std::memory_order_release,
                                      std::memory_order_relaxed)) {
    }
}

void orva_menuSoundMix(int16_t *samples, size_t frames, int rate, int channels)
{
    if (!bank_ready.load(std::memory_order_acquire) || rate <= 0 || channels <= 0)
        return;
    const uint32_t now = cue.load(std::memory_order_acquire);
    if (now != playing_cue) {
        playing_cue = now;
        played = 0;
    }
    const size_t id = now & 0xff;
    if (id >= bank.sounds.size())
        return;
    const BD_MenuSound &s = bank.sounds[id];
    const uint64_t length = s.samples.size() / size_t(s.channels);
    // The sound at the level of the track, a piece at a time, then added.
    constexpr size_t PIECE = 1024;
    int16_t piece[PIECE];
    const size_t per_piece = std::max<size_t>(1, PIECE / size_t(channels));
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(per_piece, frames - done);
        std::fill(piece, piece + n * size_t(channels), int16_t(0));
        size_t heard = 0;
        for (; heard < n; heard++) {
            // Nearest sample of the 48 kHz sound for a device of another rate.
            const uint64_t at = (played + heard) * BD_MENU_SOUND_RATE / uint64_t(rate);
            if (at >= length)
                break;
            const int16_t *f = &s.samples[size_t(at) * size_t(s.channels)];
            piece[heard * size_t(channels)] = f[0];
            if (channels > 1)
                piece[heard * size_t(channels) + 1] = f[s.channels - 1];
        }
        if (heard == 0)
            return;
        orva_applyVolume(piece, heard * size_t(channels));
        int16_t *to = samples + done * size_t(channels);
        for (size_t k = 0; k < heard * size_t(channels); k++)
            to[k] = int16_t(std::clamp(int(to[k]) + int(piece[k]), -32768, 32767));
        played += heard;
        done += n;
    }
}
