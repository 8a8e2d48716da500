// Disc menus through the real binary: a menu disc built at test time, driven
// through standard input and, under Xvfb, through keys and screenshots.
#include "demo_disc.h"
#include "display.h"
#include "player.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The menu shows once the walker has read it, a moment after the playlist starts.
bool wait_status(Player &p, const std::string &menu_field)
{
    for (int k = 0; k < 100; k++) {
        p.send("status\n");
        const auto line = p.next_line(5, "^INFO: status ");
        if (line && line->size() >= menu_field.size() &&
            line->compare(line->size() - menu_field.size(), menu_field.size(), menu_field) == 0)
            return true;
        usleep(100 * 1000);
    }
    return false;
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
        make_menu_disc(dir->path, 6.0);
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

}  // namespace
