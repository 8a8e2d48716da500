// Disc menus through the real binary: a menu disc built at test time, driven
// through standard input and, under Xvfb, through keys and screenshots.
#include "demo_disc.h"
#include "display.h"
#include "ig_writer.h"
#include "nav_writer.h"
#include "player.h"
#include "screen_sound.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every line the program has written, for a failure's message.
std::string all_lines(const Player &p)
{
    std::string text;
    for (const std::string &line : p.lines())
        text += line + "\n";
    return text;
}

// Asks for status until its answer starts with `begins` and ends with
// `ends` (the menu shows once the walker has read it, a moment after the
// playlist starts).
bool wait_status(Player &p, const std::string &ends, const std::string &begins = "INFO: status ")
{
    return p.wait_status("^" + begins + ".*" + ends + "$").has_value();
}

struct Step {
    const char *command;  // sent as a line; "" sends nothing
    const char *answer;   // the line awaited (a regex when it begins with ^)
};

void run_steps(Player &p, const std::vector<Step> &steps)
{
    for (const Step &s : steps) {
        if (*s.command)
            p.send(std::string(s.command) + "\n");
        const bool got = s.answer[0] == '^' ? p.wait_regex(s.answer, 30) : p.wait_line(s.answer, 30);
        ASSERT_TRUE(got) << s.command << " -> " << s.answer << "\n" << p.err_text();
    }
}

class MenuDisc : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        make_menu_disc(dir->path, 20.0);  // longer than any test on it: no playlist ends
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static TempDir *dir;
};
TempDir *MenuDisc::dir = nullptr;

// The always-on menu of First Play: moves along the neighbours, a button
// that shows the second page, a masked move there, and the auto-action
// button that plays its playlist as soon as it is selected.
TEST_F(MenuDisc, TopMenuDrivenFromTheConsole)
{
    Player p({"--extended", "--menu", dir->path});
    ASSERT_TRUE(p.wait_line("EVENT: First Play plays 00000.mpls", 30)) << p.err_text();
    ASSERT_TRUE(wait_status(p, " First Play menu shown button 1")) << p.err_text();
    run_steps(p, {
                     {"down", "INFO: menu button 2"},
                     {"down", "INFO: menu button 3"},
                     {"down", "INFO: menu button 1"},  // the last wraps to the first
                     {"up", "INFO: menu button 3"},
                     {"right", "INFO: menu button 3"},  // button 5 is not shown: no move
                     {"up", "INFO: menu button 2"},
                     {"up", "INFO: menu button 1"},
                     {"right", "INFO: menu button 4"},
                     {"popup", "ERROR: the stream has no pop-up menu"},
                     {"ok", "INFO: menu activated button 4"},
                     {"status", "^INFO: status .* First Play menu shown button 20$"},
                     {"left", "ERROR: the menu does not allow move left now"},
                     {"down", "INFO: menu button 21"},
                     {"", "EVENT: First Play plays 00099.mpls"},
                 });
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
}

// A title's pop-up menu: hidden until called, then a button plays its
// playlist; the menu key calls the Top Menu from the title.
TEST_F(MenuDisc, PopupMenuOverATitle)
{
    Player p({"--extended", dir->path});
    ASSERT_TRUE(p.wait_line("EVENT: title 1 plays 00011.mpls", 30)) << p.err_text();
    ASSERT_TRUE(wait_status(p, " title 1 menu hidden")) << p.err_text();
    run_steps(p, {
                     {"up", "ERROR: no menu is shown"},
                     {"popup", "INFO: menu popup on"},
                     {"status", "^INFO: status .* title 1 menu shown button 1$"},
                     {"popup", "INFO: menu popup off"},
                     {"ok", "ERROR: no menu is shown"},
                     {"popup", "INFO: menu popup on"},
                     {"down", "INFO: menu button 2"},
                     {"ok", "INFO: menu activated button 2"},
                     {"", "EVENT: title 1 plays 00012.mpls"},
                     {"menu", "INFO: Top Menu"},
                     {"", "EVENT: the Top Menu plays 00000.mpls"},
                 });
    EXPECT_TRUE(wait_status(p, " the Top Menu menu shown button 1")) << p.err_text();
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
}

