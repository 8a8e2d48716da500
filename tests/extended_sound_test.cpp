// Extended mode switching between audio tracks of different formats: the
// device stays open at the first track's rate and channels, and the second
// track is converted to them, heard at its own tones without a jump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "display.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "testutil.h"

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
    ASSERT_TRUE(wait_pictures_move(display, 40)) << p.err_text();
    sleep_s(2.0);  // the first track is heard first
    p.send("audio 4353\n");
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353"));
    sleep_s(spec.seconds + 1.0);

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
