// The real program playing titles in a window on a virtual display, with its
// sound written by SDL's disk audio driver, driven through its console.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <tuple>

#include "display.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "shown_log.h"
#include "testutil.h"

namespace {

const std::string shared_disc = std::string(KINORO_SHARED) + "/fixtures/discs/h264-ac3-pgs";

// The median tone of the loud quarter seconds of the sound: the sound queued
// while requests come is made of pieces from the places of many seeks, each
// begun by a restarted decoder, and a count over the whole stretch would
// count their joins too.
Tone median_tone(const std::vector<uint8_t> &raw, int rate, int channels)
{
    const size_t window = size_t(rate) / 4;
    std::vector<std::vector<double>> hz(static_cast<size_t>(channels));
    for (size_t f = 0; (f + window) * size_t(channels) * 2 <= raw.size(); f += window) {
        const Tone t = analyse_window(raw, rate, channels, f, f + window);
        if (t.amplitude < 1000)
            continue;
        for (size_t c = 0; c < hz.size(); ++c)
            hz[c].push_back(t.hz[c]);
    }
    Tone median;
    for (std::vector<double> &h : hz) {
        std::nth_element(h.begin(), h.begin() + long(h.size() / 2), h.end());
        median.hz.push_back(h.empty() ? 0.0 : h[h.size() / 2]);
    }
    median.seconds = double(hz[0].size() * window) / rate;
    return median;
}

}  // namespace

// The shared disc plays from its first mark with picture and sound, ends the
// clip with "move to next stream" and the console still answers afterwards.
TEST(Playback, SharedDiscPicturesSoundAndEnd)
{
    VirtualDisplay display;
    TempDir tmp;
    std::string sound_file = tmp.path + "/sound.raw";
    const std::string log = tmp.path + "/shown.log";
    PlayerEnv env = window_env(display, sound_file);
    env.push_back({"KINORO_SHOWN_LOG", log});
    Player p({shared_disc}, env);
    ASSERT_TRUE(p.wait_line("a", 20));
    ASSERT_TRUE(p.wait_line("b", 20));

    std::vector<RgbImage> refs;
    for (const RgbImage &f : reference_frames(shared_disc + "/BDMV/STREAM/00000.m2ts", CMP_W, CMP_H))
        refs.push_back(f);
    ASSERT_GT(refs.size(), 250u);

    ASSERT_TRUE(wait_pictures_move(display, 40)) << p.err_text();
    std::string png = tmp.path + "/shot.png";
    auto [index, quality] = best_match(screenshot(display.name, 1200, 675, png), refs);
    EXPECT_GE(quality, 30.0) << "best match picture " << index;

    ASSERT_TRUE(p.wait_line("move to next stream", 30));
    ASSERT_TRUE(p.alive());
    p.send("pause\n");
    EXPECT_TRUE(p.wait_line("INFO: pause"));

    // Sound: 440 Hz left, 880 Hz right, continuous (a lost or shifted block
    // would make a step far larger than a sine of this frequency can make).
    // The clock plays the ring out (up to 10.6 s) after the clip's end;
    // its sound has been written once the device has run on a little past
    // the last picture.
    ASSERT_TRUE(wait_shown_settle(log, 2.0, 90)) << "the pictures never stopped";
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 0.5));
    Tone t = analyse_loud(read_file(sound_file), 48000, 2);
    EXPECT_GT(t.seconds, 5.0);
    EXPECT_NEAR(t.hz[0], 440.0, 5.0);
    EXPECT_NEAR(t.hz[1], 880.0, 10.0);
    EXPECT_LT(t.max_step, 1.5 * sine_step(t.amplitude, 880.0, 48000)) << "amplitude " << t.amplitude;
    // Standard output holds the probe's marks, the answers and the clip's
    // end, and nothing else (no notice of the sound buffer changing under
    // the device's callback, no stray line).
    const std::vector<std::string> expected_out = {"a", "b", "move to next stream", "INFO: pause"};
    EXPECT_EQ(p.lines(), expected_out);

    EXPECT_EQ(sanitizer_report(p.err_text()), "");
    // SIGTERM from outside ends the player as well as quit does.
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait_exit(5.0), 128 + SIGTERM);
}

