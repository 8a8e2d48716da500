// Extended mode's window and endings: the window at the title's aspect on a
// small screen, the picture fitted after resizes, the sound level measured
// in the sound file, and the end of the title with and without --keep-open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "engine.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "testutil.h"

namespace {

void sleep_s(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Extended mode's own window sizing (the tests' default is the fixed size).
PlayerEnv own_window(const VirtualDisplay &display)
{
    return {{"DISPLAY", display.name}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"},
            {"KINORO_WINDOW_SIZE", ""}};
}

std::string shell(const std::string &command)
{
    std::string out;
    run_command(command, &out);
    return out;
}

struct Geometry {
    int x = -1, y = -1, w = 0, h = 0;
};

// The player's window as xdotool sees it; w 0 when there is none yet.
Geometry window_geometry(const VirtualDisplay &display, double timeout = 60)
{
    static const std::regex form("Position: (-?[0-9]+),(-?[0-9]+)[^\\n]*\\n\\s*Geometry: ([0-9]+)x([0-9]+)");
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    do {
        const std::string out = shell("DISPLAY=" + display.name +
                                      " xdotool search --name kinoro getwindowgeometry %@ 2>/dev/null");
        std::smatch m;
        if (std::regex_search(out, m, form))
            return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
        sleep_s(0.1);
    } while (std::chrono::steady_clock::now() < end);
    return {};
}

// Grey pictures: a lit pixel is the picture, a black one a bar.
ClipSpec grey_clip(int w, int h, double seconds, const std::string &filter = "")
{
    ClipSpec spec;
    spec.width = w;
    spec.height = h;
    spec.seconds = seconds;
    spec.video_source = "color";
    spec.video_filter = "drawbox=t=fill:c=0x808080" + (filter.empty() ? "" : "," + filter);
    return spec;
}

// A grey title playing in extended mode's own window on an 800 x 600 screen;
// args come before the disc's folder.
struct GreyTitleWindow {
    TempDir dir;
    VirtualDisplay display{800, 600};
    std::unique_ptr<Player> player;
    GreyTitleWindow(int w, int h, std::vector<std::string> args = {"--extended"})
    {
        make_title(dir.path, grey_clip(w, h, 20), {0.0});
        args.push_back(dir.path);
        player = std::make_unique<Player>(args, own_window(display));
    }
};

bool lit(const RgbImage &shot, int x, int y)
{
    const uint8_t *p = &shot.rgb[(size_t(y) * size_t(shot.width) + size_t(x)) * 3];
    return p[0] > 60 && p[1] > 60 && p[2] > 60;
}

// The answer to a status command; empty when none came.
std::string status_line(Player &p)
{
    if (!p.send("status\n"))
        return "";
    auto line = p.next_line(30, "^INFO: status ");
    return line ? *line : "";
}

// The playlist time (45 kHz) of the picture status names on screen; -1
// before the first.
long long shown_time(Player &p)
{
    static const std::regex form(" item [0-9]+ time ([0-9]+) ");
    const std::string line = status_line(p);
    std::smatch m;
    return std::regex_search(line, m, form) ? std::stoll(m[1]) : -1;
}

// Waits until the pictures have moved on by ticks (45 kHz) from the one on
// screen now: whatever the clock draws over them it has drawn by then.
bool pictures_move_on(Player &p, long long ticks)
{
    const long long from = shown_time(p);
    return from >= 0 && wait_until([&] { return shown_time(p) >= from + ticks; }, 60, 0.05);
}

// Screenshots of the top-left w x h until one shows what done looks for (the
// display has come to a state, which stays while nothing else changes) or
// 60 s have passed; the last one taken.
RgbImage shot_when(const VirtualDisplay &display, const std::function<bool(const RgbImage &)> &done, int w = 1200,
                   int h = 675)
{
    RgbImage shot;
    wait_until([&] {
        shot = screenshot(display.name, w, h);
        return !shot.rgb.empty() && done(shot);
    }, 60, 0.05);
    return shot;
}

// Once status names a picture on screen, the first screenshot whose window
// (g) holds it: its middle lit.
RgbImage picture_shown(Player &p, const VirtualDisplay &display, const Geometry &g, int w = 1200, int h = 675)
{
    EXPECT_TRUE(wait_until([&] { return shown_time(p) >= 0; }, 60, 0.05)) << "no picture\n" << p.err_text();
    return shot_when(display, [&](const RgbImage &shot) { return lit(shot, g.x + g.w / 2, g.y + g.h / 2); }, w, h);
}

// The picture's extent along the middle row and column of the window.
struct Extent {
    int left = -1, right = -1, top = -1, bottom = -1;
};
Extent picture_extent(const RgbImage &shot, const Geometry &g)
{
    Extent e;
    const int my = g.y + g.h / 2, mx = g.x + g.w / 2;
    if (g.x < 0 || g.y < 0 || g.x + g.w > shot.width || g.y + g.h > shot.height) {
        ADD_FAILURE() << "the window " << g.w << "x" << g.h << "+" << g.x << "+" << g.y << " is not on the screen";
        return e;
    }
    for (int x = g.x; x < g.x + g.w; x++)
        if (lit(shot, x, my)) {
            if (e.left < 0)
                e.left = x - g.x;
            e.right = x - g.x + 1;
        }
    for (int y = g.y; y < g.y + g.h; y++)
        if (lit(shot, mx, y)) {
            if (e.top < 0)
                e.top = y - g.y;
            e.bottom = y - g.y + 1;
        }
    return e;
}

// The window opens at the title's display aspect, as large as the screen
// allows up to the picture's own size, and the picture fills it.
TEST(WindowFit, OpensAtTheTitlesAspectOnASmallScreen)
{
    struct Case {
        const char *name;
        ClipSpec clip;
        int want_w, want_h;
    } cases[] = {
        {"16:9 larger than the screen", grey_clip(1280, 720, 3), 800, 450},
        {"4:3 larger than the screen", grey_clip(960, 720, 3), 800, 600},
        {"4:3 of non-square pixels", grey_clip(720, 576, 3, "setsar=16/15"), 768, 576},
        {"smaller than the screen", grey_clip(320, 180, 3), 320, 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_title(dir.path, c.clip, {0.0});
        VirtualDisplay display(800, 600);
        // The picture alone on the screen.
        Player p({"--extended", "--no-osd", dir.path}, own_window(display));
        const Geometry g = window_geometry(display);
        EXPECT_EQ(g.w, c.want_w) << p.err_text();
        EXPECT_EQ(g.h, c.want_h);
        if (g.w == 0)
            continue;
        const Extent e = picture_extent(picture_shown(p, display, g, 800, 600), g);
        EXPECT_LE(e.left, 1);
        EXPECT_GE(e.right, g.w - 1);
        EXPECT_LE(e.top, 1);
        EXPECT_GE(e.bottom, g.h - 1);
    }
}

// After each resize the picture fills the new window at its own aspect,
// centred between black bars, also while paused.
TEST(WindowFit, ResizedPictureKeepsItsAspect)
{
    // The picture alone: no position bar with the pause.
    GreyTitleWindow t(640, 360, {"--extended", "--no-osd"});
    Player &p = *t.player;
    const VirtualDisplay &display = t.display;
    const Geometry g0 = window_geometry(display);
    ASSERT_GT(g0.w, 0) << p.err_text();
    picture_shown(p, display, g0, 800, 600);
    struct Size {
        int w, h;
        bool paused;
    } sizes[] = {{600, 200, false}, {300, 400, true}, {500, 500, true}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        if (s.paused) {
            p.send("pause\n");
            ASSERT_TRUE(p.wait_line("INFO: pause", 30));
            ASSERT_TRUE(wait_until([&] { return status_line(p).rfind("INFO: status paused ", 0) == 0; }, 60, 0.05));
        }
        // Moved to the corner: without a window manager nothing keeps it on the screen.
        shell("DISPLAY=" + display.name + " xdotool search --name kinoro windowsize %@ " + std::to_string(s.w) + " " +
              std::to_string(s.h) + " windowmove %@ 0 0");
        Geometry g;
        wait_until([&] {
            g = window_geometry(display);
            return g.w == s.w && g.h == s.h && g.x == 0 && g.y == 0;
        }, 60, 0.05);
        ASSERT_EQ(g.w, s.w);
        ASSERT_EQ(g.h, s.h);
        const double pw = std::min(double(s.w), s.h * 16.0 / 9.0), ph = pw * 9.0 / 16.0;
        // Until the program has drawn the picture again at the new size (the
        // X server keeps the old one, cut, until then).
        auto fitted = [&](const Extent &e) {
            return std::abs(e.right - e.left - pw) <= 3 && std::abs(e.bottom - e.top - ph) <= 3 &&
                   std::abs(e.left - (s.w - pw) / 2) <= 3 && std::abs(e.top - (s.h - ph) / 2) <= 3;
        };
        const Extent e = picture_extent(
            shot_when(display, [&](const RgbImage &shot) { return fitted(picture_extent(shot, g)); }, 800, 600), g);
        EXPECT_NEAR(e.right - e.left, pw, 3);
        EXPECT_NEAR(e.bottom - e.top, ph, 3);
        EXPECT_NEAR(e.left, (s.w - pw) / 2, 3);
        EXPECT_NEAR(e.top, (s.h - ph) / 2, 3);
    }
}

// Peak of channel 0 in each 20 ms of a 16-bit stereo sound file.
std::vector<int> peaks(const std::vector<uint8_t> &raw, int rate)
{
    std::vector<int> out;
    const size_t frames = raw.size() / 4, step = size_t(rate) / 50;
    for (size_t at = 0; at + step <= frames; at += step) {
        int peak = 0;
        for (size_t k = at; k < at + step; k++)
            peak = std::max(peak, std::abs(int(int16_t(raw[k * 4] | raw[k * 4 + 1] << 8))));
        out.push_back(peak);
    }
    return out;
}

// The volume and the mute change the level of the sound played, in the
// order given: full, half (-6 dB), nothing, and 130 %; status tells the level.
TEST(SoundLevel, VolumeAndMuteInTheSoundFile)
{
    TempDir dir;
    ClipSpec spec = grey_clip(320, 180, 12);
    spec.tones = {440, 440};
    make_title(dir.path, spec, {0.0});
    const std::string sound = dir.path + "/sound.raw";
    Player p({"--extended", dir.path}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound}});
    const std::regex level(" volume ([0-9]+)( muted)?$");
    auto status_level = [&] {
        p.send("status\n");
        auto line = p.next_line(30, "^INFO: status ");
        std::smatch m;
        return line && std::regex_search(*line, m, level) ? std::string(m[1]) + std::string(m[2]) : "";
    };
    // A level holds while the device plays its seconds.
    auto hold = [&](uintmax_t from, double seconds) {
        EXPECT_TRUE(wait_sound(sound, from, seconds)) << "the sound file stopped growing";
    };
    // The full level plays for a second and a half of sound from the first
    // loud stretch.
    EXPECT_TRUE(wait_until([&] {
        if (file_bytes(sound) == 0)
            return false;
        const std::vector<int> pk = peaks(read_file(sound), 48000);
        size_t first = 0;
        while (first < pk.size() && pk[first] < 500)
            first++;
        return pk.size() >= first + 75;
    }, 60, 0.1)) << "no sound\n" << p.err_text();
    EXPECT_EQ(status_level(), "100");
    struct Step {
        const char *command, *answer, *state;
        double hold;  // seconds the level plays
    } steps[] = {
        {"volume 50", "INFO: volume 50", "50", 1.5},
        {"mute", "INFO: mute on", "50 muted", 1.5},
        {"mute", "INFO: mute off", "50", 0},
        {"volume 131", "ERROR: volume needs a number from 0 to 130", "50", 0},
        {"volume 130", "INFO: volume 130", "130", 1.5},
    };
    for (const Step &s : steps) {
        ASSERT_TRUE(p.send(std::string(s.command) + "\n"));
        EXPECT_TRUE(p.wait_line(s.answer, 30)) << s.command;
        const uintmax_t at = file_bytes(sound);
        EXPECT_EQ(status_level(), s.state) << s.command;
        hold(at, s.hold);
    }
    p.send("quit\n");
    ASSERT_EQ(p.wait_exit(30), 0);

