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

// A seek to a mark shows the mark's picture about at once, forwards and
// backwards, not after the ring has played out. Measured here: the window
// changes 0.04 to 0.08 s after the command, and a screenshot (itself 0.1 to
// 0.3 s) shows the target 0.4 to 0.7 s after it; the bounds leave room for a
// loaded machine.
TEST(ExtendedControl, SeekLandsAtOnce)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.seconds = 40;
    make_title(tmp.path + "/disc", spec, {0.0, 15.0, 30.0});
    std::vector<RgbImage> refs = reference_frames(encode_clip(spec), CMP_W, CMP_H);
    Player p({"--extended", tmp.path + "/disc"}, window_env(display, tmp.path + "/sound.raw"));
    ScreenProbe probe(display.name);
    ASSERT_TRUE(probe.x);
    ASSERT_TRUE(wait_moving(probe, 30)) << p.err_text();

    const double fps = 24000.0 / 1001.0;
    for (int mark : {2, 1}) {
        const int target = static_cast<int>(std::lround((mark == 2 ? 30.0 : 15.0) * fps));
        // From a still picture, the first change of the window is the new place.
        p.send("pause\n");
        ASSERT_TRUE(p.wait_line("INFO: pause"));
        sleep_s(0.2);
        const size_t still = probe.hash();
        auto sent = Clock::now();
        p.send("mark " + std::to_string(mark) + "\n");
        while (probe.hash() == still && seconds_since(sent) < 5.0) {
        }
        const double first_change = seconds_since(sent);
        ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$"));
        int index = -1;
        double took = 0;
        while (seconds_since(sent) < 5.0) {
            auto [i, q] = best_match(screenshot(display.name), refs);
            took = seconds_since(sent);
            if (q >= 30.0 && i >= target - 2 && i < target + 5 * fps) {
                index = i;
                break;
            }
        }
        ASSERT_GE(index, 0) << "mark " << mark << " never reached the screen";
        printf("mark %d: window changed %.3f s after the command; target picture %d, picture %d in a "
               "screenshot %.2f s after it\n",
               mark, first_change, target, index, took);
        EXPECT_LT(first_change, 1.0) << "mark " << mark;
        EXPECT_LT(took, 2.0) << "mark " << mark;
        // What played since it landed, and no more: the player started there.
        EXPECT_LE(index, target + static_cast<int>(took * fps) + 3) << "mark " << mark;
    }
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// Pause freezes the picture within two frames of the command; playback goes
// on from that picture, without a refill pause.
TEST(ExtendedControl, PauseStandsStillAndResumes)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.seconds = 30;
    make_title(tmp.path + "/disc", spec, {0.0});
    std::vector<RgbImage> refs = reference_frames(encode_clip(spec), CMP_W, CMP_H);
    Player p({"--extended", tmp.path + "/disc"}, window_env(display, tmp.path + "/sound.raw"));
    ScreenProbe probe(display.name);
    ASSERT_TRUE(probe.x);
    ASSERT_TRUE(wait_moving(probe, 30)) << p.err_text();
    sleep_s(2.0);

    for (int round = 0; round < 2; round++) {
        p.send("pause\n");
        auto sent = Clock::now();
        size_t last = probe.hash();
        int changes = 0;
        while (seconds_since(sent) < 1.0) {
            size_t now = probe.hash();
            changes += now != last;
            last = now;
        }
        ASSERT_TRUE(p.wait_line("INFO: pause"));
        EXPECT_LE(changes, 2) << "pictures went on after pause (round " << round << ")";
        auto [frozen, q] = best_match(screenshot(display.name), refs);
        ASSERT_GE(q, 30.0);
        sleep_s(1.0);
        EXPECT_EQ(probe.hash(), last) << "the picture moved while paused";

        p.send("playback\n");
        sent = Clock::now();
        while (probe.hash() == last && seconds_since(sent) < 2.0) {
        }
        const double resumed = seconds_since(sent);
        auto [next, q2] = best_match(screenshot(display.name), refs);
        const double shot = seconds_since(sent);
        printf("paused at picture %d; moving again %.3f s after playback, picture %d %.2f s after it\n", frozen,
               resumed, next, shot);
        EXPECT_LT(resumed, 0.25) << "no refill wait after playback";
        EXPECT_GE(next, frozen);
        EXPECT_LE(next, frozen + static_cast<int>(shot * 24) + 3) << "playback did not go on from the paused picture";
        sleep_s(1.0);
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
    const std::string sound_file = tmp.path + "/sound.raw";
    std::vector<RgbImage> refs = reference_frames(shared_disc + "/BDMV/STREAM/00000.m2ts", CMP_W, CMP_H);
    Player p({"--extended", tmp.path + "/disc"}, window_env(display, sound_file));
    ScreenProbe probe(display.name);
    ASSERT_TRUE(wait_moving(probe, 30)) << p.err_text();
    // The first subtitle is on screen from 1 s to 3.5 s.
    sleep_s(1.5);
    p.send("subtitle 65535\naudio 4353\n");
    ASSERT_TRUE(p.wait_line("INFO: subtitle track changed to 65535"));
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353"));
    const long sent_at = sound_frames(sound_file);
    auto sent = Clock::now();

    // Subtitles would add bright letters to the bottom band; the picture
    // above it tells which reference frame to compare with.
    // Measured: the bottom band matches at 28 to 30 dB without a subtitle, at
    // 23 dB with one. The first half second lets the change reach the screen.
    sleep_s(0.5);
    // Six seconds, longer where screenshots come slowly (a sanitizer build
    // on two processors took 2 in that time): every one compared counts.
    int compared = 0, unmatched = 0;
    while (seconds_since(sent) < 6.0 || (compared < 5 && seconds_since(sent) < 15.0)) {
        RgbImage shot = screenshot(display.name);
        auto [i, q] = best_match(shot, refs);
        if (q < 30.0) {
            unmatched++;
            continue;
        }
        const double band = band_psnr(scaled(shot, CMP_W, CMP_H), refs[i]);
        compared++;
        EXPECT_GT(band, 26.0) << "a subtitle at picture " << i << " after subtitle 65535";
    }
    printf("%d screens compared, %d matched no picture\n", compared, unmatched);
    EXPECT_GE(compared, 5);

    // The sound queued for the first track is gone within a fraction of a
    // second: what follows is the silent track.
    std::vector<uint8_t> raw = read_file(sound_file);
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

    const std::string sound_file = tmp.path + "/sound.raw";
    Player p({"--extended", tmp.path + "/disc"}, window_env(display, sound_file));
    ScreenProbe probe(display.name);
    ASSERT_TRUE(probe.x);

    // Sound frames written when each flash came on screen.
    std::vector<long> flashes;
    bool lit = false;
    auto start = Clock::now();
    auto seen_last = Clock::now();
    while (seconds_since(start) < SECONDS + 20 && (flashes.empty() || seconds_since(seen_last) < 3.0)) {
        const int g = probe.green(600, 337);
        if (g > 128 && !lit) {
            flashes.push_back(sound_frames(sound_file));
            seen_last = Clock::now();
        }
        lit = g > 128;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double wall = seconds_since(start);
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
    for (size_t k = 1; k < flashes.size(); k++) {
        long nearest = beeps[0];
        for (long b : beeps)
            if (std::abs(b - flashes[k]) < std::abs(nearest - flashes[k]))
                nearest = b;
        const double ms = (flashes[k] - nearest) * 1000.0 / SOUND_RATE;
        worst = std::max(worst, std::abs(ms));
        offsets += " " + std::to_string(static_cast<int>(std::lround(ms)));
        EXPECT_LT(std::abs(ms), 40.0) << "flash " << k << " of " << flashes.size();
    }
    printf("flash after its beep, ms:%s\nlargest distance: %.1f ms\n", offsets.c_str(), worst);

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
// picture on screen advances by the frame rate.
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
    std::vector<RgbImage> refs = reference_frames(encode_clip(spec), CMP_W, CMP_H);
    Player p({"--extended", tmp.path + "/disc"}, window_env(display, ""));
    ScreenProbe probe(display.name);
    ASSERT_TRUE(probe.x);
    ASSERT_TRUE(wait_moving(probe, 30)) << p.err_text();

    // A screenshot takes a while (0.1 s, more on a loaded machine): the
    // picture it shows was on screen at some moment inside it.
    auto t0 = Clock::now();
    auto [first, q1] = best_match(screenshot(display.name), refs);
    const double shot1 = seconds_since(t0);
    sleep_s(5.0);
    auto t2 = Clock::now();
    auto [last, q2] = best_match(screenshot(display.name), refs);
    const double shot2 = seconds_since(t2);
    const double between = std::chrono::duration<double>(t2 - t0).count() + (shot2 - shot1) / 2;
    // A screenshot taken while the window is updated mixes two pictures
    // (about 29 dB); it still names the nearer one.
    ASSERT_GE(q1, 25.0);
    ASSERT_GE(q2, 25.0);
    EXPECT_NEAR(last - first, between * 25, (shot1 + shot2) / 2 * 25 + 3)
        << "from picture " << first << " in " << between << " s (screenshots of " << shot1 << " and " << shot2
        << " s)";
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
    return p.next_line(5, "^INFO: status ").value_or("");
}

// Waits up to 20 s for a first picture on screen.
void wait_first_picture(Player &p)
{
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (ask_status(p).find("item none") != std::string::npos && Clock::now() < until)
        sleep_s(0.1);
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
    wait_first_picture(p);

    p.send("pause\n");
    ASSERT_TRUE(p.wait_line("INFO: pause"));
    const struct {
        std::string command, answer;
    } while_paused[] = {
        {"audio 4353", "INFO: audio track changed to 4353"},
        {"subtitle 65535", "INFO: subtitle track changed to 65535"},
        {"seek 2", ""},
    };
    for (const auto &c : while_paused) {
        SCOPED_TRACE(c.command);
        p.send(c.command + "\n");
        if (c.answer.empty())
            ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$"));
        else
            ASSERT_TRUE(p.wait_line(c.answer));
        sleep_s(0.5);
        EXPECT_EQ(status().rfind("INFO: status paused ", 0), 0u);
    }
    // The seek's picture is shown, and stays.
    EXPECT_NE(status().find(" 0:00:02.0"), std::string::npos);

    p.send("playback\n");
    ASSERT_TRUE(p.wait_line("INFO: playback"));
    for (int k = 0; k < 6; k++) {
        sleep_s(0.3);
        p.send(k % 2 ? "subtitle 65535\n" : "subtitle 4608\n");
        ASSERT_TRUE(p.wait_regex("^INFO: subtitle track changed to "));
    }
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 20));
    for (const char *c : {"subtitle 4608", "audio 4352"}) {
        p.send(std::string(c) + "\n");
        ASSERT_TRUE(p.wait_regex("track changed to"));
    }
    sleep_s(1.5);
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
    wait_first_picture(p);
    // Polled waits at the hand-over of units and at the full ring took
    // 0.15 s a second.
    const auto cpu_per_second = [&p] {
        const double before = p.cpu_seconds();
        sleep_s(5.0);
        return (p.cpu_seconds() - before) / 5.0;
    };
    p.send("pause\n");
    ASSERT_TRUE(p.wait_line("INFO: pause"));
    sleep_s(0.5);
    EXPECT_LT(cpu_per_second(), 0.03) << "paused";
    p.send("playback\n");
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 20));
    sleep_s(1.5);
    EXPECT_LT(cpu_per_second(), 0.03) << "ended";
    // And it still answers and plays.
    p.send("seek 1\n");
    EXPECT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$"));
    EXPECT_TRUE(p.wait_line("EVENT: end of title", 20));
}