// Pause stops new pictures once the ring has drained, and the clock halts
// with the sound; playback decodes on from where it paused, the ring fills
// again and the clock starts again with picture and sound; a mark seek plays
// from the mark.
TEST(Playback, PausePlaybackAndMark)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.width = 1280;  // near the window's size, so scaling hides no detail
    spec.height = 720;
    spec.seconds = 40;
    make_title(tmp.path + "/disc", spec, {0.0, 15.0, 30.0});
    const std::string sound_file = tmp.path + "/sound.raw", log = tmp.path + "/shown.log";
    PlayerEnv env = window_env(display, sound_file);
    env.push_back({"KINORO_SHOWN_LOG", log});
    Player p({tmp.path + "/disc"}, env);
    ASSERT_TRUE(p.wait_line("b", 30));
    ASSERT_TRUE(wait_pictures_move(display, 40)) << p.err_text();
    std::vector<RgbImage> refs = reference_frames(encode_clip(spec), CMP_W, CMP_H);
    // One picture's time in the log's 90 kHz ticks.
    const long long period = 90000LL * 1001 / 24000;

    p.send("pause\n");
    ASSERT_TRUE(p.wait_line("INFO: pause"));
    // The ring holds at most 255 pictures (10.6 s at 23.976 Hz) and plays
    // out: the clock stops once it is empty.
    ASSERT_TRUE(wait_shown_settle(log, 1.5, 90)) << "pictures never stopped after pause";
    RgbImage a = screenshot(display.name);
    const size_t halted_at = file_bytes(sound_file), shown_paused = read_shown(log).size();
    // A second of the device's time, in which the clock would have shown
    // some 24 pictures had it not halted.
    ASSERT_TRUE(wait_sound(sound_file, halted_at, 1.0));
    RgbImage b = screenshot(display.name);
    EXPECT_GT(psnr(a, b), 60.0) << "pictures still change while paused";
    EXPECT_EQ(read_shown(log).size(), shown_paused) << "pictures shown while paused";
    auto [paused_index, paused_quality] = best_match(a, refs);
    ASSERT_GE(paused_quality, 30.0);

    const size_t resumed_at = file_bytes(sound_file);
    p.send("playback\n");
    ASSERT_TRUE(p.wait_line("INFO: playback"));
    ASSERT_TRUE(wait_until([&] { return read_shown(log).size() > shown_paused; }, 60))
        << "no pictures after playback";
    // On from the paused place, not from a mark: the first picture after
    // playback is the one after the last before the pause.
    {
        const std::vector<Shown> shown = read_shown(log);
        const long long step = shown[shown_paused].pts - shown[shown_paused - 1].pts;
        EXPECT_GT(step, 0) << "picture " << shown_paused;
        EXPECT_LE(step, 2 * period) << "picture " << shown_paused;
    }
    ASSERT_TRUE(wait_pictures_move(display, 30)) << "no pictures after playback";
    auto [index, quality] = best_match(screenshot(display.name), refs);
    EXPECT_GE(quality, 30.0);
    EXPECT_GT(index, paused_index) << "paused at picture " << paused_index;
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 2.0));
    std::vector<uint8_t> raw = read_file(sound_file);
    ASSERT_GE(raw.size(), resumed_at);
    // Halted: silence (or nothing) on the device.
    Tone quiet =
        analyse_loud(std::vector<uint8_t>(raw.begin() + long(halted_at), raw.begin() + long(resumed_at)), 48000, 2);
    EXPECT_EQ(quiet.seconds, 0.0) << "sound while halted";
    // Started again: the tones.
    Tone t = analyse_loud(std::vector<uint8_t>(raw.begin() + long(resumed_at), raw.end()), 48000, 2);
    EXPECT_GT(t.seconds, 1.0) << "no sound after playback";
    EXPECT_NEAR(t.hz[0], 440.0, 5.0);
    EXPECT_NEAR(t.hz[1], 880.0, 10.0);

    // The ring's pictures from before the seek play out first (10.6 s),
    // then the mark's: in the log, whose stamps otherwise step by one
    // picture (dropped ones are logged too), a jump to the mark. Forward
    // as a rule; back when a slow machine took long enough before the seek
    // for the ring's pictures to have reached the mark already.
    const size_t shown_before_seek = read_shown(log).size();
    p.send("mark 2\n");
    ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$"));
    const int mark2 = static_cast<int>(30.0 * 24000 / 1001) - 2;
    const long long first_pts = read_shown(log).at(0).pts;
    size_t jump = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<Shown> shown = read_shown(log);
            for (size_t k = std::max<size_t>(shown_before_seek, 1); k < shown.size() && !jump; k++)
                if (const long long step = shown[k].pts - shown[k - 1].pts; step <= 0 || step > 2 * period)
                    jump = k;
            return jump != 0;
        },
        90))
        << "the pictures never jumped after mark 2";
    const std::vector<Shown> shown = read_shown(log);
    EXPECT_GE(shown[jump].pts - first_pts, (mark2 - 24) * period) << "not playing from mark 2";
    EXPECT_LE(shown[jump].pts - first_pts, 30 * 90000 + 2 * period) << "past mark 2";
    // The screen, once the log has passed the jump, shows pictures from the mark on.
    std::tie(index, quality) = best_match(screenshot(display.name), refs);
    EXPECT_GE(quality, 30.0);
    EXPECT_GE(index, mark2 - 24) << "not playing from mark 2";
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// A title with no decoder on the video PID: the playback thread says so with
// an event line, and standard output otherwise holds exactly one answer per
// command; in both modes.
class NothingToPlay : public ::testing::TestWithParam<bool> {};