// The selection's button sound through the sound device: moving down to
// button 2 sounds its tone once, as long as it lasts, on both channels;
// neither button 1's nor button 3's tone is heard.
TEST_F(MenuDisc, TheSelectedButtonsSoundIsHeard)
{
    TempDir tmp;
    const std::string sound = tmp.path + "/sound.raw";
    Player p({"--extended", "--menu", dir->path}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound}});
    ASSERT_TRUE(p.wait_line("EVENT: First Play plays 00000.mpls", 30)) << p.err_text();
    ASSERT_TRUE(wait_status(p, " First Play menu shown button 1")) << p.err_text();
    // The device runs: the file grows in its time, silence included.
    ASSERT_TRUE(wait_until([&] { return file_bytes(sound) >= 48000 * 4 / 2; }, 60)) << p.err_text();
    run_steps(p, {{"down", "INFO: menu button 2"}});
    // The button's sound has been played once the device has run past it.
    ASSERT_TRUE(wait_sound(sound, file_bytes(sound), MENU_SOUND_SECONDS + 1.0)) << p.err_text();
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);

    const std::vector<uint8_t> raw = read_file(sound);
    constexpr int RATE = 48000, CHANNELS = 2;
    constexpr size_t WINDOW = RATE / 50;
    const size_t frames = raw.size() / (2 * CHANNELS);
    double heard[CHANNELS] = {}, others = 0;
    for (size_t at = 0; at + WINDOW <= frames; at += WINDOW)
        for (int ch = 0; ch < CHANNELS; ch++) {
            if (tone_level(raw, RATE, CHANNELS, ch, at, at + WINDOW, 2 * MENU_SOUND_HZ) > 6000)
                heard[ch] += double(WINDOW) / RATE;
            for (int b : {1, 3})
                others = std::max(others, tone_level(raw, RATE, CHANNELS, ch, at, at + WINDOW, b * MENU_SOUND_HZ));
        }
    for (int ch = 0; ch < CHANNELS; ch++)
        EXPECT_NEAR(heard[ch], MENU_SOUND_SECONDS, 0.05) << "channel " << ch << " of " << frames << " frames";
    EXPECT_LT(others, 2000);
}

// A damaged sound file is named with its reason; the menu goes on silent.
TEST(MenuSound, ADamagedSoundFileIsNamed)
{
    TempDir tmp;
    make_menu_disc(tmp.path, 20.0);  // no playlist ends during the test
    const std::string file = tmp.path + "/BDMV/AUXDATA/sound.bdmv";
    std::vector<uint8_t> bytes = read_file(file);
    bytes.resize(bytes.size() - 1);
    write_file(file, bytes);
    Player p({"--extended", "--menu", tmp.path});
    ASSERT_TRUE(p.wait_line("EVENT: First Play plays 00000.mpls", 30)) << p.err_text();
    ASSERT_TRUE(wait_status(p, " First Play menu shown button 1")) << p.err_text();
    run_steps(p, {{"down", "INFO: menu button 2"}});
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
    const std::string told = "kinoro: " + file + ": sound 3 runs past the end of the file: the buttons play no sound\n";
    EXPECT_NE(p.err_text().find(told), std::string::npos) << p.err_text();
}

// Buttons whose commands hold the picture and release it: the title pauses
// and plays on, and the menu goes on taking keys meanwhile.
TEST(MenuStill, StillOnPausesAndStillOffPlaysOn)
{
    TempDir tmp;
    make_menu_disc(tmp.path, 10.0, {}, {{2, {ig_still(true)}}, {3, {ig_still(false)}}});
    Player p({"--extended", "--menu", tmp.path});
    ASSERT_TRUE(p.wait_line("EVENT: First Play plays 00000.mpls", 30)) << p.err_text();
    ASSERT_TRUE(wait_status(p, " First Play menu shown button 1")) << p.err_text();
    const auto state_is = [&](const std::string &state) { return wait_status(p, "", "INFO: status " + state + " "); };
    EXPECT_TRUE(state_is("playing")) << p.err_text();
    run_steps(p, {{"down", "INFO: menu button 2"}, {"ok", "INFO: menu activated button 2"}});
    EXPECT_TRUE(state_is("paused")) << p.err_text();
    run_steps(p, {{"down", "INFO: menu button 3"}, {"ok", "INFO: menu activated button 3"}});
    EXPECT_TRUE(state_is("playing")) << p.err_text();
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
}

