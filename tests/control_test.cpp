// Control that answers at once (--extended): the real program in a window on
// a virtual display, its sound written by SDL's disk audio driver, watched
// through the X server while it is driven through its console.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "display.h"
#include "media.h"
#include "mpls_writer.h"
#include "player.h"
#include "screen_sound.h"
#include "shown_log.h"
#include "testutil.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string shared_disc = std::string(KINORO_SHARED) + "/fixtures/discs/h264-ac3-pgs";
constexpr int SOUND_RATE = 48000;
constexpr int FRAME_BYTES = 4;  // 16-bit stereo

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Reads the window's pixels straight from the X server: a few milliseconds
// for the whole window, far less for a point, so changes are seen as they
// happen (a screenshot through xwd takes a tenth of a second).
struct ScreenProbe {
    Display *x = nullptr;
    explicit ScreenProbe(const std::string &name) : x(XOpenDisplay(name.c_str())) {}
    ~ScreenProbe()
    {
        if (x)
            XCloseDisplay(x);
    }
    // Hash of a w x h area at (left, top); 0 when it cannot be read.
    size_t hash(int left = 0, int top = 0, int w = 1200, int h = 675)
    {
        XImage *img = XGetImage(x, DefaultRootWindow(x), left, top, w, h, AllPlanes, ZPixmap);
        if (!img)
            return 0;
        size_t n = static_cast<size_t>(img->bytes_per_line) * h;
        size_t value = std::hash<std::string_view>()(std::string_view(img->data, n));
        XDestroyImage(img);
        return value;
    }
    // Brightness (0..255) of the green channel of one pixel.
    int green(int px, int py)
    {
        XImage *img = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
        if (!img)
            return -1;
        int g = static_cast<int>((XGetPixel(img, 0, 0) >> 8) & 0xff);
        XDestroyImage(img);
        return g;
    }
};


// PSNR of two images of the same size over their bottom quarter, where the
// subtitles are.
double band_psnr(const RgbImage &a, const RgbImage &b)
{
    const size_t from = static_cast<size_t>(a.height * 3 / 4) * a.width * 3;
    if (a.rgb.size() != b.rgb.size() || a.rgb.size() <= from)
        return 0.0;
    double sum = 0;
    for (size_t i = from; i < a.rgb.size(); i++) {
        const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.rgb.size() - from);
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Waits until the window shows moving pictures; false after timeout seconds.
bool wait_moving(ScreenProbe &probe, double timeout)
{
    auto start = Clock::now();
    size_t last = probe.hash();
    int changes = 0;
    while (seconds_since(start) < timeout) {
        sleep_s(0.05);
        size_t now = probe.hash();
        if (now != last && ++changes >= 3)
            return true;
        last = now;
    }
    return false;
}

// Sound frames the disk driver has written so far.
long sound_frames(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size / FRAME_BYTES) : 0;
}

// The window on display, its sound written to sound_file and every picture
// the clock shows logged to log.
PlayerEnv logged_env(const VirtualDisplay &display, const std::string &sound_file, const std::string &log)
{
    PlayerEnv env = window_env(display, sound_file);
    env.push_back({"KINORO_SHOWN_LOG", log});
    return env;
}

// Waits until the log holds more than n pictures.
bool wait_shown_count(const std::string &log, size_t n, double timeout = 60)
{
    return wait_until([&] { return read_shown(log).size() > n; }, timeout, 0.01);
}

int16_t left_sample(const std::vector<uint8_t> &raw, size_t frame)
{
    return static_cast<int16_t>(raw[frame * FRAME_BYTES] | raw[frame * FRAME_BYTES + 1] << 8);
}

// Largest left-channel sample magnitude over frames [first, last).
int loudest(const std::vector<uint8_t> &raw, size_t first, size_t last)
{
    int peak = 0;
    for (size_t f = first; f < last && f < raw.size() / FRAME_BYTES; f++)
        peak = std::max(peak, std::abs(static_cast<int>(left_sample(raw, f))));
    return peak;
}