TEST_P(NothingToPlay, IsAnEventBesideTheAnswers)
{
    TempDir tmp;
    ClipSpec spec;
    spec.video = "";
    spec.seconds = 2;
    make_title(tmp.path + "/disc", spec, {0.0});
    std::vector<std::string> args = {tmp.path + "/disc"};
    if (GetParam())
        args.insert(args.begin(), "--extended");
    Player p(args);
    ASSERT_TRUE(p.send("pause\nplayback\nstop\n"));
    ASSERT_TRUE(p.wait_line("INFO: stop", 20)) << p.err_text();
    const std::string event = "EVENT: no video decoder for PID 0x1011: nothing to play";
    std::vector<std::string> answers, events;
    wait_until(
        [&] {
            answers.clear();
            events.clear();
            for (const std::string &line : p.lines()) {
                if (line.rfind("INFO: ", 0) == 0 || line.rfind("ERROR: ", 0) == 0)
                    answers.push_back(line);
                if (line.rfind("EVENT: ", 0) == 0)
                    events.push_back(line);
            }
            return !events.empty();
        },
        30);
    EXPECT_EQ(events, std::vector<std::string>{event}) << p.err_text();
    EXPECT_EQ(answers, (std::vector<std::string>{"INFO: pause", "INFO: playback", "INFO: stop"}));
    EXPECT_TRUE(p.alive());
}

