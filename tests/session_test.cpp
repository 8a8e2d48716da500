// Extended mode's one-process session: a title's playlists play one after
// another in the same process, window and sound device; stills hold the last
// picture; the disc's user-operation masks refuse what they mask; the
// player status registers follow what plays.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "display.h"
#include "player.h"
#include "screen_sound.h"
#include "session_disc.h"
#include "shown_log.h"
#include "testutil.h"

namespace {

// Generous for a busy two-processor machine under the sanitizers.
constexpr double PATIENCE = 60;
constexpr int RATE = 48000, CHANNELS = 2;

// Waits until the program's standard output holds line, wherever it lies:
// events come in their own order with respect to command answers, which the
// cursor of next_line walks past.
bool saw(Player &p, const std::string &line, double timeout = PATIENCE)
{
    return wait_until(
        [&] {
            const std::vector<std::string> out = p.lines();
            return std::find(out.begin(), out.end(), line) != out.end();
        },
        timeout);
}

// Waits until one of lines is in the output; the first of them found, or
// empty when none came.
std::string saw_one_of(Player &p, const std::vector<std::string> &lines, double timeout = PATIENCE)
{
    std::string found;
    wait_until(
        [&] {
            for (const std::string &l : p.lines())
                if (std::find(lines.begin(), lines.end(), l) != lines.end()) {
                    found = l;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

bool saw_prefix(Player &p, const std::string &prefix)
{
    const std::vector<std::string> out = p.lines();
    return std::any_of(out.begin(), out.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// The answer to a command: the next line after the cursor that matches.
std::string ask(Player &p, const std::string &command, const std::string &answer_pattern)
{
    if (!p.send(command + "\n"))
        return "(could not send " + command + ")";
    return p.next_line(PATIENCE, answer_pattern).value_or("(no answer to " + command + ")");
}

// The value of a player status register as the psr query answers it; -1
// without an answer.
long long psr_value(Player &p, int n)
{
    const std::string line = ask(p, "psr " + std::to_string(n), "^(INFO: psr|ERROR:) ");
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("INFO: psr " + std::to_string(n) + " ([0-9]+)")))
        return -1;
    return std::stoll(m[1]);
}

// The program's command line from /proc, arguments joined by spaces; empty
// when it cannot be read.
std::string cmdline_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

// The session's, playlist by playlist, and the title's events, in the order
// they were written.
std::vector<std::string> session_events(const std::vector<std::string> &out)
{
    static const std::regex event("^EVENT: (title [0-9]+ plays |end of playlist|end of title)");
    std::vector<std::string> events;
    for (const std::string &l : out)
        if (std::regex_search(l, event))
            events.push_back(l);
    return events;
}

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// The mapped windows at the top of a display (no window manager runs, so the
// program's window is a child of the root), and a property a test sets on a
// window to know it again: a window made anew, even under an identifier the
// server gives out again, does not have it.
struct TopWindows {
    explicit TopWindows(const std::string &name) : x(XOpenDisplay(name.c_str()))
    {
        // A window that goes away between the listing and a request makes an
        // error, which must not end the test.
        XSetErrorHandler(ignore_x_error);
        if (x)
            mark_atom = XInternAtom(x, "KINORO_SESSION_TEST_MARK", False);
    }
    ~TopWindows()
    {
        if (x)
            XCloseDisplay(x);
    }
    std::vector<Window> mapped()
    {
        std::vector<Window> found;
        if (!x)
            return found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
            return found;
        for (unsigned k = 0; k < count; k++) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x, children[k], &a) && a.map_state == IsViewable)
                found.push_back(children[k]);
        }
        if (children)
            XFree(children);
        return found;
    }
    void mark(Window w)
    {
        const unsigned long value = 1;
        XChangeProperty(x, w, mark_atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&value), 1);
        XSync(x, False);
    }
    bool marked(Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        const bool has = XGetWindowProperty(x, w, mark_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                            &after, &data) == Success &&
                         type == XA_CARDINAL && items == 1;
        if (data)
            XFree(data);
        return has;
    }

private:
    Display *x = nullptr;
    Atom mark_atom = 0;
};

// Where each tone is loud in a sound file, in 10 ms windows: the first and
// last window, how many, and the tone's median level over them. A window
// counts for a tone when the tone is louder on both channels than half of
// `level` and than any other of the tones.
struct ToneSpan {
    long first = -1, last = -1;
    size_t loud = 0;
    double median = 0;
};
constexpr double WINDOW_S = 0.01;

std::vector<ToneSpan> tone_spans(const std::vector<uint8_t> &raw, const std::vector<int> &tones, double level)
{
    const size_t window = size_t(RATE * WINDOW_S), frames = raw.size() / (2 * CHANNELS);
    std::vector<ToneSpan> spans(tones.size());
    std::vector<std::vector<double>> levels(tones.size());
    for (size_t at = 0; at + window <= frames; at += window) {
        int best = -1;
        double best_level = 0;
        for (size_t k = 0; k < tones.size(); k++) {
            const double left = tone_level(raw, RATE, CHANNELS, 0, at, at + window, tones[k]);
            const double right = tone_level(raw, RATE, CHANNELS, 1, at, at + window, tones[k]);
            if (std::min(left, right) > std::max(level / 2, best_level)) {
                best = int(k);
                best_level = std::min(left, right);
            }
        }
        if (best < 0)
            continue;
        ToneSpan &s = spans[size_t(best)];
        const long w = long(at / window);
        if (s.first < 0)
            s.first = w;
        s.last = w;
        s.loud++;
        levels[size_t(best)].push_back(best_level);
    }
    for (size_t k = 0; k < tones.size(); k++)
        if (!levels[k].empty()) {
            std::nth_element(levels[k].begin(), levels[k].begin() + levels[k].size() / 2, levels[k].end());
            spans[k].median = levels[k][levels[k].size() / 2];
        }
    return spans;
}

std::string describe(const std::vector<ToneSpan> &spans)
{
    std::string text;
    for (const ToneSpan &s : spans)
        text += "[" + std::to_string(s.first * WINDOW_S) + " s .. " + std::to_string(s.last * WINDOW_S) + " s, " +
                std::to_string(s.loud * WINDOW_S) + " s loud at " + std::to_string(s.median) + "] ";
    return text;
}

// The sound device's output so far, in seconds of its own time.
double device_seconds(const std::string &sound_file)
{
    return double(file_bytes(sound_file)) / (2.0 * CHANNELS * RATE);
}

}  // namespace