    // Runs of 20 ms windows by level, relative to the level at the start.
    const std::vector<int> pk = peaks(read_file(sound), 48000);
    size_t first = 0;
    while (first < pk.size() && pk[first] < 500)
        first++;
    ASSERT_LT(first + 25, pk.size());
    const double full = pk[first + 20];
    std::vector<char> runs;
    int length = 0;
    char last = 0;
    for (size_t k = first; k < pk.size(); k++) {
        const double r = pk[k] / full;
        const char c = r < 0.02 ? 'Z' : std::abs(r - 0.5) < 0.06 ? 'H' : std::abs(r - 1) < 0.06 ? 'F'
                                                                       : std::abs(r - 1.3) < 0.08 ? 'L' : '?';
        length = c == last ? length + 1 : 1;
        last = c;
        // A level counts once it has held for half a second.
        if (length == 25 && (runs.empty() || runs.back() != c))
            runs.push_back(c);
    }
    const std::string order(runs.begin(), runs.end());
    EXPECT_NE(order.find("FHZ"), std::string::npos) << order;
    EXPECT_NE(order.find('L', order.find("FHZ")), std::string::npos) << order;
}

// Above 100 % a loud block is held at full scale, never clipped: its shape
// stays a sine.
TEST(SoundLevel, LoudBlockIsNotClipped)
{
    std::vector<int16_t> block(4800);
    for (size_t k = 0; k < block.size(); k++)
        block[k] = int16_t(std::lround(30000 * std::sin(2 * M_PI * 440 * double(k) / 48000)));
    const std::vector<int16_t> before = block;
    orva_setVolume(130);
    orva_applyVolume(block.data(), block.size());
    orva_setVolume(100);
    int peak = 0, run = 0, longest_run = 0;
    double worst = 0;
    for (size_t k = 0; k < block.size(); k++) {
        peak = std::max(peak, std::abs(int(block[k])));
        run = std::abs(int(block[k])) >= 32767 ? run + 1 : 0;
        longest_run = std::max(longest_run, run);
        worst = std::max(worst, std::abs(block[k] - before[k] * 32767.0 / 30000));
    }
    EXPECT_GT(peak, 32000);
    EXPECT_LE(longest_run, 1);  // a crest touches full scale, no flat top
    EXPECT_LT(worst, 3.0);
}