// The shared disc's 12 s clip four times over (so that the decoding does not
// reach the end while the test watches), with its PG subtitles and a second,
// silent, audio track, so an audio switch is heard as the tone going away.
void make_two_track_disc(const std::string &root)
{
    const std::string clip = root + "-clip.m2ts";
    ASSERT_EQ(run_command("ffmpeg -hide_banner -loglevel error -nostdin -y -stream_loop 3 -i '" + shared_disc +
                          "/BDMV/STREAM/00000.m2ts' -map 0:v -map 0:a -map 0:a -map 0:s -c copy -c:a:1 ac3 "
                          "-filter:a:1 volume=0 -f mpegts -mpegts_m2ts_mode 1 -streamid 0:0x1011 "
                          "-streamid 1:0x1100 -streamid 2:0x1101 -streamid 3:0x1200 '" + clip + "'"),
              0);
    ClipSpec spec;
    spec.audio = {"ac3", "ac3"};
    spec.width = 1920;
    spec.height = 1080;
    make_disc(root, mpls_write(title_playlist(spec, clip, {0.0})));
    std::filesystem::copy_file(clip, root + "/BDMV/STREAM/00000.m2ts");
}

}  // namespace

// A seek to a mark shows the mark's picture at once, forwards and backwards,
// not after the ring has played out: from a still picture, the first picture
// the clock shows after the command is the mark's, and the window shows it.
TEST(ExtendedControl, SeekLandsAtOnce)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.seconds = 40;
    make_title(tmp.path + "/disc", spec, {0.0, 15.0, 30.0});
    const std::string clip = encode_clip(spec), log = tmp.path + "/shown.log";
    std::vector<RgbImage> refs = reference_frames(clip, CMP_W, CMP_H);
    Player p({"--extended", "--no-osd", tmp.path + "/disc"}, logged_env(display, tmp.path + "/sound.raw", log));
    ASSERT_TRUE(wait_shown_count(log, 24)) << p.err_text();

    const double fps = 24000.0 / 1001.0;
    const long long start = std::llround(clip_start_seconds(clip) * 90000);
    const auto index_of = [&](long long pts) { return static_cast<int>(std::lround((pts - start) * fps / 90000)); };
    for (int mark : {2, 1}) {
        SCOPED_TRACE("mark " + std::to_string(mark));
        const int target = static_cast<int>(std::lround((mark == 2 ? 30.0 : 15.0) * fps));
        p.send("pause\n");
        ASSERT_TRUE(p.wait_line("INFO: pause"));
        ASSERT_TRUE(wait_shown_settle(log, 1.0, 60)) << "pictures went on after pause";
        const size_t before = read_shown(log).size();
        p.send("mark " + std::to_string(mark) + "\n");
        ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$"));
        ASSERT_TRUE(wait_shown_count(log, before)) << "the seek's picture was never shown";
        // The seek keeps the pause: its picture stays.
        ASSERT_TRUE(wait_shown_settle(log, 1.0, 60));
        const std::vector<Shown> shown = read_shown(log);
        const int first = index_of(shown[before].pts), last = index_of(shown.back().pts);
        auto [index, q] = best_match(screenshot(display.name), refs);
        printf("mark %d: target picture %d; shown after the command: %zu, first %d, last %d; on screen %d (%.1f dB)\n",
               mark, target, shown.size() - before, first, last, index, q);
        // None of the pictures the ring held before the seek comes first.
        EXPECT_GE(first, target - 2);
        EXPECT_LE(first, target + 2);
        EXPECT_LE(last, target + 2);
        EXPECT_GE(q, 30.0);
        EXPECT_NEAR(index, last, 1) << "the window does not show the seek's picture";
    }
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// Pause freezes the picture within two frames of its answer; playback goes
// on from that picture, the next one first: the walker filled the ring while
// paused, and nothing is decoded again.
TEST(ExtendedControl, PauseStandsStillAndResumes)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.seconds = 30;
    make_title(tmp.path + "/disc", spec, {0.0});
    const std::string clip = encode_clip(spec), log = tmp.path + "/shown.log", sound_file = tmp.path + "/sound.raw";
    std::vector<RgbImage> refs = reference_frames(clip, CMP_W, CMP_H);
    Player p({"--extended", "--no-osd", tmp.path + "/disc"}, logged_env(display, sound_file, log));
    ScreenProbe probe(display.name);
    ASSERT_TRUE(probe.x);
    // Two seconds of pictures first.
    ASSERT_TRUE(wait_shown_count(log, 48)) << p.err_text();

    const double fps = 24000.0 / 1001.0, period = 90000 / fps;
    const long long start = std::llround(clip_start_seconds(clip) * 90000);
    const auto index_of = [&](long long pts) { return static_cast<int>(std::lround((pts - start) / period)); };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        p.send("pause\n");
        ASSERT_TRUE(p.wait_line("INFO: pause"));
        const size_t at_answer = read_shown(log).size();
        // A second of the device's time, in which the clock would have shown
        // 24 more pictures had it not stopped.
        ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.0));
        const std::vector<Shown> paused = read_shown(log);
        EXPECT_LE(paused.size(), at_answer + 2) << "pictures went on after pause";
        const int frozen = index_of(paused.back().pts);
        const size_t still = probe.hash();
        auto [on_screen, q] = best_match(screenshot(display.name), refs);
        ASSERT_GE(q, 30.0);
        EXPECT_NEAR(on_screen, frozen, 1) << "the window does not show the last picture shown";
        ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.0));
        EXPECT_EQ(probe.hash(), still) << "the picture moved while paused";
        EXPECT_EQ(read_shown(log).size(), paused.size()) << "pictures shown while paused";

        p.send("playback\n");
        ASSERT_TRUE(p.wait_line("INFO: playback"));
        // A second of playing on.
        ASSERT_TRUE(wait_shown_count(log, paused.size() + 24)) << "no pictures after playback";
        const std::vector<Shown> shown = read_shown(log);
        int steps_of_one = 0;
        for (size_t k = paused.size(); k < paused.size() + 24; k++)
            steps_of_one += index_of(shown[k].pts) - index_of(shown[k - 1].pts) == 1;
        printf("paused at picture %d; after playback: %d, %d, ... (%d of 24 steps of one picture)\n", frozen,
               index_of(shown[paused.size()].pts), index_of(shown[paused.size() + 1].pts), steps_of_one);
        EXPECT_EQ(index_of(shown[paused.size()].pts), frozen + 1) << "playback did not go on from the paused picture";
        EXPECT_EQ(steps_of_one, 24) << "pictures skipped or repeated after playback";
        EXPECT_NE(probe.hash(), still) << "the window stands still after playback";
    }
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// Requests of different kinds sent together are all carried out, at once:
// subtitles go off and the (silent) second audio track is heard.
TEST(ExtendedControl, MixedBurstAllServed)
{
    VirtualDisplay display;
    TempDir tmp;
    make_two_track_disc(tmp.path + "/disc");
    const std::string sound_file = tmp.path + "/sound.raw", log = tmp.path + "/shown.log";
    const std::string clip = shared_disc + "/BDMV/STREAM/00000.m2ts";
    std::vector<RgbImage> refs = reference_frames(clip, CMP_W, CMP_H);
    // The on-screen display would name the new tracks in the bottom band.
    Player p({"--extended", "--no-osd", tmp.path + "/disc"}, logged_env(display, sound_file, log));
    const double fps = 24000.0 / 1001.0;
    // The title's first picture: the copy's time stamps are the muxer's own.
    ASSERT_TRUE(wait_shown_count(log, 0)) << p.err_text();
    const long long start = read_shown(log).front().pts;
    const auto last_pts = [&] { return read_shown(log).back().pts; };
    // The clip's subtitles are on screen from 1 s to 3.5 s, 5 to 7 s and 9 to
    // 11 s. The first is shown before the change.
    ASSERT_TRUE(wait_until([&] { return last_pts() >= start + 135000; }, 60, 0.01)) << p.err_text();
    p.send("subtitle 65535\naudio 4353\n");
    ASSERT_TRUE(p.wait_line("INFO: subtitle track changed to 65535"));
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353"));
    const long sent_at = sound_frames(sound_file);
    const long long answered = last_pts();

    // Subtitles are drawn into the pictures as they are decoded: those the
    // ring held at the change (16 pictures) carry the old one. A second of
    // pictures later every picture is decoded after it.
    ASSERT_TRUE(wait_until([&] { return last_pts() >= answered + 90000; }, 60, 0.01));
    // Subtitles would add bright letters to the bottom band; the picture
    // above it tells which reference frame to compare with. Measured: the
    // bottom band matches at 28 to 30 dB without a subtitle, at 23 dB with
    // one. Screenshots over the next seven seconds of pictures, which hold
    // two more subtitles, longer where screenshots come slowly: every one
    // of a picture that would carry a subtitle counts.
    int compared = 0, unmatched = 0, with_subtitle = 0;
    const auto until = Clock::now() + std::chrono::seconds(90);
    while ((last_pts() < answered + 8 * 90000 || with_subtitle < 5) && Clock::now() < until) {
        RgbImage shot = screenshot(display.name);
        auto [i, q] = best_match(shot, refs);
        if (q < 30.0) {
            unmatched++;
            continue;
        }
        const double band = band_psnr(scaled(shot, CMP_W, CMP_H), refs[i]);
        compared++;
        // A tenth of a second inside a subtitle's time, so that the picture
        // matched is sure to be one that carried it.
        const double t = i / fps;
        if ((t > 1.1 && t < 3.4) || (t > 5.1 && t < 6.9) || (t > 9.1 && t < 10.9))
            with_subtitle++;
        EXPECT_GT(band, 26.0) << "a subtitle at picture " << i << " after subtitle 65535";
    }
    printf("%d screens compared, %d of them within a subtitle's time, %d matched no picture\n", compared,
           with_subtitle, unmatched);
    EXPECT_GE(with_subtitle, 5);

    // The sound queued for the first track is gone within a fraction of a
    // second of the device's time: what follows is the silent track.
    ASSERT_TRUE(wait_sound(sound_file, uintmax_t(sent_at) * FRAME_BYTES, 2.5));
    std::vector<uint8_t> raw = read_file(sound_file);
    size_t tone_end = static_cast<size_t>(sent_at);
    while (tone_end < raw.size() / FRAME_BYTES && loudest(raw, tone_end, tone_end + 480) >= 300)
        tone_end += 480;
    printf("the first track heard %.0f ms of the device's time after the answers\n",
           (static_cast<double>(tone_end) - sent_at) * 1000.0 / SOUND_RATE);
    const size_t from = static_cast<size_t>(sent_at) + SOUND_RATE / 2;
    ASSERT_GT(raw.size() / FRAME_BYTES, from + SOUND_RATE * 2);
    EXPECT_LT(loudest(raw, from, from + SOUND_RATE * 2), 300) << "the first track still heard";
    EXPECT_GT(loudest(raw, 0, static_cast<size_t>(sent_at)), 3000) << "no sound before the switch";
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// Picture and sound stay together over a title with a flash and a beep each
// second, however fast the disk driver's clock runs: every flash is on screen
// within 40 ms of its beep in the sound written.
TEST(ExtendedControl, LipSyncFollowsTheSoundDevice)
{
    VirtualDisplay display;
    TempDir tmp;
    constexpr int SECONDS = 40;
    const std::string clip = tmp.path + "/flash.m2ts";
    ASSERT_EQ(run_command("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                          "\"color=c=black:s=320x180:r=24,geq=lum='if(lt(mod(T,1),0.125),235,16)':cb=128:cr=128\" "
                          "-f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)|"
                          "if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)':s=48000\" -t " +
                          std::to_string(SECONDS) +
                          " -c:v libx264 -preset veryfast -bf 2 -g 24 -pix_fmt yuv420p -c:a ac3 -ar 48000 -ac 2 "
                          "-f mpegts -mpegts_m2ts_mode 1 -streamid 0:0x1011 -streamid 1:0x1100 '" + clip + "'"),
              0);
    ClipSpec spec;
    spec.fps = "24";
    make_disc(tmp.path + "/disc", mpls_write(title_playlist(spec, clip, {0.0})));
    std::filesystem::copy_file(clip, tmp.path + "/disc/BDMV/STREAM/00000.m2ts");

    const std::string sound_file = tmp.path + "/sound.raw", log = tmp.path + "/shown.log";
    Player p({"--extended", "--no-osd", tmp.path + "/disc"}, logged_env(display, sound_file, log));
    ScreenProbe probe(display.name);
    ASSERT_TRUE(probe.x);

    // When each flash came on screen, in the device's time: between a look
    // at the window that found it dark and the next, which found it lit. The
    // sound file's length read before the first and after the second holds
    // the moment between them however late the test's own thread ran; a
    // flash whose looks lie far apart in the device's time (the test was
    // kept off the processor) tells too little and is left out.
    struct Flash {
        long before, after;  // sound frames
    };
    // The file grows by 1024 frames (21 ms) at a time: one step is as close
    // as it tells.
    constexpr long MEASURED_WIDTH = SOUND_RATE / 40;
    std::vector<Flash> flashes;
    bool lit = false;
    long before_dark = 0;
    long long first_pts = -1, last_pts = -1;
    auto start = Clock::now();
    auto log_read = Clock::now();
    // Until the clock has shown the last second's flash (or, should it stop
    // short, a generous deadline).
    const auto all_shown = [&] { return first_pts >= 0 && last_pts - first_pts >= (SECONDS - 0.5) * 90000; };
    while (seconds_since(start) < 3 * SECONDS + 60 && !all_shown()) {
        const long ahead = sound_frames(sound_file);
        const int g = probe.green(600, 337);
        if (g > 128 && !lit)
            flashes.push_back({before_dark, sound_frames(sound_file)});
        if (g <= 128)
            before_dark = ahead;
        lit = g > 128;
        if (seconds_since(log_read) > 0.1) {
            const std::vector<Shown> shown = read_shown(log);
            if (!shown.empty()) {
                first_pts = shown.front().pts;
                last_pts = shown.back().pts;
            }
            log_read = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double wall = seconds_since(start);
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 0.2));
    std::vector<uint8_t> raw = read_file(sound_file);
    ASSERT_GE(flashes.size(), static_cast<size_t>(SECONDS - 2));

    // Beep onsets: the first loud sample after at least half a second of quiet.
    std::vector<long> beeps;
    long quiet = SOUND_RATE;
    for (size_t f = 0; f < raw.size() / FRAME_BYTES; f++) {
        if (std::abs(static_cast<int>(left_sample(raw, f))) > 2000) {
            if (quiet > SOUND_RATE / 2)
                beeps.push_back(static_cast<long>(f));
            quiet = 0;
        } else {
            quiet++;
        }
    }
    ASSERT_GE(beeps.size(), static_cast<size_t>(SECONDS - 2));
    printf("%zu flashes, %zu beeps; %.1f s of sound written in %.1f s\n", flashes.size(), beeps.size(),
           static_cast<double>(raw.size() / FRAME_BYTES) / SOUND_RATE, wall);

    // The first flash is the first picture, shown as soon as it is decoded,
    // while the prefill still gathers the sound that starts with it.
    double worst = 0;
    std::string offsets;
    int measured = 0;
    for (size_t k = 1; k < flashes.size(); k++) {
        const Flash &f = flashes[k];
        if (f.after - f.before > MEASURED_WIDTH) {
            offsets += " (" + std::to_string((f.after - f.before) * 1000 / SOUND_RATE) + " ms wide)";
            continue;
        }
        measured++;
        const long at = (f.before + f.after) / 2;
        long nearest = beeps[0];
        for (long b : beeps)
            if (std::abs(b - at) < std::abs(nearest - at))
                nearest = b;
        const double ms = (at - nearest) * 1000.0 / SOUND_RATE;
        worst = std::max(worst, std::abs(ms));
        offsets += " " + std::to_string(static_cast<int>(std::lround(ms)));
        EXPECT_LT(std::abs(ms), 40.0) << "flash " << k << " of " << flashes.size();
    }
    printf("flash after its beep, ms:%s\nlargest distance: %.1f ms; %d flashes measured\n", offsets.c_str(), worst,
           measured);
    EXPECT_GE(measured, SECONDS / 2) << "too few flashes seen closely enough";

    // The clock's ticks are finer than a frame, so keeping to a
    // device a few per cent fast needs no dropped picture; status reports
    // the counts all the same.
    ASSERT_TRUE(p.send("status\n"));
    const std::optional<std::string> status = p.next_line(5.0, "^INFO: status ");
    ASSERT_TRUE(status);
    EXPECT_TRUE(std::regex_search(*status, std::regex(" dropped [0-9]+ repeated [0-9]+ volume [0-9]+( muted)?$"))) << *status;
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// Without sound the system clock paces the pictures: over a few seconds the
// clock shows them at the frame rate.
TEST(ExtendedControl, WithoutSoundPicturesKeepTheFrameRate)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.fps = "25";
    spec.width = 1280;  // near the window's size, so the pictures match their references
    spec.height = 720;
    spec.audio = {};
    spec.seconds = 20;
    make_title(tmp.path + "/disc", spec, {0.0});
    const std::string log = tmp.path + "/shown.log";
    Player p({"--extended", "--no-osd", tmp.path + "/disc"}, logged_env(display, "", log));
    ScreenProbe probe(display.name);
    ASSERT_TRUE(probe.x);
    ASSERT_TRUE(wait_moving(probe, 60)) << p.err_text();

    // The clock's log, read in a few milliseconds, counts the pictures shown
    // over five seconds; the moment of each read lies within it.
    const auto count_shown = [&log](double *reading) {
        const auto t = Clock::now();
        const size_t n = read_shown(log).size();
        *reading = seconds_since(t);
        return std::make_pair(t, n);
    };
    double read1 = 0, read2 = 0;
    const auto [t0, first] = count_shown(&read1);
    sleep_s(5.0);
    const auto [t2, last] = count_shown(&read2);
    const double between = std::chrono::duration<double>(t2 - t0).count() + (read2 - read1) / 2;
    printf("%zu pictures shown in %.3f s (reads of %.4f and %.4f s)\n", last - first, between, read1, read2);
    EXPECT_NEAR(static_cast<double>(last - first), between * 25, (read1 + read2) / 2 * 25 + 3)
        << "from picture " << first << " in " << between << " s";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The short ring: its 16 window-sized pictures are 39 MB, where the
    // whole ring's 256 are 622 MB (sanitizers' own memory would blur this).
    const long peak_kb = proc_status_kb(p.pid(), "VmHWM");
    ASSERT_GT(peak_kb, 0);
    EXPECT_LT(peak_kb, 350 * 1024);
#endif
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

namespace {

// The player's answer to status.
std::string ask_status(Player &p)
{
    p.send("status\n");
    return p.next_line(30, "^INFO: status ").value_or("");
}

// Waits for a first picture on screen; false when none came.
bool wait_first_picture(Player &p)
{
    return p.wait_status("^INFO: status \\w+ item [0-9]").has_value();
}

}  // namespace

// Track changes and seeks change what they name and nothing else: a paused
// player stays paused, a subtitle switch leaves the sound unbroken, and a
// title that has ended stays ended, with one end event.
TEST(ExtendedControl, ChangesKeepPauseSoundAndEnd)
{
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 6;
    spec.audio = {"ac3", "ac3"};
    make_title(tmp.path + "/disc", spec, {0.0});
    const std::string sound_file = tmp.path + "/sound.raw";
    Player p({"--extended", tmp.path + "/disc"}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound_file}});
    const auto status = [&p] { return ask_status(p); };
    ASSERT_TRUE(wait_first_picture(p)) << p.err_text();

    p.send("pause\n");
    ASSERT_TRUE(p.wait_line("INFO: pause"));
    // Each is waited for until status shows it carried out (the walker
    // served the audio change; the seek's picture is on screen), when a
    // change that lost the pause would have lost it. The walker, waiting at
    // the full ring, serves the subtitle change with its next packet, after
    // the playback.
    const struct {
        std::string command, answer, served;
    } while_paused[] = {
        {"audio 4353", "INFO: audio track changed to 4353", " audio 0x1101 "},
        {"subtitle 65535", "INFO: subtitle track changed to 65535", ""},
        {"seek 2", "", " 0:00:02[.]0"},
    };
    for (const auto &c : while_paused) {
        SCOPED_TRACE(c.command);
        p.send(c.command + "\n");
        if (c.answer.empty())
            ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$"));
        else
            ASSERT_TRUE(p.wait_line(c.answer));
        EXPECT_TRUE(p.wait_status(c.served)) << "status never showed " << c.served;
        // A second of the device's time besides (it runs on with silence).
        ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.0));
        EXPECT_EQ(status().rfind("INFO: status paused ", 0), 0u);
    }
    // The seek's picture is shown, and stays.
    EXPECT_NE(status().find(" 0:00:02.0"), std::string::npos);

    p.send("playback\n");
    ASSERT_TRUE(p.wait_line("INFO: playback"));
    for (int k = 0; k < 6; k++) {
        ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 0.3));
        p.send(k % 2 ? "subtitle 65535\n" : "subtitle 4608\n");
        ASSERT_TRUE(p.wait_regex("^INFO: subtitle track changed to "));
    }
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60));
    for (const char *c : {"subtitle 4608", "audio 4352"}) {
        p.send(std::string(c) + "\n");
        ASSERT_TRUE(p.wait_regex("track changed to"));
    }
    // Served, and a second and a half of the device's time on, in which a
    // change that played the title again would have shown it.
    const std::string served = p.wait_status(" audio 0x1100 ").value_or("");
    EXPECT_NE(served.find(" subtitle 0x1200"), std::string::npos) << served;
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.5));
    EXPECT_EQ(status().rfind("INFO: status ended ", 0), 0u);
    const std::vector<std::string> out = p.lines();
    EXPECT_EQ(std::count(out.begin(), out.end(), "EVENT: end of title"), 1);

    // From the playback on, 4 s of the second track's tones in one stretch.
    const std::vector<uint8_t> raw = read_file(sound_file);
    const auto [first, last] = loud_stretch(raw, SOUND_RATE, 2);
    EXPECT_GT(double(last - first) / SOUND_RATE, 2.5) << "a hole in the sound";
    const Tone t = analyse_window(raw, SOUND_RATE, 2, first, last);
    EXPECT_NEAR(t.hz.at(0), 550.0, 5.0);
    EXPECT_TRUE(p.alive());
}

