// Extended mode's window and endings: the window at the title's aspect on a
// small screen, the picture fitted after resizes, the sound level measured
// in the sound file, and the end of the title with and without --keep-open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "engine.h"
#include "media.h"
#include "player.h"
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
Geometry window_geometry(const VirtualDisplay &display, double timeout = 20)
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

// A grey title playing in extended mode's own window on an 800 x 600 screen.
struct GreyTitleWindow {
    TempDir dir;
    VirtualDisplay display{800, 600};
    std::unique_ptr<Player> player;
    GreyTitleWindow(int w, int h)
    {
        make_title(dir.path, grey_clip(w, h, 20), {0.0});
        player = std::make_unique<Player>(std::vector<std::string>{"--extended", dir.path}, own_window(display));
    }
};

bool lit(const RgbImage &shot, int x, int y)
{
    const uint8_t *p = &shot.rgb[(size_t(y) * size_t(shot.width) + size_t(x)) * 3];
    return p[0] > 60 && p[1] > 60 && p[2] > 60;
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
        Player p({"--extended", dir.path}, own_window(display));
        const Geometry g = window_geometry(display);
        EXPECT_EQ(g.w, c.want_w) << p.err_text();
        EXPECT_EQ(g.h, c.want_h);
        if (g.w == 0)
            continue;
        sleep_s(1.0);
        const Extent e = picture_extent(screenshot(display.name, 800, 600), g);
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
    GreyTitleWindow t(640, 360);
    Player &p = *t.player;
    const VirtualDisplay &display = t.display;
    ASSERT_GT(window_geometry(display).w, 0) << p.err_text();
    sleep_s(1.0);
    struct Size {
        int w, h;
        bool paused;
    } sizes[] = {{600, 200, false}, {300, 400, true}, {500, 500, true}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        if (s.paused) {
            p.send("pause\n");
            sleep_s(0.3);
        }
        // Moved to the corner: without a window manager nothing keeps it on the screen.
        shell("DISPLAY=" + display.name + " xdotool search --name kinoro windowsize %@ " + std::to_string(s.w) + " " +
              std::to_string(s.h) + " windowmove %@ 0 0");
        sleep_s(0.8);
        const Geometry g = window_geometry(display);
        ASSERT_EQ(g.w, s.w);
        ASSERT_EQ(g.h, s.h);
        const Extent e = picture_extent(screenshot(display.name, 800, 600), g);
        const double pw = std::min(double(s.w), s.h * 16.0 / 9.0), ph = pw * 9.0 / 16.0;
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
        auto line = p.next_line(5, "^INFO: status ");
        std::smatch m;
        return line && std::regex_search(*line, m, level) ? std::string(m[1]) + std::string(m[2]) : "";
    };
    sleep_s(2.0);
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
        EXPECT_TRUE(p.wait_line(s.answer)) << s.command;
        EXPECT_EQ(status_level(), s.state) << s.command;
        sleep_s(s.hold);
    }
    p.send("quit\n");
    ASSERT_EQ(p.wait_exit(10), 0);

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
        EXPECT_TRUE(p.wait_line("EVENT: end of title", 20)) << p.err_text();
        if (!keep) {
            EXPECT_EQ(p.wait_exit(10), 0) << p.err_text();
            continue;
        }
        sleep_s(1.0);
        EXPECT_TRUE(p.alive());
        p.send("seek 0.5\n");
        EXPECT_TRUE(p.wait_line("EVENT: end of title", 20));
        p.send("quit\n");
        EXPECT_EQ(p.wait_exit(10), 0);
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

// The position bar comes with a pause and stays while paused; 2 s after
// the playback goes on it is gone. A track change names the track at the
// top. With --no-osd nothing is drawn.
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
        ASSERT_GT(window_geometry(display).w, 0) << p.err_text();
        sleep_s(1.5);
        const int bottom0 = 675 * 4 / 5, top1 = 675 / 6;
        EXPECT_LE(marked(screenshot(display.name), bottom0, 675), 10);
        p.send("pause\n");
        ASSERT_TRUE(p.wait_line("INFO: pause"));
        sleep_s(2.0);  // longer than the bar shows after other causes
        const int paused = marked(screenshot(display.name), bottom0, 675);
        p.send("playback\n");
        ASSERT_TRUE(p.wait_line("INFO: playback"));
        sleep_s(2.0);
        const int resumed = marked(screenshot(display.name), bottom0, 675);
        p.send("audio 4353\n");
        ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353"));
        sleep_s(0.3);
        const int text = marked(screenshot(display.name), 0, top1);
        // o shows the bar without an answer.
        shell("DISPLAY=" + display.name + " xdotool search --name kinoro key o");
        sleep_s(0.4);
        const int asked = marked(screenshot(display.name), bottom0, 675);
        if (off) {
            EXPECT_LE(paused, 10);
            EXPECT_LE(text, 10);
            EXPECT_LE(asked, 10);
        } else {
            EXPECT_GT(paused, 5000);  // the band and bar across the picture
            EXPECT_GT(text, 100);     // "Audio 2/2: eng  AC-3 stereo"
            EXPECT_GT(asked, 5000);
        }
        EXPECT_LE(resumed, 10);
        p.send("status\n");
        EXPECT_TRUE(p.wait_regex("^INFO: status ")) << "o has no answer of its own";
        EXPECT_EQ(p.lines().size(), 4u) << "pause, playback, audio, status";
    }
}

// Text shown while paused goes after its time like any other, the held bar
// staying: the clock, resting while paused, still takes it away.
TEST(OnScreenDisplay, TextWhilePausedGoesAfterItsTime)
{
    TempDir dir;
    ClipSpec spec = grey_clip(320, 180, 20);
    spec.audio = {"ac3", "ac3"};
    make_title(dir.path, spec, {0.0, 16.0});
    VirtualDisplay display;
    Player p({"--extended", dir.path}, {{"DISPLAY", display.name}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_GT(window_geometry(display).w, 0) << p.err_text();
    sleep_s(1.0);
    p.send("pause\n");
    ASSERT_TRUE(p.wait_line("INFO: pause"));
    sleep_s(0.5);
    const int top1 = 675 / 6, bottom0 = 675 * 4 / 5;
    p.send("audio 4353\n");
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353"));
    sleep_s(0.3);
    const int shown = marked(screenshot(display.name), 0, top1);
    sleep_s(2.0);  // past the text's 1.5 s
    const RgbImage later = screenshot(display.name);
    EXPECT_GT(shown, 100) << "no text while paused";
    EXPECT_LE(marked(later, 0, top1), 10) << "the text stayed";
    EXPECT_GT(marked(later, bottom0, 675), 5000) << "the held bar went";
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && !after) {
        p.send("status\n");
        auto line = p.next_line(5, "^INFO: status ");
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
    for (const char *enter : {"key f", "mousemove --window %1 20 20 click --repeat 2 --delay 80 1"}) {
        SCOPED_TRACE(enter);
        shell(window + enter);
        sleep_s(0.5);
        shell(window + "key Escape");
        sleep_s(0.5);
        EXPECT_TRUE(p.alive());
        p.send("status\n");
        EXPECT_TRUE(p.wait_regex("^INFO: status ")) << "the player answers on";
    }
    shell(window + "key Escape");
    EXPECT_TRUE(p.wait_line("INFO: quit"));
    EXPECT_EQ(p.wait_exit(10), 0);
}

}  // namespace
