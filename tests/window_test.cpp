// The real program in a window on a virtual display: status against the
// picture that a screenshot finds, and in extended mode the window's keys
// (sent with xdotool) and its close button.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "media.h"
#include "player.h"
#include "shown_log.h"
#include "testutil.h"

// Last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

namespace {

PlayerEnv window_env(const VirtualDisplay &display)
{
    return {{"DISPLAY", display.name}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}};
}

void sleep_s(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Answers are the console's INFO and ERROR lines; other output is skipped.
const char answer_pattern[] = "^(INFO|ERROR): ";

std::string answer(Player &p, double timeout = 30.0)
{
    auto line = p.next_line(timeout, answer_pattern);
    return line ? *line : "(no answer)";
}

// Waits until the program has printed line (anywhere in its output so far).
bool printed(Player &p, const std::string &line, double timeout)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    do {
        for (const std::string &l : p.lines())
            if (l == line)
                return true;
        sleep_s(0.1);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

struct PlayStatus {
    std::string state;
    bool shown = false;
    long item = -1;
    long long time = -1;  // 45 kHz playlist clock
    std::string line;
};

PlayStatus ask_status(Player &p)
{
    PlayStatus st;
    if (!p.send("status\n"))
        return st;
    st.line = answer(p);
    static const std::regex form("^INFO: status (playing|paused|seeking|ended) "
                                 "(item none time none|item ([0-9]+) time ([0-9]+) [0-9]+:[0-9]{2}:[0-9]{2}[.][0-9]{3}) "
                                 "video \\S+ audio \\S+ subtitle \\S+( dropped [0-9]+ repeated [0-9]+ volume [0-9]+( muted)?)?$");
    std::smatch m;
    if (!std::regex_match(st.line, m, form))
        return st;
    st.state = m[1];
    if (m[3].matched) {
        st.shown = true;
        st.item = std::stol(m[3]);
        st.time = std::stoll(m[4]);
    }
    return st;
}

// The status once no seek is under way: a step from the picture on screen is
// measured from the picture the seek before it brought.
PlayStatus settled_status(Player &p)
{
    PlayStatus st;
    wait_until([&] {
        st = ask_status(p);
        return st.state != "seeking";
    }, 60, 0.1);
    return st;
}

// Small copies keep the comparisons quick.
constexpr int CMP_W = 160, CMP_H = 90;

// Index of the reference picture closest to the window's picture.
int picture_on_screen(const VirtualDisplay &display, const std::vector<RgbImage> &refs)
{
    RgbImage small = scaled(screenshot(display.name), CMP_W, CMP_H);
    int best = -1;
    double best_q = 0;
    for (size_t i = 0; i < refs.size(); i++) {
        double q = psnr(small, refs[i]);
        if (q > best_q)
            best_q = q, best = static_cast<int>(i);
    }
    // Scaled twice, the test pictures keep about 20 dB; a black or broken
    // window matches nothing this well.
    return best_q > 15.0 ? best : -1;
}

std::string xdotool(const VirtualDisplay &display, const std::string &args)
{
    std::string out;
    run_command("DISPLAY=" + display.name + " xdotool " + args + " 2>/dev/null", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The id of the window whose name holds name, once it is mapped; 0 when
// none came within timeout seconds.
unsigned long find_window(const VirtualDisplay &display, const std::string &name, double timeout)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
        std::string id = xdotool(display, "search --onlyvisible --name '" + name + "'");
        if (!id.empty())
            return std::stoul(id.substr(0, id.find('\n')));
        sleep_s(0.1);
    }
    return 0;
}

void key(const VirtualDisplay &display, const std::string &keysym)
{
    xdotool(display, "search --onlyvisible --name kinoro key " + keysym);
}

// What a window manager sends when the close button is pressed.
bool press_close_button(const VirtualDisplay &display, unsigned long window)
{
    Display *x = XOpenDisplay(display.name.c_str());
    if (!x)
        return false;
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(x, window, False, NoEventMask, &ev) != 0;
    XSync(x, False);
    XCloseDisplay(x);
    return sent;
}

bool probe_file_left(const std::string &clip)
{
    for (const std::string &f : probe_files_in_tmp())
        if (f.find("temp_" + clip) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> mode_args(const std::string &mode, const std::string &root)
{
    std::vector<std::string> args;
    if (!mode.empty())
        args.push_back(mode);
    args.push_back(root);
    return args;
}

class WindowStatus : public ::testing::TestWithParam<const char *> {};

// The time status reports is that of the picture a screenshot finds: from
// the first picture (the start-up seek's target, mark 0 at a keyframe), while
// playing (a screenshot taken between two status lines lies between their
// pictures) and after the end (the last picture stays).
TEST_P(WindowStatus, TimeIsThePictureOnScreen)
{
    VirtualDisplay display;
    TempDir dir;
    ClipSpec spec;  // 23.976 Hz, a keyframe every 24 pictures
    spec.seconds = 6.0;
    // Mark 0 on the keyframe of picture 48, so the first picture is known.
    const double frame = 1001.0 / 24000.0;
    const std::string clip = "07321";
    make_title(dir.path + "/disc", spec, {48 * frame, 4.0}, clip);
    const std::string clip_path = encode_clip(spec);
    const MplsDesc desc = title_playlist(spec, clip_path, {48 * frame, 4.0}, clip);
    const std::vector<RgbImage> refs = reference_frames(clip_path, CMP_W, CMP_H);
    ASSERT_GT(refs.size(), 140u);
    const uint32_t in = desc.items.at(0).in;
    const double ticks_per_frame = 45000.0 * frame;
    auto index_of = [&](const PlayStatus &st) { return std::lround((st.time - in) / ticks_per_frame); };

    const std::string log = dir.path + "/shown.log";
    PlayerEnv env = window_env(display);
    env.push_back({"KINORO_SHOWN_LOG", log});
    // Extended mode without its on-screen display: the screenshots are of
    // the pictures alone (the default player has none).
    std::vector<std::string> args = mode_args(GetParam(), dir.path + "/disc");
    if (*GetParam())
        args.insert(args.begin() + 1, "--no-osd");
    Player p(args, env);
    // The default caption, or the disc's folder in extended mode.
    const std::string caption = *GetParam() ? "disc - kinoro" : "Maravel 0.1 alpha";
    unsigned long window = find_window(display, caption, 60);
    ASSERT_NE(window, 0u) << p.err_text();
    EXPECT_EQ(xdotool(display, "getwindowname " + std::to_string(window)), caption);
    PlayStatus first;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!first.shown && std::chrono::steady_clock::now() < end) {
        first = ask_status(p);
        ASSERT_FALSE(first.state.empty()) << first.line;
        sleep_s(0.02);
    }
    ASSERT_TRUE(first.shown) << p.err_text();
    EXPECT_EQ(first.item, 0);
    // The clock's first picture is the mark's (the log's stamps are the
    // clip's, twice the playlist's ticks), and the status names one it showed.
    auto index_of_pts = [&](long long pts) { return std::lround((pts / 2.0 - in) / ticks_per_frame); };
    std::vector<Shown> shown_then;
    EXPECT_TRUE(wait_until([&] {
        shown_then = read_shown(log);
        return std::any_of(shown_then.begin(), shown_then.end(),
                           [&](const Shown &s) { return !s.dropped && index_of_pts(s.pts) == index_of(first); });
    }, 30)) << first.line;
    ASSERT_FALSE(shown_then.empty());
    EXPECT_EQ(index_of_pts(shown_then.front().pts), 48);
    EXPECT_GE(index_of(first), 48) << first.line;

    int rounds = 0;
    for (; rounds < 3; rounds++) {
        PlayStatus before = ask_status(p);
        int shown = picture_on_screen(display, refs);
        PlayStatus after = ask_status(p);
        if (before.state == "ended" || after.state == "ended")
            break;
        ASSERT_TRUE(before.shown && after.shown);
        EXPECT_GE(shown, index_of(before) - 1) << before.line;
        EXPECT_LE(shown, index_of(after) + 1) << after.line;
        // The next round at a later picture, half a second of the title on.
        wait_until([&] {
            const PlayStatus st = ask_status(p);
            return st.state != "playing" || index_of(st) >= index_of(after) + 12;
        }, 30);
    }
    EXPECT_GT(rounds, 0) << "no picture on screen while playing";

    // Extended mode plays the title, whose end has its own line.
    ASSERT_TRUE(printed(p, *GetParam() ? "EVENT: end of title" : "move to next stream", 60));
    PlayStatus last;
    end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (last.state != "ended" && std::chrono::steady_clock::now() < end) {
        sleep_s(0.2);
        last = ask_status(p);
    }
    ASSERT_EQ(last.state, "ended") << last.line;
    // The decoder is not drained at the clip's end, so the last few pictures
    // may never come; the one that stays is the one status names.
    EXPECT_NEAR(index_of(last), static_cast<long>(refs.size()) - 1, 12) << last.line;
    EXPECT_NEAR(picture_on_screen(display, refs), index_of(last), 1) << last.line;
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowStatus, ::testing::Values("", "--extended"),
                         [](const auto &info) { return std::string(*info.param ? "Extended" : "Default"); });

// A title of three chapters at 0, 10 and 20 s with two audio tracks.
struct KeysTitle {
    TempDir dir;
    std::string root = dir.path + "/Keys Disc";
    ClipSpec spec;
    MplsDesc desc;
    std::string clip;
    explicit KeysTitle(const std::string &clip_name) : clip(clip_name)
    {
        spec.seconds = 30.0;
        spec.audio = {"ac3", "ac3"};
        make_title(root, spec, {0.0, 10.0, 20.0}, clip);
        desc = title_playlist(spec, encode_clip(spec), {0.0, 10.0, 20.0}, clip);
    }
};

// Every key prints the line of the console command it stands for and does
// what that command does; the caption names the disc's folder; q ends the
// program with status 0 and leaves nothing behind.
TEST(WindowKeys, KeysActAsTheirCommands)
{
    VirtualDisplay display;
    KeysTitle t("07331");
    Player p({"--extended", t.root}, window_env(display));
    unsigned long window = find_window(display, "kinoro", 60);
    ASSERT_NE(window, 0u) << p.err_text();
    EXPECT_EQ(xdotool(display, "getwindowname " + std::to_string(window)), "Keys Disc - kinoro");

    // Keys that move are tried once a picture is on screen.
    PlayStatus st;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!st.shown && std::chrono::steady_clock::now() < end) {
        sleep_s(0.1);
        st = ask_status(p);
    }
    ASSERT_TRUE(st.shown) << p.err_text();

    key(display, "space");
    ASSERT_EQ(answer(p), "INFO: pause");
    EXPECT_EQ(ask_status(p).state, "paused");
    key(display, "space");
    ASSERT_EQ(answer(p), "INFO: playback");
    EXPECT_NE(ask_status(p).state, "paused");

    const uint32_t in = t.desc.items[0].in;
    const long long ten = 10 * 45000;
    std::smatch m;
    const std::regex seek_answer("^INFO: seek to ([0-9]+)$");
    // A step from the picture on screen: compared with the status just before.
    // The picture moves on while the key travels (long on a slow or
    // instrumented build), so the place may lie later by the time that took.
    for (const char *k : {"Right", "Left"}) {
        PlayStatus before = settled_status(p);
        ASSERT_TRUE(before.shown);
        const auto asked = std::chrono::steady_clock::now();
        key(display, k);
        std::string a = answer(p);
        const double travel = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        ASSERT_TRUE(std::regex_match(a, m, seek_answer)) << k << ": " << a;
        long long want = std::max<long long>(before.time + (k[0] == 'R' ? ten : -ten), in);
        const long long got = std::stoll(m[1]);
        EXPECT_GE(got, want - 45000 / 2) << k << " from " << before.line;
        EXPECT_LE(got, want + 45000 / 2 + static_cast<long long>(travel * 45000)) << k << " from " << before.line;
    }
    // One minute reaches past either end of a 30 s title: forward to half a
    // second before its end, back to its start.
    key(display, "Up");
    std::string to_end = answer(p);
    ASSERT_TRUE(std::regex_match(to_end, m, seek_answer)) << to_end;
    EXPECT_NEAR(std::stoll(m[1]), t.desc.items[0].out - 22500, 45) << to_end;
    key(display, "Down");
    EXPECT_EQ(answer(p), "INFO: seek to " + std::to_string(in));

    // Chapters: Page Down goes to the next chapter after the picture on screen,
    // Page Up to the one before.
    std::vector<std::string> chapter_answers;
    for (const MplsMark &mk : t.desc.marks)
        chapter_answers.push_back("INFO: seek to " + std::to_string(mk.time));
    for (const char *k : {"Next", "Prior"}) {
        PlayStatus before = settled_status(p);
        ASSERT_TRUE(before.shown);
        size_t now = 0;
        for (size_t c = 0; c < t.desc.marks.size(); c++)
            if (t.desc.marks[c].time <= before.time)
                now = c + 1;
        size_t want = k[0] == 'N' ? now + 1 : std::max<size_t>(now - 1, 1);
        key(display, k);
        std::string a = answer(p);
        // The picture may cross into the next chapter meanwhile.
        bool near = a == chapter_answers.at(want - 1) ||
                    (want < chapter_answers.size() && a == chapter_answers.at(want));
        EXPECT_TRUE(near) << k << " from " << before.line << ": " << a;
    }

    // Audio cycles through both tracks; subtitles through the PG track and off.
    for (const char *want : {"audio track changed to 4353", "audio track changed to 4352"}) {
        key(display, "a");
        EXPECT_EQ(answer(p), std::string("INFO: ") + want);
    }
    for (const char *want : {"subtitle track changed to 65535", "subtitle track changed to 4608"}) {
        key(display, "s");
        EXPECT_EQ(answer(p), std::string("INFO: ") + want);
    }
    // Status names them once the walker serves them.
    const std::regex served(" audio 0x1100 subtitle 0x1200( |$)");
    std::string line;
    EXPECT_TRUE(wait_until([&] {
        line = ask_status(p).line;
        return std::regex_search(line, served);
    }, 60, 0.1)) << line;

    // Full screen there and back; the program answers on. f has no answer
    // of its own: the window's keys are carried out in turn, so the answer
    // to the space after it says it has been.
    key(display, "f");
    key(display, "space");
    EXPECT_EQ(answer(p), "INFO: pause") << "after f";
    key(display, "f");
    key(display, "space");
    EXPECT_EQ(answer(p), "INFO: playback") << "after f again";
    EXPECT_EQ(ask_status(p).state, "playing");

    key(display, "q");
    EXPECT_EQ(answer(p), "INFO: quit");
    EXPECT_EQ(p.wait_exit(30.0), 0) << p.err_text();
    EXPECT_EQ(find_window(display, "kinoro", 0.5), 0u) << "window still open";
    EXPECT_FALSE(probe_file_left(t.clip));
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// Escape, the close button and the console's quit each end the program with
// status 0 and the answer "INFO: quit", in the middle of playback.
TEST(WindowKeys, EveryWayOutEndsWithStatusZero)
{
    VirtualDisplay display;
    KeysTitle t("07341");
    for (const char *how : {"Escape", "close button", "quit command"}) {
        Player p({"--extended", t.root}, window_env(display));
        unsigned long window = find_window(display, "kinoro", 60);
        ASSERT_NE(window, 0u) << how << "\n" << p.err_text();
        // In the middle of playback: once a picture is on screen.
        ASSERT_TRUE(wait_until([&] { return ask_status(p).shown; }, 60, 0.1)) << how << "\n" << p.err_text();
        if (std::string(how) == "Escape")
            key(display, "Escape");
        else if (std::string(how) == "close button")
            ASSERT_TRUE(press_close_button(display, window));
        else
            ASSERT_TRUE(p.send("quit\n"));
        EXPECT_EQ(answer(p), "INFO: quit") << how;
        EXPECT_EQ(p.wait_exit(30.0), 0) << how << "\n" << p.err_text();
        EXPECT_EQ(find_window(display, "kinoro", 0.5), 0u) << how << ": window still open";
        EXPECT_FALSE(probe_file_left(t.clip)) << how;
        EXPECT_EQ(sanitizer_report(p.err_text()), "") << how;
    }
}

}  // namespace