// The composition's time-outs, by the clock of the pictures shown and of
// the keys: the selection time-out activates the button selected then, the
// composition time-out ends the menu, the user time-out hides a pop-up menu.
TEST(MenuTimeouts, Honoured)
{
    struct Case {
        const char *name;
        MenuTimeouts timeouts;
        bool menu;  // started with --menu (else title 1 and its pop-up menu)
        std::vector<Step> steps;
        const char *then;  // the status' end awaited after the steps ("" none)
    };
    const Case cases[] = {
        {"selection", {1.0, 0, 0}, true, {{"", "EVENT: First Play plays 00011.mpls"}}, ""},
        {"composition", {0, 1.5, 0}, true, {}, " First Play menu hidden"},
        {"user", {0, 0, 2.0}, false,
         {{"popup", "INFO: menu popup on"}, {"status", "^INFO: status .* title 1 menu shown button 1$"}},
         " title 1 menu hidden"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        make_menu_disc(tmp.path, 6.0, c.timeouts);
        Player p(c.menu ? std::vector<std::string>{"--extended", "--menu", tmp.path}
                        : std::vector<std::string>{"--extended", tmp.path});
        ASSERT_TRUE(p.wait_regex("^EVENT: .* plays 000(00|11).mpls$", 30)) << p.err_text();
        ASSERT_TRUE(wait_status(p, c.menu ? " menu shown button 1" : " menu hidden")) << p.err_text();
        run_steps(p, c.steps);
        if (*c.then) {
            EXPECT_TRUE(wait_status(p, c.then)) << p.err_text();
        }
        p.send("quit\n");
        EXPECT_EQ(p.wait_exit(10), 0);
    }
}

// --menu: First Play, and the Top Menu after it when its object ends, or at
// once when the disc has no First Play.
TEST(MenuStart, TopMenuAfterFirstPlay)
{
    struct Case {
        const char *name;
        uint16_t first_play_object;  // 0xffff: none
        std::vector<const char *> events;
    };
    const Case cases[] = {
        {"ends", 2, {"EVENT: First Play plays 00099.mpls", "EVENT: the Top Menu plays 00000.mpls"}},
        {"none", 0xffff, {"EVENT: the Top Menu plays 00000.mpls"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        make_menu_disc(tmp.path, 2.0);
        IndexDesc index;
        index.first_play = {1, 1, c.first_play_object};
        index.top_menu = {1, 1, 0};
        index.titles = {{1, 0, 1}};
        write_file(tmp.path + "/BDMV/index.bdmv", index_write(index));
        write_file(tmp.path + "/BDMV/MovieObject.bdmv",
                   mobj_write({{false, false, false, {nav_play(0)}},
                               {false, false, false, {nav_play(11)}},
                               {false, false, false, {nav_play(99)}}}));
        Player p({"--extended", "--menu", tmp.path});
        for (const char *e : c.events)
            ASSERT_TRUE(p.wait_line(e, 30)) << e << "\n" << p.err_text();
        EXPECT_TRUE(wait_status(p, " the Top Menu menu shown button 1")) << p.err_text();
        p.send("quit\n");
        EXPECT_EQ(p.wait_exit(10), 0);
    }
}

// A title whose movie object masks the menu call refuses it, naming it; so
// does one whose playlist masks it (the top bit of its user-operation mask,
// bytes 48 to 55 of the file).
TEST(MenuStart, MenuCallMaskedByTheTitle)
{
    for (const bool by_playlist : {false, true}) {
        SCOPED_TRACE(by_playlist ? "the playlist's mask" : "the movie object's mask");
        TempDir tmp;
        make_menu_disc(tmp.path, 2.0);
        write_file(tmp.path + "/BDMV/MovieObject.bdmv",
                   mobj_write({{false, false, false, {nav_play(0)}}, {false, !by_playlist, false, {nav_play(11)}}}));
        if (by_playlist) {
            const std::string mpls = tmp.path + "/BDMV/PLAYLIST/00011.mpls";
            std::vector<uint8_t> bytes = read_file(mpls);
            ASSERT_GT(bytes.size(), 56u);
            bytes[48] |= 0x80;
            write_file(mpls, bytes);
        }
        Player p({"--extended", tmp.path});
        ASSERT_TRUE(p.wait_line("EVENT: title 1 plays 00011.mpls", 30)) << p.err_text();
        // The menu call is refused once the walker is in the playlist.
        ASSERT_TRUE(wait_status(p, " title 1 menu hidden")) << p.err_text();
        run_steps(p, {{"menu", "ERROR: the disc does not allow the menu call now"}});
        p.send("quit\n");
        EXPECT_EQ(p.wait_exit(10), 0);
    }
}

// Where the sample menu's buttons 1, 2, 3 lie in the 1200 x 675 window: the
// 96 x 64 composition fills the 16:9 picture, each button 16 x 8 at (8, 8 +
// 12 (id - 1)) with a transparent middle row; points in their upper halves.
int button_x() { return 16 * 1200 / 96; }
int button_y(int id) { return (10 + 12 * (id - 1)) * 675 / 64; }

// The colours of the sample palette's entries 1 (normal), 2 (selected) and
// 3 (activated) in RGB, and black for none.
enum Look { NORMAL, SELECTED, ACTIVATED, NONE };
Look look_at(long rgb)
{
    if (rgb < 0)
        return NONE;
    const int r = int(rgb >> 16 & 0xff), g = int(rgb >> 8 & 0xff), b = int(rgb & 0xff);
    if (r < 40 && g < 40 && b < 40)
        return NONE;
    if (b > r + 80)
        return SELECTED;
    if (r > b + 80)
        return ACTIVATED;
    return std::abs(r - b) < 30 && g > 150 ? NORMAL : NONE;
}

// Runs xdotool on the display; whether it succeeded (a search that finds no
// window fails).
bool xdotool(const VirtualDisplay &display, const std::string &args)
{
    return run_command("DISPLAY=" + display.name + " xdotool " + args + " >/dev/null 2>&1") == 0;
}

// The buttons 1, 2, 3 as the window shows them, once they look as wanted
// (within timeout seconds); the last looks seen otherwise. The pixels are
// read straight from the server, every few milliseconds.
std::vector<Look> looks(ScreenReader &screen, const std::vector<Look> &want, double timeout = 30)
{
    std::vector<Look> got;
    wait_until(
        [&] {
            got.clear();
            for (int id : {1, 2, 3})
                got.push_back(look_at(screen.pixel(button_x(), button_y(id))));
            return got == want;
        },
        timeout, 0.005);
    return got;
}

// In the window: the arrows move the selected button's picture, Enter plays
// the playlist the button names, p shows and hides a title's pop-up menu,
// the pointer selects and a click activates.
TEST_F(MenuDisc, DrivenInTheWindow)
{
    VirtualDisplay display;
    ScreenReader screen(display.name);
    Player p({"--extended", "--no-osd", "--menu", dir->path},
             {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", display.name}});
    ASSERT_TRUE(p.wait_line("EVENT: First Play plays 00000.mpls", 30)) << p.err_text();
    const std::vector<Look> first = {SELECTED, NORMAL, NORMAL}, second = {NORMAL, SELECTED, NORMAL};
    EXPECT_EQ(looks(screen, first), first);
    // Each key or pointer action is confirmed by the line it causes before
    // the next is sent: a key sent while the window is busy may reach it
    // late, and the lines so far say which it has taken.
    const auto act = [&](const std::string &action, const std::string &answer) {
        ASSERT_TRUE(xdotool(display, action)) << "xdotool " << action;
        ASSERT_TRUE(p.wait_line(answer, 30)) << action << " -> " << answer << "\n"
                                             << all_lines(p) << p.err_text();
    };
    const auto key = [&](const std::string &keysym, const std::string &answer) {
        act("search --onlyvisible --name kinoro key " + keysym, answer);
    };
    key("Down", "INFO: menu button 2");
    EXPECT_EQ(looks(screen, second), second);
    key("Up", "INFO: menu button 1");
    EXPECT_EQ(looks(screen, first), first);
    key("Down", "INFO: menu button 2");
    key("Return", "INFO: menu activated button 2");
    ASSERT_TRUE(p.wait_line("EVENT: First Play plays 00012.mpls", 30)) << p.err_text();

    // The title's pop-up menu.
    const std::vector<Look> hidden = {NONE, NONE, NONE};
    EXPECT_TRUE(wait_status(p, " First Play menu hidden")) << p.err_text();
    EXPECT_EQ(looks(screen, hidden), hidden);
    key("p", "INFO: menu popup on");
    EXPECT_EQ(looks(screen, first), first);
    key("p", "INFO: menu popup off");
    EXPECT_EQ(looks(screen, hidden), hidden);
    key("p", "INFO: menu popup on");
    EXPECT_EQ(looks(screen, first), first);
    ASSERT_TRUE(xdotool(display, "mousemove " + std::to_string(button_x()) + " " + std::to_string(button_y(3))));
    const std::vector<Look> third = {NORMAL, NORMAL, SELECTED};
    EXPECT_EQ(looks(screen, third), third);
    act("click 1", "INFO: menu activated button 3");
    ASSERT_TRUE(p.wait_line("EVENT: First Play plays 00013.mpls", 30)) << p.err_text();
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
}

// A page's in effect in the window: its pictures in turn (object 60 where
// button 20 will be, then a corner of object 63 elsewhere), then the page.
TEST_F(MenuDisc, APagesInEffectPlaysBeforeThePage)
{
    VirtualDisplay display;
    ScreenReader screen(display.name);
    Player p({"--extended", "--no-osd", "--menu", dir->path},
             {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", display.name}});
    ASSERT_TRUE(p.wait_line("EVENT: First Play plays 00000.mpls", 30)) << p.err_text();
    ASSERT_TRUE(wait_status(p, " First Play menu shown button 1")) << p.err_text();
    run_steps(p, {{"right", "INFO: menu button 4"}, {"ok", "INFO: menu activated button 4"}});
    const std::vector<Look> first = {NORMAL, NONE, NONE}, second = {NONE, NONE, NONE},
                            page = {SELECTED, NORMAL, NONE};
    // Each look is followed to the next, so the order is checked whatever
    // the machine's speed; each lasts IG_SAMPLE_EFFECT_TICKS, far longer
    // than a read of the pixels.
    EXPECT_EQ(looks(screen, first), first);
    EXPECT_EQ(looks(screen, second), second);
    EXPECT_EQ(looks(screen, page), page);
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
}

}  // namespace
