// Button sounds: the disc's sound file (BDMV/AUXDATA/sound.bdmv) read into
// plain records, and the sound a button calls for mixed into each block the
// sound device takes.
//
// Threads: the table is loaded once by the main thread before the walker
// starts; a cue comes from whichever thread acts on the menu; the mix runs
// on the device's callback thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One sound: 16-bit samples at 48 kHz, channels (1 or 2) interleaved.
struct BD_MenuSound {
    int channels = 1;
    std::vector<int16_t> samples;
};
struct BD_MenuSounds {
    std::vector<BD_MenuSound> sounds;  // by the id buttons name
};

constexpr int BD_MENU_SOUND_RATE = 48000;
// Larger than any disc's sound file (its sounds must fit a player's small buffer).
constexpr size_t BD_MENU_SOUND_FILE_MAX = size_t(16) << 20;

// Reads the bytes of a sound file; false, with the reason, when any
// header, table entry or sound lies past the end or has a form not played
// here (only 48 kHz 16-bit mono or stereo is).
bool orva_parseMenuSounds(const uint8_t *data, size_t size, BD_MenuSounds *out, std::string *why);

// Main thread, before the walker starts: loads disc_root's sound file when
// the disc has one (a damaged one is named on standard error, and buttons
// stay silent).
void orva_menuSoundsLoad(const char *disc_root);
// Any thread acting on the menu: sound id plays from its start, replacing
// the one playing; an id the table lacks (0xff among them) plays nothing.
void orva_menuSoundCue(uint8_t id);
// Device callback: adds the sound playing to frames frames of the block
// (signed 16-bit, channels interleaved, rate Hz) at the sound level,
// saturating, and moves it on.
void orva_menuSoundMix(int16_t *samples, size_t frames, int rate, int channels);
