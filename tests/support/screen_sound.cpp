/*
 * Measures what a test sees and hears. Screenshots are scored by PSNR against reference pictures
 * or each other, while the tone analysis reads raw sound through sample_at, so the frame ranges
 * given to it must lie inside raw. analyse_loud passes the range found by loud_stretch on to
 * analyse_window; tone_level takes its range from the caller.
 */
#include "screen_sound.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "testutil.h"

PlayerEnv window_env(const VirtualDisplay &display, const std::string &sound_file)
{
    return {{"DISPLAY", display.name},
            {"SDL_VIDEODRIVER", "x11"},
            {"SDL_AUDIODRIVER", sound_file.empty() ? "dummy" : "disk"},
            {"SDL_DISKAUDIOFILE", sound_file}};
}

void sleep_s(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

bool wait_sound(const std::string &sound_file, uintmax_t from, double seconds, int rate, int channels)
{
    // Cut to whole frames before the bytes are counted: 0.5 s of 48000 Hz stereo is 24000 frames,
    // so 96000 bytes beyond from.
    const uintmax_t want = from + uintmax_t(seconds * rate) * 2 * uintmax_t(channels);
    return wait_until([&] { return file_bytes(sound_file) >= want; }, 60 + 4 * seconds, 0.01);
}

std::pair<int, double> best_match(const RgbImage &shot, const std::vector<RgbImage> &refs)
{
    RgbImage small = scaled(shot, CMP_W, CMP_H);
    // Index -1 stays when refs is empty or no score exceeds 0; on a tie the earlier picture wins.
    std::pair<int, double> best{-1, 0.0};
    for (size_t i = 0; i < refs.size(); i++) {
        double q = psnr(small, refs[i], CMP_H * 3 / 4);
        if (q > best.second)
            best = {static_cast<int>(i), q};
    }
    return best;
}

bool wait_pictures_move(const VirtualDisplay &display, double timeout)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    RgbImage last = screenshot(display.name);
    while (std::chrono::steady_clock::now() < end) {
        sleep_s(0.3);
        RgbImage now = screenshot(display.name);
        bool lit = false;
        for (size_t i = 0; i < now.rgb.size() && !lit; i += 997)
            lit = now.rgb[i] > 32;
        if (lit && !last.rgb.empty() && psnr(last, now) < 60.0)
            return true;
        last = now;
    }
    return false;
}

static int16_t sample_at(const std::vector<uint8_t> &raw, int channels, size_t frame, int ch)
{
    const size_t at = (frame * size_t(channels) + size_t(ch)) * 2;
    // Low byte first, and the cast restores the sign: hex bytes 18 FC make 0xFC18, which is -1000.
    return static_cast<int16_t>(raw[at] | raw[at + 1] << 8);
}

Tone analyse_window(const std::vector<uint8_t> &raw, int rate, int channels, size_t first, size_t last)
{
    Tone t;
    t.seconds = static_cast<double>(last - first) / rate;
    for (int ch = 0; ch < channels; ch++) {
        int crossings = 0;
        for (size_t f = first + 1; f < last; f++) {
            int16_t a = sample_at(raw, channels, f - 1, ch), b = sample_at(raw, channels, f, ch);
            if ((a < 0) != (b < 0))
                crossings++;
            t.max_step = std::max(t.max_step, std::abs(static_cast<double>(b) - a));
            t.amplitude = std::max(t.amplitude, std::abs(static_cast<double>(b)));
        }
        // A sine crosses zero twice a period, so 880 crossings in one second give 440 Hz. An empty
        // range would divide by zero here.
        t.hz.push_back(crossings / 2.0 / t.seconds);
    }
    return t;
}

std::pair<size_t, size_t> loud_stretch(const std::vector<uint8_t> &raw, int rate, int channels)
{
    const size_t frames = raw.size() / (2 * size_t(channels));
    const size_t block = 512;
    size_t run_start = 0, best_start = 0, best_len = 0;
    for (size_t b = 0; b * block + block <= frames; b++) {
        int loudest = 0;
        for (size_t f = b * block; f < (b + 1) * block; f++)
            loudest = std::max(loudest, std::abs(static_cast<int>(sample_at(raw, channels, f, 0))));
        // A quiet block moves the start past itself. At 48000 Hz a block spans over four periods
        // of 440 Hz, so such a tone's own zero crossings do not make it quiet.
        if (loudest < 1000)
            run_start = b + 1;
        else if (b + 1 - run_start > best_len)
            best_len = b + 1 - run_start, best_start = run_start;
    }
    const size_t trim = size_t(rate) / 20;
    // At 48000 Hz the trim is 2400 frames: 19 blocks (9728 frames) pass and keep 4928, 18 blocks
    // do not.
    if (best_len * block < 4 * trim)
        return {0, 0};
    return {best_start * block + trim, (best_start + best_len) * block - trim};
}

Tone analyse_loud(const std::vector<uint8_t> &raw, int rate, int channels)
{
    const auto [first, last] = loud_stretch(raw, rate, channels);
    if (first == last) {
        // One 0 per channel, so that hz can still be indexed by channel.
        Tone none;
        none.hz.assign(size_t(channels), 0.0);
        return none;
    }
    return analyse_window(raw, rate, channels, first, last);
}

double sine_step(double amplitude, double hz, int rate)
{
    return amplitude * 2 * M_PI * hz / rate;
}

double tone_level(const std::vector<uint8_t> &raw, int rate, int channels, int ch, size_t first, size_t last,
                  double hz)
{
    double re = 0, im = 0;
    for (size_t f = first; f < last; f++) {
        const double phase = 2 * M_PI * hz * double(f - first) / rate;
        re += sample_at(raw, channels, f, ch) * std::cos(phase);
        im += sample_at(raw, channels, f, ch) * std::sin(phase);
    }
    // Over whole periods a sine of peak A sums to A times half the frame count, hence the factor
    // 2; hypot makes the starting phase irrelevant.
    return last > first ? 2 * std::hypot(re, im) / double(last - first) : 0;
}