// A paused player, and one at the end of its title, waits for what comes
// next instead of polling: its threads take almost no processor time.
TEST(ExtendedControl, PausedAndEndedPlayerSleeps)
{
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 4;
    make_title(tmp.path + "/disc", spec, {0.0});
    Player p({"--extended", tmp.path + "/disc"});
    ASSERT_TRUE(wait_first_picture(p)) << p.err_text();
    // Polled waits at the hand-over of units and at the full ring took
    // 0.15 s a second. Processor time over a stretch of wall time: load on
    // the machine can only give the player less of it.
    const auto cpu_per_second = [&p](double window) {
        const double before = p.cpu_seconds();
        const auto from = Clock::now();
        sleep_s(window);
        return (p.cpu_seconds() - before) / seconds_since(from);
    };
    // What it finishes first (paused, the walker fills the ring; at the
    // end, the clock plays it out) takes longer on a loaded machine: the
    // five seconds measured start once a second has gone by quietly.
    const auto settles = [&] { return wait_until([&] { return cpu_per_second(1.0) < 0.03; }, 60, 0); };
    p.send("pause\n");
    ASSERT_TRUE(p.wait_line("INFO: pause"));
    EXPECT_TRUE(settles()) << "paused: never quiet for a second";
    EXPECT_LT(cpu_per_second(5.0), 0.03) << "paused";
    p.send("playback\n");
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60));
    EXPECT_TRUE(settles()) << "ended: never quiet for a second";
    EXPECT_LT(cpu_per_second(5.0), 0.03) << "ended";
    // And it still answers and plays.
    p.send("seek 1\n");
    EXPECT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$"));
    EXPECT_TRUE(p.wait_line("EVENT: end of title", 60));
}