// At the end of the title the program says so and ends with status 0;
// with --keep-open it stays, and a seek plays again.
TEST(TitleEnd, EndsTheProgramUnlessKeptOpen)
{
    TempDir dir;
    make_title(dir.path, grey_clip(320, 180, 2), {0.0});
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-open" : "ending");
        std::vector<std::string> args = {"--extended", dir.path};
        if (keep)
            args.insert(args.begin(), "--keep-open");
        Player p(args, {{"KINORO_KEEP_OPEN", ""}});
        EXPECT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
        if (!keep) {
            EXPECT_EQ(p.wait_exit(30), 0) << p.err_text();
            continue;
        }
        // It stays once the pictures have played out, where the program
        // without --keep-open ends: status says ended.
        EXPECT_TRUE(wait_until([&] { return status_line(p).rfind("INFO: status ended ", 0) == 0; }, 60, 0.1))
            << p.err_text();
        EXPECT_TRUE(p.alive());
        p.send("seek 0.5\n");
        EXPECT_TRUE(p.wait_line("EVENT: end of title", 60));
        p.send("quit\n");
        EXPECT_EQ(p.wait_exit(30), 0);
    }
}

// Pixels of a band of the screen that differ from the grey picture.
int marked(const RgbImage &shot, int y0, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < shot.width; x++) {
            const uint8_t *p = &shot.rgb[(size_t(y) * size_t(shot.width) + size_t(x)) * 3];
            n += std::abs(p[0] - 0x80) > 40 || std::abs(p[1] - 0x80) > 40 || std::abs(p[2] - 0x80) > 40;
        }
    return n;
}

