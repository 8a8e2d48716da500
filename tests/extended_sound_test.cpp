// Extended mode switching between audio tracks of different formats: the
// device stays open at the first track's rate and channels, and the second
// track is converted to them, heard at its own tones without a jump; more
// channels mixed to stereo at their own level, limited rather than clipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "demo_disc.h"
#include "display.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "testutil.h"

namespace {


// The title time of a status answer in seconds; -1 without one.
double status_seconds(const std::string &status)
{
    std::smatch m;
    if (!std::regex_search(status, m, std::regex(" ([0-9]+):([0-9]{2}):([0-9]{2}\\.[0-9]+) video ")))
        return -1;
    return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
}

}  // namespace

// From stereo AC-3 at 48 kHz to 24-bit LPCM 5.1 at 96 kHz: resampled to
// 48 kHz and mixed to stereo. The switch is heard at once, from the picture
// on screen on.
TEST(ExtendedSound, SwitchToAnotherFormat)
{
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 16;
    spec.audio = {"ac3", "pcm_bluray"};
    spec.audio_formats = {AudioFormat{}, AudioFormat{96000, 6, "s32", {550, 990, 0, 0, 550, 990}}};
    make_title(tmp.path + "/disc", spec, {0.0});

    VirtualDisplay display;
    const std::string sound_file = tmp.path + "/sound.raw";
    Player p({"--extended", tmp.path + "/disc"}, window_env(display, sound_file));
    ASSERT_TRUE(wait_pictures_move(display, 60)) << p.err_text();
    // The first track is heard first, for two seconds of the device's time.
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 2.0));
    p.send("audio 4353\n");
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353"));
    // The title's end, and the ring's pictures and their sound played out.
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60 + 4 * spec.seconds)) << p.err_text();
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 2.0));

    // The sound in quarter seconds: each loud one holds the first track's
    // tones or the second's, the first ones before the second ones. A halt
    // of the frame clock (a slow machine) drops what was queued and shifts
    // the switch earlier, and a quarter that holds the switch, a halt or
    // its end fits neither, so only the order is asked for, with a few
    // quarters that fit neither.
    const std::vector<uint8_t> raw = read_file(sound_file);
    const size_t quarter = 48000 / 4, frames = raw.size() / 4;
    std::string order;  // 'a' first track, 'b' second, '?' neither
    for (size_t at = 0; at + quarter <= frames; at += quarter) {
        const Tone t = analyse_window(raw, 48000, 2, at, at + quarter);
        if (t.amplitude < 1000)
            continue;
        auto near = [&](double left, double right) {
            return std::abs(t.hz[0] - left) < 8 && std::abs(t.hz[1] - right) < 12 &&
                   t.max_step < 1.5 * sine_step(t.amplitude, right, 48000);
        };
        order += near(440, 880) ? 'a' : near(550, 990) ? 'b' : '?';
    }
    const size_t first_b = order.find('b'), last_a = order.rfind('a');
    ASSERT_NE(first_b, std::string::npos) << order;
    ASSERT_NE(last_a, std::string::npos) << order;
    EXPECT_LT(last_a, first_b) << order;
    EXPECT_GE(std::count(order.begin(), order.end(), 'a'), 4) << order;  // 1 s of the first track
    EXPECT_GE(std::count(order.begin(), order.end(), 'b'), 8) << order;  // 2 s of the second track
    EXPECT_LE(std::count(order.begin(), order.end(), '?'), 4) << order;
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// The stereo mix of 5.1 LPCM: the centre at -3 dB of a front channel of the
// same level, and a mix of every channel at 3/4 of full scale limited to
// full scale rather than cut off flat.
TEST(ExtendedSound, StereoMixLevels)
{
    const double tone_level = 32767.0 / 8;  // the test tones' amplitude
    const struct {
        const char *name;
        AudioFormat format;
        double low, high;  // the left channel's amplitude, in tone levels
    } cases[] = {
        {"stereo", {48000, 2, "s16", {660, 660}}, 0.97, 1.03},
        {"centre", {48000, 6, "s16", {0, 0, 660, 0, 0, 0}}, 0.69, 0.73},
        {"everything loud", {48000, 6, "s16", {660, 660, 660, 660, 660, 660}, 6.0}, 7.3, 8.01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        ClipSpec spec;
        spec.seconds = 4;
        spec.audio = {"pcm_bluray"};
        spec.audio_formats = {c.format};
        make_title(tmp.path + "/disc", spec, {0.0});
        VirtualDisplay display;
        const std::string sound_file = tmp.path + "/sound.raw";
        Player p({"--extended", tmp.path + "/disc"}, window_env(display, sound_file));
        ASSERT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
        // The ring's pictures and their sound played out.
        ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 2.0));
        p.send("quit\n");
        p.wait_exit(5);

        const std::vector<uint8_t> raw = read_file(sound_file);
        const auto [first, last] = loud_stretch(raw, 48000, 2);
        ASSERT_GT(last, first);
        const Tone t = analyse_window(raw, 48000, 2, first, last);
        EXPECT_GT(t.amplitude / tone_level, c.low);
        EXPECT_LT(t.amplitude / tone_level, c.high);
        EXPECT_NEAR(t.hz.at(0), 660.0, 5.0);
        // Cut off at full scale, a sine stays there for several samples.
        const auto *s = reinterpret_cast<const int16_t *>(raw.data());
        int flat = 0;
        for (size_t f = first + 2; f < last; f++)
            flat += std::abs(s[2 * f]) >= 32766 && std::abs(s[2 * f - 2]) >= 32766 && std::abs(s[2 * f - 4]) >= 32766;
        EXPECT_EQ(flat, 0);
    }
}

