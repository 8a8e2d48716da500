// Extended mode switching between audio tracks of different formats: the
// device stays open at the first track's rate and channels, and the second
// track is converted to them, heard at its own tones without a jump.
#include <gtest/gtest.h>

#include "display.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "testutil.h"

// From stereo AC-3 at 48 kHz to 24-bit LPCM 5.1 at 96 kHz: resampled to
// 48 kHz and mixed to stereo. The switch is heard once the sound queued
// before it has played (about a ring's worth, 10.6 s).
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
    p.send("audio 4353\n");
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353"));
    sleep_s(spec.seconds + 1.0);

    const std::vector<uint8_t> raw = read_file(sound_file);
    const auto [first, last] = loud_stretch(raw, 48000, 2);
    ASSERT_GT(last - first, size_t(12 * 48000)) << "the sound broke off";
    const struct {
        size_t from, to;
        double left, right;
    } parts[] = {{first, first + 3 * 48000, 440, 880}, {last - 3 * 48000, last, 550, 990}};
    for (const auto &part : parts) {
        const Tone t = analyse_window(raw, 48000, 2, part.from, part.to);
        EXPECT_NEAR(t.hz[0], part.left, 6.0);
        EXPECT_NEAR(t.hz[1], part.right, 10.0);
        EXPECT_LT(t.max_step, 1.5 * sine_step(t.amplitude, part.right, 48000)) << "amplitude " << t.amplitude;
    }
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}