INSTANTIATE_TEST_SUITE_P(Modes, NothingToPlay, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Extended" : "Default"; });

// Titles without sound play at the frame rates of the table.
class NoAudio : public ::testing::TestWithParam<const char *> {};

TEST_P(NoAudio, PicturesAdvance)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.fps = GetParam();
    spec.audio = {};
    spec.seconds = 14;
    make_title(tmp.path + "/disc", spec, {0.0});
    Player p({tmp.path + "/disc"}, window_env(display, ""));
    ASSERT_TRUE(p.wait_line("b", 30));
    EXPECT_TRUE(wait_pictures_move(display, 40)) << p.err_text();
    EXPECT_TRUE(p.wait_line("move to next stream", 30));
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

INSTANTIATE_TEST_SUITE_P(Rates, NoAudio, ::testing::Values("24000/1001", "25", "60000/1001"));

// A switch to the second AC-3 track is heard once the sound queued before it
// has played (up to a ring's worth): its tones are 110 Hz higher.
TEST(Playback, AudioTrackSwitch)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 40;
    spec.audio = {"ac3", "ac3"};
    make_title(tmp.path + "/disc", spec, {0.0});
    std::string sound_file = tmp.path + "/sound.raw";
    Player p({tmp.path + "/disc"}, window_env(display, sound_file));
    ASSERT_TRUE(p.wait_line("b", 30));
    ASSERT_TRUE(wait_pictures_move(display, 40)) << p.err_text();
    p.send("audio 4353\n");
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353"));
    // The last second the device has played.
    const auto last_second = [&] {
        const std::vector<uint8_t> raw = read_file(sound_file);
        const size_t frames = raw.size() / 4;
        return frames < 48000 ? Tone{} : analyse_window(raw, 48000, 2, frames - 48000, frames);
    };
    const auto new_tones = [](const Tone &t) {
        return !t.hz.empty() && std::abs(t.hz[0] - 550.0) < 6.0 && std::abs(t.hz[1] - 990.0) < 10.0;
    };
    Tone t;
    EXPECT_TRUE(wait_until([&] { return new_tones(t = last_second()); }, 90, 0.25))
        << "last heard " << (t.hz.empty() ? 0.0 : t.hz[0]) << " Hz";
    // And the track stays switched.
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.0));
    t = last_second();
    ASSERT_EQ(t.hz.size(), 2u);
    EXPECT_NEAR(t.hz[0], 550.0, 6.0);
    EXPECT_NEAR(t.hz[1], 990.0, 10.0);
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// Every request while the shared disc plays, for 10 s, in both modes: each is
// answered, the player stays alive, and (in the ThreadSanitizer build) no
// race is reported. Then the title plays on (the last request, stop, plays it
// from its first mark): the window shows the disc's moving pictures and the
// device plays its tones.
class RequestsWhilePlaying : public ::testing::TestWithParam<bool> {};

TEST_P(RequestsWhilePlaying, AllAnswered)
{
    VirtualDisplay display;
    TempDir tmp;
    const std::string sound_file = tmp.path + "/sound.raw";
    std::vector<std::string> args = {shared_disc};
    // The screen is compared with the disc's pictures: no display over them.
    if (GetParam())
        args.insert(args.begin(), {"--extended", "--no-osd"});
    Player p(args, window_env(display, sound_file));
    // Extended mode prints no start-up marks: it has started once pictures move.
    ASSERT_TRUE(GetParam() ? wait_pictures_move(display, 40) : p.wait_line("b", 30));
    const std::pair<const char *, const char *> requests[] = {
        {"pause", "INFO: pause"},
        {"playback", "INFO: playback"},
        {"mark 1", "INFO: seek to 27180000"},
        {"audio 4352", "INFO: audio track changed to 4352"},
        {"subtitle 65535", "INFO: subtitle track changed to 65535"},
        {"subtitle 4608", "INFO: subtitle track changed to 4608"},
        {"video 4113", "INFO: video track changed to 4113"},
        {"time 27090000", "INFO: seek to 27090000"},
        {"stop", "INFO: stop"},
    };
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(10); round++) {
        for (auto [command, answer] : requests) {
            p.send(std::string(command) + "\n");
            ASSERT_TRUE(p.wait_line(answer)) << command;
        }
        sleep_s(0.5);  // paces the rounds: the title plays a little between them
    }
    EXPECT_TRUE(p.alive());

    const size_t requests_done = read_file(sound_file).size();
    ASSERT_TRUE(wait_pictures_move(display, 40)) << "no pictures after the requests" << p.err_text();
    std::vector<RgbImage> refs = reference_frames(shared_disc + "/BDMV/STREAM/00000.m2ts", CMP_W, CMP_H);
    auto [index, quality] = best_match(screenshot(display.name), refs);
    EXPECT_GE(quality, 30.0) << "best match picture " << index;
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 2.0));
    std::vector<uint8_t> raw = read_file(sound_file);
    ASSERT_GE(raw.size(), requests_done);
    Tone t = median_tone(std::vector<uint8_t>(raw.begin() + long(requests_done), raw.end()), 48000, 2);
    EXPECT_GT(t.seconds, 1.0) << "no sound after the requests";
    EXPECT_NEAR(t.hz[0], 440.0, 5.0);
    EXPECT_NEAR(t.hz[1], 880.0, 10.0);
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, RequestsWhilePlaying, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Extended" : "Default";
                         });