// A title of three playlists: one process, one window and one sound device
// from its start to its end, the volume set at the start kept throughout,
// and each playlist's sound right after the one before.
TEST(Session, TitleOfThreePlaylistsInOneProcess)
{
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    make_session_title(root);
    VirtualDisplay display;
    const std::string sound_file = tmp.path + "/sound.raw";
    PlayerEnv env = window_env(display, sound_file);
    env.push_back({"KINORO_KEEP_OPEN", "0"});
    Player p({"--extended", "--no-osd", root}, env);
    ASSERT_EQ(ask(p, "volume 40", "^(INFO: volume|ERROR:)"), "INFO: volume 40") << p.err_text();
    // The answer comes from the program itself, so /proc now shows its own
    // command line.
    const pid_t pid = p.pid();
    const std::string cmdline = cmdline_of(pid);
    ASSERT_NE(cmdline.find("--extended"), std::string::npos) << cmdline;

    TopWindows windows(display.name);
    ASSERT_TRUE(saw(p, "EVENT: title 1 plays 00001.mpls")) << p.err_text();
    std::vector<Window> first;
    ASSERT_TRUE(wait_until([&] { return !(first = windows.mapped()).empty(); }, PATIENCE));
    for (Window w : first)
        windows.mark(w);

    ASSERT_TRUE(saw(p, "EVENT: title 1 plays 00003.mpls")) << p.err_text();
    const std::string status = ask(p, "status", "^INFO: status ");
    EXPECT_NE(status.find(" volume 40"), std::string::npos) << status;
    EXPECT_NE(status.find(" title 1"), std::string::npos) << status;
    EXPECT_EQ(cmdline_of(pid), cmdline);
    // The window of the first playlist, and no other, during the third.
    std::vector<Window> third;
    ASSERT_TRUE(wait_until([&] { return !(third = windows.mapped()).empty(); }, PATIENCE));
    for (Window w : third)
        EXPECT_TRUE(windows.marked(w)) << "window " << w << " is not the first playlist's";

    EXPECT_EQ(p.wait_exit(PATIENCE), 0) << p.err_text();
    EXPECT_EQ(session_events(p.lines()),
              (std::vector<std::string>{"EVENT: title 1 plays 00001.mpls", "EVENT: end of playlist 00001",
                                        "EVENT: title 1 plays 00002.mpls", "EVENT: end of playlist 00002",
                                        "EVENT: title 1 plays 00003.mpls", "EVENT: end of playlist 00003",
                                        "EVENT: end of title"}));

    // Every tone, in the playlists' order, each a little after the one
    // before ends: the device goes on from one playlist to the next, at the
    // volume set at the start (the clips' tones are at 1/8 of full scale).
    const double level = 32767.0 / 8 * 0.40;
    const std::vector<ToneSpan> spans = tone_spans(read_file(sound_file), SESSION_TONES, level);
    for (size_t k = 0; k < spans.size(); k++) {
        EXPECT_GE(spans[k].loud * WINDOW_S, 2.0) << "tone " << SESSION_TONES[k] << ": " << describe(spans);
        EXPECT_NEAR(spans[k].median, level, 0.15 * level) << "tone " << SESSION_TONES[k] << ": " << describe(spans);
        if (k == 0)
            continue;
        EXPECT_LT(spans[k - 1].last, spans[k].first) << describe(spans);
        const double gap = double(spans[k].first - spans[k - 1].last - 1) * WINDOW_S;
        EXPECT_LE(gap, 0.25) << "silence before tone " << SESSION_TONES[k] << ": " << describe(spans);
    }
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// An infinite still holds the last picture until released: while the
// device's time runs on, the playlist does not end; playback, or the space
// key in the window, moves on.
// How an infinite still is let go: the playback command, or the space key
// in the window.
struct StillRelease {
    const char *name;
    bool key;
};

class InfiniteStill : public ::testing::TestWithParam<StillRelease> {};

TEST_P(InfiniteStill, HeldUntilPlayback)
{
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    SessionItem item;
    item.seconds = 2;
    item.still_mode = 2;
    make_item_title(root, {item});
    const std::string sound_file = tmp.path + "/sound.raw";
    std::optional<VirtualDisplay> display;
    PlayerEnv env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound_file}, {"KINORO_KEEP_OPEN", "0"}};
    if (GetParam().key) {
        display.emplace();
        env = window_env(*display, sound_file);
        env.push_back({"KINORO_KEEP_OPEN", "0"});
    }
    Player p({"--extended", "--no-osd", root}, env);
    // A title that ends without the still fails here, not at the deadline.
    ASSERT_EQ(saw_one_of(p, {"EVENT: still item 0 until a key", "EVENT: end of title"}),
              "EVENT: still item 0 until a key")
        << p.err_text();
    EXPECT_TRUE(p.wait_status("^INFO: status still item 0 ", PATIENCE)) << p.err_text();
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 2.0));
    EXPECT_FALSE(saw_prefix(p, "EVENT: end of playlist"));
    EXPECT_FALSE(saw_prefix(p, "EVENT: end of title"));
    const std::string status = ask(p, "status", "^INFO: status ");
    EXPECT_TRUE(std::regex_search(status, std::regex("^INFO: status still item 0 "))) << status;

    if (GetParam().key)
        ASSERT_EQ(run_command("DISPLAY=" + display->name +
                              " xdotool search --onlyvisible --name kinoro key space >/dev/null 2>&1"),
                  0);
    else
        EXPECT_EQ(ask(p, "playback", "^(INFO|ERROR): "), "INFO: playback");
    ASSERT_TRUE(saw(p, "EVENT: end of playlist 00001")) << p.err_text();
    ASSERT_TRUE(saw(p, "EVENT: end of title")) << p.err_text();
    EXPECT_EQ(p.wait_exit(PATIENCE), 0) << p.err_text();
    EXPECT_EQ(session_events(p.lines()),
              (std::vector<std::string>{"EVENT: title 1 plays 00001.mpls", "EVENT: end of playlist 00001",
                                        "EVENT: end of title"}));
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