// The position bar comes with a pause and stays while paused; after the
// playback goes on it goes. A track change names the track at the top. With
// --no-osd nothing is drawn.
TEST(OnScreenDisplay, BarWhilePausedAndTrackText)
{
    TempDir dir;
    ClipSpec spec = grey_clip(320, 180, 20);
    spec.audio = {"ac3", "ac3"};
    make_title(dir.path, spec, {0.0, 16.0});  // no chapter start inside the test's time
    for (bool off : {false, true}) {
        SCOPED_TRACE(off ? "--no-osd" : "on");
        VirtualDisplay display;
        std::vector<std::string> args = {"--extended", dir.path};
        if (off)
            args.push_back("--no-osd");
        Player p(args, {{"DISPLAY", display.name}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
        const Geometry g = window_geometry(display);
        ASSERT_GT(g.w, 0) << p.err_text();
        const int bottom0 = 675 * 4 / 5, top1 = 675 / 6;
        auto bar = [&](const RgbImage &shot) { return marked(shot, bottom0, 675); };
        auto text_of = [&](const RgbImage &shot) { return marked(shot, 0, top1); };
        // Nothing over the first pictures.
        EXPECT_LE(bar(picture_shown(p, display, g)), 10);

        p.send("pause\n");
        ASSERT_TRUE(p.wait_line("INFO: pause", 30));
        if (!off)
            shot_when(display, [&](const RgbImage &shot) { return bar(shot) > 5000; });
        // Text shown after the pause goes after the same time a bar not held
        // would: once the text has come and gone, such a bar would have too.
        p.send("audio 4353\n");
        ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353", 30));
        int paused = -1;
        if (!off) {
            EXPECT_GT(text_of(shot_when(display, [&](const RgbImage &shot) { return text_of(shot) > 100; })), 100)
                << "no text while paused";
            const RgbImage gone = shot_when(display, [&](const RgbImage &shot) { return text_of(shot) <= 10; });
            EXPECT_LE(text_of(gone), 10) << "the text stayed";
            paused = bar(gone);
        } else {
            paused = bar(screenshot(display.name));
        }

        p.send("playback\n");
        ASSERT_TRUE(p.wait_line("INFO: playback", 30));
        // The bar goes after its time; the pictures move on meanwhile.
        const int resumed = bar(shot_when(display, [&](const RgbImage &shot) { return bar(shot) <= 10; }));
        p.send("audio 4352\n");
        ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4352", 30));
        // Drawn over the next pictures; with --no-osd, not over those after
        // the change either.
        int text = -1;
        if (off) {
            ASSERT_TRUE(pictures_move_on(p, 45000 / 4));
            text = text_of(screenshot(display.name));
        } else {
            text = text_of(shot_when(display, [&](const RgbImage &shot) { return text_of(shot) > 100; }));
        }
        // o shows the bar without an answer. The window's keys are carried
        // out in turn: the answer to the a after it says o has been.
        shell("DISPLAY=" + display.name + " xdotool search --name kinoro key o");
        int asked = -1;
        if (!off)
            asked = bar(shot_when(display, [&](const RgbImage &shot) { return bar(shot) > 5000; }));
        shell("DISPLAY=" + display.name + " xdotool search --name kinoro key a");
        ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353", 30)) << "no answer after o";
        if (off) {
            ASSERT_TRUE(pictures_move_on(p, 45000 / 4));
            asked = bar(screenshot(display.name));
        }
        if (off) {
            EXPECT_LE(paused, 10);
            EXPECT_LE(text, 10);
            EXPECT_LE(asked, 10);
        } else {
            EXPECT_GT(paused, 5000);  // the band and bar across the picture
            EXPECT_GT(text, 100);     // "Audio 1/2: eng  AC-3 stereo"
            EXPECT_GT(asked, 5000);
        }
        EXPECT_LE(resumed, 10);
        p.send("status\n");
        EXPECT_TRUE(p.wait_regex("^INFO: status ", 30));
        const std::vector<std::string> want = {"INFO: pause", "INFO: audio track changed to 4353", "INFO: playback",
                                               "INFO: audio track changed to 4352",
                                               "INFO: audio track changed to 4353"};
        std::vector<std::string> lines = p.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("INFO: status ", 0), 0u) << lines.back();
        lines.pop_back();
        // Besides the answers to the test's own status polls, these and
        // nothing else: o has no answer of its own.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string &l) { return l.rfind("INFO: status ", 0) == 0; }),
                    lines.end());
        EXPECT_EQ(lines, want);
    }
}

