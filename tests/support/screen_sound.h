// Checks of what a playing program shows and sounds: the environment that
// gives it a window on a virtual display and a sound file from SDL's disk
// driver, picture matching against the clip's own pictures, and tone analysis
// of the sound file (16-bit samples, any number of channels).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "display.h"
#include "player.h"

// The window on display; sound written to sound_file (none when empty).
PlayerEnv window_env(const VirtualDisplay &display, const std::string &sound_file);

void sleep_s(double s);

// Waits until the sound file of SDL's disk driver holds `seconds` of the
// device's sound (16-bit samples, rate frames a second of channels) beyond
// `from` bytes. The driver writes in the device's own time, silence
// included while nothing plays, so this is time as the player's sound
// device counts it, however busy the machine is.
bool wait_sound(const std::string &sound_file, uintmax_t from, double seconds, int rate = 48000, int channels = 2);

// Pictures are compared as small copies: 300 x 169 keeps every detail the
// test pictures have.
constexpr int CMP_W = 300, CMP_H = 169;

// Index and PSNR of the reference picture (CMP_W x CMP_H) closest to shot,
// compared above the bottom band where subtitles are drawn.
std::pair<int, double> best_match(const RgbImage &shot, const std::vector<RgbImage> &refs);

// Waits until the window shows moving pictures (two screenshots a little
// apart differ and neither is black); false after timeout seconds.
bool wait_pictures_move(const VirtualDisplay &display, double timeout);

struct Tone {
    std::vector<double> hz;  // per channel, from zero crossings
    double max_step = 0;     // largest step between neighbouring samples
    double amplitude = 0;    // peak
    double seconds = 0;
};

// Tone of sample frames first .. last - 1 of raw (interleaved 16-bit
// little-endian samples of `channels` channels).
Tone analyse_window(const std::vector<uint8_t> &raw, int rate, int channels, size_t first, size_t last);

// The longest loud stretch of the sound (channel 0 over 1000), in sample
// frames [first, last), less 1/20 s at either end: sound before the first
// halt and after the end is cut off by the halts. Empty when no stretch of
// 0.2 s is loud.
std::pair<size_t, size_t> loud_stretch(const std::vector<uint8_t> &raw, int rate, int channels);

// The tone over the loud stretch; seconds is 0 when there is none.
Tone analyse_loud(const std::vector<uint8_t> &raw, int rate, int channels);

// The largest step a sine of this peak and frequency makes between samples.
double sine_step(double amplitude, double hz, int rate);

// The peak of the hz Hz part of channel ch over sample frames first .. last - 1
// (a single-frequency Fourier sum: other tones a few hundred hertz away add little).
double tone_level(const std::vector<uint8_t> &raw, int rate, int channels, int ch, size_t first, size_t last,
                  double hz);