// A title started without sound and switched to a track: status names the
// track only once it is heard, and the old one when the sound device cannot
// be opened for it.
TEST(ExtendedSound, StatusNamesTheTrackHeard)
{
    TempDir tmp;
    make_demo_disc(tmp.path + "/disc");
    const struct {
        const char *name;
        std::string sound_file;
        const char *heard;
    } cases[] = {
        {"device opens", tmp.path + "/sound.raw", "0x1100"},
        {"device cannot open", tmp.path + "/no such folder/sound.raw", "off"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool never_heard = std::string(c.heard) == "off";
        Player p({"--extended", "--audio", "off", tmp.path + "/disc"},
                 {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", c.sound_file}});
        ASSERT_TRUE(p.send("audio 0x1100\n"));
        ASSERT_TRUE(p.wait_regex("^INFO: audio", 60)) << p.err_text();
        // The walker serves the change before its next packet; status follows.
        // A failed opening is watched over a second of the title played on:
        // status never names the track.
        std::string last;
        double first_time = -1;
        const bool named = wait_until(
            [&] {
                if (!p.send("status\n"))
                    return true;
                last = p.next_line(5, "^INFO: status").value_or("");
                if (!never_heard)
                    return last.find(std::string(" audio ") + c.heard + " ") != std::string::npos;
                EXPECT_EQ(last.find(" audio 0x1100 "), std::string::npos) << last;
                const double t = status_seconds(last);
                if (first_time < 0)
                    first_time = t;
                return first_time >= 0 && t >= first_time + 1.0;
            },
            60, 0.1);
        EXPECT_TRUE(named) << last;
        EXPECT_NE(last.find(std::string(" audio ") + c.heard + " "), std::string::npos) << last;
        // A failed opening leaves the title playing without sound.
        ASSERT_TRUE(p.send("status\n"));
        EXPECT_TRUE(p.wait_regex("^INFO: status (playing|seeking)", 5));
    }
}

// Subtitle switches change only the subtitle stream: the sound goes on
// without a hole (a switch that decoded the place again left 50-75 ms of
// silence each time).
TEST(ExtendedSound, SubtitleSwitchesLeaveTheSoundWhole)
{
    TempDir tmp;
    make_demo_disc(tmp.path + "/disc");
    const std::string sound_file = tmp.path + "/sound.raw";
    Player p({"--extended", tmp.path + "/disc"}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound_file}});
    // The sound plays from the first picture on: a second of it first.
    const auto heard = [&] {
        if (file_bytes(sound_file) == 0)
            return false;
        const std::vector<uint8_t> raw = read_file(sound_file);
        for (size_t at = 0; at + 1 < raw.size(); at += 2)
            if (std::abs(int16_t(raw[at] | raw[at + 1] << 8)) >= 1000)
                return true;
        return false;
    };
    ASSERT_TRUE(wait_until(heard, 60, 0.1)) << p.err_text();
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.0));
    constexpr int SWITCHES = 8;
    for (int k = 0; k < SWITCHES; k++) {
        ASSERT_TRUE(p.send(k % 2 ? "subtitle 0x1200\n" : "subtitle 65535\n"));
        ASSERT_TRUE(p.wait_regex("^INFO: subtitle track changed", 5));
        ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 0.4));
    }
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.0));
    ASSERT_TRUE(p.send("quit\n"));
    EXPECT_EQ(p.wait_exit(10), 0);

    // Between the first and the last loud sample, the longest run of quiet
    // left-channel samples: a 440 Hz tone passes zero in a sample or two.
    const std::vector<uint8_t> raw = read_file(sound_file);
    const size_t frames = raw.size() / 4;
    auto left = [&](size_t f) { return int16_t(raw[4 * f] | raw[4 * f + 1] << 8); };
    size_t first = 0, last = frames;
    while (first < frames && std::abs(left(first)) < 1000)
        first++;
    while (last > first && std::abs(left(last - 1)) < 1000)
        last--;
    ASSERT_GT(last - first, size_t(48000 * (SWITCHES * 0.4 + 1.0))) << "too little sound";
    size_t run = 0, longest = 0;
    for (size_t f = first; f < last; f++) {
        run = std::abs(left(f)) < 300 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, size_t(48000 * 0.005)) << "a hole of " << longest * 1000.0 / 48000 << " ms";
}