INSTANTIATE_TEST_SUITE_P(Session, InfiniteStill,
                         ::testing::Values(StillRelease{"Command", false}, StillRelease{"SpaceKey", true}),
                         [](const ::testing::TestParamInfo<StillRelease> &i) { return std::string(i.param.name); });

// A still of 2 s ends by itself, after 2 s of the sound device's time.
TEST(Session, FiniteStillEndsAfterItsTime)
{
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    SessionItem item;
    item.seconds = 2;
    item.still_mode = 1;
    item.still_time = 2;
    make_item_title(root, {item});
    const std::string sound_file = tmp.path + "/sound.raw";
    Player p({"--extended", root},
             {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound_file}, {"KINORO_KEEP_OPEN", "0"}});
    ASSERT_EQ(saw_one_of(p, {"EVENT: still item 0 for 2 s", "EVENT: end of title"}), "EVENT: still item 0 for 2 s")
        << p.err_text();
    const double still_from = device_seconds(sound_file);
    EXPECT_FALSE(saw_prefix(p, "EVENT: end of playlist"));
    ASSERT_TRUE(saw(p, "EVENT: end of playlist 00001")) << p.err_text();
    const double still_to = device_seconds(sound_file);
    // The device writes in real time, silence included; a busy machine
    // makes it write a little less than the time passed, never more.
    EXPECT_GE(still_to - still_from, 1.8);
    EXPECT_EQ(p.wait_exit(PATIENCE), 0) << p.err_text();
    EXPECT_EQ(session_events(p.lines()),
              (std::vector<std::string>{"EVENT: title 1 plays 00001.mpls", "EVENT: end of playlist 00001",
                                        "EVENT: end of title"}));
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// The time-search bit of the playlist's mask refuses seeking throughout the
// playlist, that of a play item's mask while that item plays; a refusal
// leaves the player as it was. Neighbouring bits do not refuse it.
TEST(Session, MaskedSeekRefusedWithItsReason)
{
    const std::string refused = "ERROR: the disc does not allow seeking now";
    const std::string allowed = "INFO: seek to [0-9]+";
    const struct {
        const char *name;
        uint64_t playlist_mask, item0_mask;
        std::string item0_answer, item1_answer;
    } cases[] = {
        {"no mask", 0, 0, allowed, allowed},
        {"playlist mask", uo_bit(3), 0, refused, refused},
        {"first item's mask", 0, uo_bit(3), refused, allowed},
        {"neighbouring bits", uo_bit(2) | uo_bit(4), uo_bit(2) | uo_bit(4), allowed, allowed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string root = tmp.path + "/disc";
        SessionItem first, second;
        first.seconds = 5;
        first.uo_mask = c.item0_mask;
        second.tone = 660;
        make_item_title(root, {first, second}, c.playlist_mask);
        Player p({"--extended", root});
        ASSERT_TRUE(saw(p, "EVENT: title 1 plays 00001.mpls")) << p.err_text();
        ASSERT_TRUE(p.wait_status("^INFO: status playing item 0 ", PATIENCE)) << p.err_text();
        const std::string first_answer = ask(p, "seek 1", "^(INFO|ERROR): ");
        EXPECT_TRUE(std::regex_match(first_answer, std::regex(c.item0_answer))) << first_answer;
        // Refused or not, the title plays on, and pauses when asked.
        EXPECT_TRUE(p.wait_status("^INFO: status playing ", PATIENCE));
        EXPECT_EQ(ask(p, "pause", "^(INFO|ERROR): "), "INFO: pause");
        EXPECT_TRUE(p.wait_status("^INFO: status paused ", PATIENCE));
        EXPECT_EQ(ask(p, "playback", "^(INFO|ERROR): "), "INFO: playback");

        ASSERT_TRUE(p.wait_status("^INFO: status (playing|ended) item 1 ", PATIENCE)) << p.err_text();
        const std::string second_answer = ask(p, "seek 1", "^(INFO|ERROR): ");
        EXPECT_TRUE(std::regex_match(second_answer, std::regex(c.item1_answer))) << second_answer;
        p.send("quit\n");
        EXPECT_EQ(p.wait_exit(PATIENCE), 0);
        EXPECT_EQ(sanitizer_report(p.err_text()), "");
    }
}

// The player status registers as the psr query reads them: the title, the
// playlist and the item that play, and the playlist time of the picture on
// screen, which runs on while playing.
TEST(Session, StatusRegistersFollowThePlay)
{
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    make_session_title(root);
    const std::string sound_file = tmp.path + "/sound.raw", shown_log = tmp.path + "/shown.log";
    Player p({"--extended", root},
             {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound_file}, {"KINORO_SHOWN_LOG", shown_log}});
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE("playlist " + std::to_string(n));
        char event[48];
        snprintf(event, sizeof event, "EVENT: title 1 plays %05d.mpls", n);
        ASSERT_TRUE(saw(p, event)) << p.err_text();
        ASSERT_GE(psr_value(p, 6), 0) << "psr is not answered";
        // The register may follow the event a moment later; one that keeps
        // an older playlist's number never matches.
        EXPECT_TRUE(wait_until([&] { return psr_value(p, 6) == n; }, PATIENCE)) << psr_value(p, 6);
        EXPECT_EQ(psr_value(p, 4), 1);
        EXPECT_EQ(psr_value(p, 7), 0);
        if (n != 2)
            continue;
        // The walker goes on to a playlist while the screen still shows the
        // one before: the readings wait for the playlist's tone, heard for a
        // while, as the clock follows the sound device.
        EXPECT_TRUE(wait_until(
            [&] {
                return tone_spans(read_file(sound_file), SESSION_TONES, 32767.0 / 8)[1].loud * WINDOW_S >= 0.3;
            },
            PATIENCE));
        // Two readings of the time with pictures shown between them; the
        // shown-pictures log read around each tells how many pictures lay
        // between the two on screen, at 24000/1001 a second.
        const size_t s0 = read_shown(shown_log).size();
        const long long before = psr_value(p, 8);
        const size_t s1 = read_shown(shown_log).size();
        EXPECT_TRUE(wait_until([&] { return read_shown(shown_log).size() >= s1 + 12; }, PATIENCE));
        const size_t s2 = read_shown(shown_log).size();
        const long long after = psr_value(p, 8);
        const size_t s3 = read_shown(shown_log).size();
        ASSERT_GE(before, 0);
        ASSERT_GT(after, before);
        const double pictures = double(after - before) / (45000.0 * 1001 / 24000);
        EXPECT_GE(pictures, double(s2 - s1) - 1.5) << before << " .. " << after;
        EXPECT_LE(pictures, double(s3 - s0) + 1.5) << before << " .. " << after;
        // Both readings were of this playlist.
        EXPECT_EQ(psr_value(p, 6), 2);
    }
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(PATIENCE), 0);
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}