// Text shown while paused goes after its time like any other, the held bar
// staying: the clock, resting while paused, still takes it away. A track
// change and a sound level's text alike (the level's text once never came
// while paused: nothing woke the resting clock to draw it).
TEST(OnScreenDisplay, TextWhilePausedGoesAfterItsTime)
{
    TempDir dir;
    ClipSpec spec = grey_clip(320, 180, 20);
    spec.audio = {"ac3", "ac3"};
    make_title(dir.path, spec, {0.0, 16.0});
    const std::pair<const char *, const char *> texts[] = {
        {"audio 4353", "INFO: audio track changed to 4353"},
        {"volume 50", "INFO: volume 50"},
        {"mute", "INFO: mute on"},
    };
    for (const auto &[command, answer] : texts) {
        SCOPED_TRACE(command);
        VirtualDisplay display;
        Player p({"--extended", dir.path},
                 {{"DISPLAY", display.name}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
        const Geometry g = window_geometry(display);
        ASSERT_GT(g.w, 0) << p.err_text();
        picture_shown(p, display, g);
        const int top1 = 675 / 6, bottom0 = 675 * 4 / 5;
        p.send("pause\n");
        ASSERT_TRUE(p.wait_line("INFO: pause", 30));
        // The held bar is up before the text comes.
        shot_when(display, [&](const RgbImage &shot) { return marked(shot, bottom0, 675) > 5000; });
        p.send(std::string(command) + "\n");
        ASSERT_TRUE(p.wait_line(answer, 30));
        const RgbImage with_text =
            shot_when(display, [&](const RgbImage &shot) { return marked(shot, 0, top1) > 100; });
        const int shown = marked(with_text, 0, top1);
        // Past the text's time: the clock takes it away, and nothing else.
        const RgbImage later = shot_when(display, [&](const RgbImage &shot) { return marked(shot, 0, top1) <= 10; });
        EXPECT_GT(shown, 100) << "no text while paused";
        EXPECT_LE(marked(later, 0, top1), 10) << "the text stayed";
        EXPECT_GT(marked(later, bottom0, 675), 5000) << "the held bar went";
    }
}

// Playback that reaches a chapter's start shows the bar by itself, and it
// goes again.
TEST(OnScreenDisplay, BarAtAChapterStart)
{
    TempDir dir;
    make_title(dir.path, grey_clip(320, 180, 10), {0.0, 3.0});
    VirtualDisplay display;
    Player p({"--extended", dir.path}, {{"DISPLAY", display.name}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
    const std::regex form("^INFO: status \\w+ item 0 time [0-9]+ 0:00:0([0-9])[.]([0-9]{3}) ");
    bool before = false, at = false, after = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && !after) {
        p.send("status\n");
        auto line = p.next_line(30, "^INFO: status ");
        std::smatch m;
        if (!line || !std::regex_search(*line, m, form)) {
            sleep_s(0.05);
            continue;
        }
        const double t = std::stoi(m[1]) + std::stoi(m[2]) / 1000.0;
        const int bar = marked(screenshot(display.name), 675 * 4 / 5, 675);
        if (t > 1.0 && t < 2.6)
            before = before || bar <= 10;
        else if (t > 3.3 && t < 4.0)
            at = at || bar > 5000;
        else if (t > 5.3)
            after = bar <= 10;
    }
    EXPECT_TRUE(before) << "a bar before the chapter";
    EXPECT_TRUE(at) << "no bar at the chapter's start";
    EXPECT_TRUE(after) << "the bar stayed";
}

// Escape in full screen leaves it (no answer, the program plays on); in a
// window it quits. f and a double click both enter full screen.
TEST(WindowFit, EscapeLeavesFullScreenBeforeItQuits)
{
    GreyTitleWindow t(320, 180);
    Player &p = *t.player;
    ASSERT_GT(window_geometry(t.display).w, 0) << p.err_text();
    const std::string window = "DISPLAY=" + t.display.name + " xdotool search --name kinoro ";
    // Neither way in nor Escape in full screen answers: the window's events
    // are carried out in turn, so the answer to the space after each says it
    // has been (and a quit would have come before it).
    auto space_answer = [&] {
        shell(window + "key space");
        auto line = p.next_line(30, "^INFO: ");
        return line ? *line : "(no answer)";
    };
    for (const char *enter : {"key f", "mousemove --window %1 20 20 click --repeat 2 --delay 80 1"}) {
        SCOPED_TRACE(enter);
        shell(window + enter);
        EXPECT_EQ(space_answer(), "INFO: pause");
        shell(window + "key Escape");
        EXPECT_EQ(space_answer(), "INFO: playback") << "Escape in full screen";
        EXPECT_TRUE(p.alive());
        p.send("status\n");
        EXPECT_TRUE(p.wait_regex("^INFO: status ", 30)) << "the player answers on";
    }
    shell(window + "key Escape");
    EXPECT_TRUE(p.wait_line("INFO: quit", 30));
    EXPECT_EQ(p.wait_exit(30), 0);
}

}  // namespace
