// A quit in extended mode ends the program through its threads: the reader,
// the walker, the clock and the window thread stop and are joined, and the
// program returns with status 0, whatever playback was doing. Under the
// sanitizers the normal end runs their checks (leaks, races at the end).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "demo_disc.h"
#include "media.h"
#include "mpls_writer.h"
#include "player.h"
#include "testutil.h"

namespace {

struct QuitCase {
    const char *name;
    std::vector<std::string> before;  // commands sent, each answered, before the quit
    const char *awaited;              // a line (regex) that comes before the quit; null none
    bool quit_with_last;              // the last command goes in one write with the quit
};

const QuitCase cases[] = {
    {"playing", {"status"}, "^INFO: status playing", false},
    {"paused", {"pause", "status"}, "^INFO: status paused", false},
    {"ended", {"seek 39"}, "^EVENT: end of title", false},
    {"mid_seek", {"seek 20"}, nullptr, true},
    {"mid_subtitle_change", {"subtitle none"}, nullptr, true},
};

class Quit : public ::testing::TestWithParam<QuitCase> {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        make_demo_disc(dir->path + "/disc");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static TempDir *dir;
};
TempDir *Quit::dir = nullptr;

// Whether the program said the title had ended: a program that kept on
// playing after the quit, to the title's end, would have.
bool title_ended(const Player &p)
{
    const std::vector<std::string> lines = p.lines();
    return std::find(lines.begin(), lines.end(), "EVENT: end of title") != lines.end();
}

}  // namespace

TEST_P(Quit, EndsWithStatusZeroAtOnce)
{
    const QuitCase &c = GetParam();
    Player p({"--extended", dir->path + "/disc"});
    // Playing: pictures after the first are on screen.
    ASSERT_TRUE(p.wait_status("^INFO: status playing item 0 time [1-9]")) << p.err_text();
    for (size_t k = 0; k < c.before.size(); k++) {
        const bool last = k + 1 == c.before.size();
        ASSERT_TRUE(p.send(c.before[k] + (last && c.quit_with_last ? "\nquit\n" : "\n")));
    }
    if (c.awaited) {
        ASSERT_TRUE(p.wait_regex(c.awaited, 60)) << p.err_text();
    }
    if (!c.quit_with_last) {
        ASSERT_TRUE(p.send("quit\n"));
    }
    // The deadlines are for a hang; "at once" is that the quit does not
    // wait for the title to play out (the title is 40 s long).
    ASSERT_TRUE(p.wait_line("INFO: quit", 30));
    const std::optional<int> status = p.wait_exit(30);
    ASSERT_TRUE(status.has_value()) << "still running after the quit";
    EXPECT_EQ(*status, 0) << p.err_text();
    if (std::string(c.name) != "ended") {
        EXPECT_FALSE(title_ended(p)) << "the quit waited for the title's end";
    }
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

INSTANTIATE_TEST_SUITE_P(States, Quit, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<QuitCase> &info) { return std::string(info.param.name); });

// Without --keep-open the program ends by itself once the title has played
// out, on the walker's thread: the same joined end.
TEST(QuitAtEnd, TitlePlayedOutEndsWithStatusZero)
{
    TempDir dir;
    make_demo_disc(dir.path + "/disc");
    Player p({"--extended", dir.path + "/disc"}, {{"KINORO_KEEP_OPEN", "0"}});
    ASSERT_TRUE(p.send("seek 38\n"));
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
    const std::optional<int> status = p.wait_exit(30);
    ASSERT_TRUE(status.has_value()) << "still running after the end of the title";
    EXPECT_EQ(*status, 0) << p.err_text();
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// A title of two items of other codings (H.264 with AC-3, then MPEG-2 video
// without sound): the walker replaces the video decoder at the join and
// again when a seek goes back, freeing the one it replaces, while the
// console looks at the decoders' table. Under the address sanitizer no
// thread touches a freed decoder, and the end leaves none behind.
TEST(QuitAfterJoins, ReplacedDecodersAreFreed)
{
    TempDir dir;
    const std::string root = dir.path + "/disc";
    ClipSpec first, second;
    second.video = "mpeg2video";
    second.audio = {};
    MplsDesc d;
    std::vector<std::string> clips;
    for (const ClipSpec *spec : {&first, &second}) {
        clips.push_back(encode_clip(*spec));
        MplsPlayItem item = title_playlist(*spec, clips.back(), {}).items.at(0);
        item.clip = clips.size() == 1 ? "00000" : "00001";
        d.items.push_back(item);
    }
    d.marks = {{1, 0, d.items[0].in, 0xffff, 0}};
    make_disc(root, mpls_write(d));
    add_clip(root, "00000", read_file(clips[0]));
    add_clip(root, "00001", read_file(clips[1]));

    Player p({"--extended", root});
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
    ASSERT_TRUE(p.send("seek 1\n"));
    ASSERT_TRUE(p.wait_regex("^INFO: seek", 30)) << p.err_text();
    EXPECT_TRUE(p.wait_status(" item 0 time ")) << "the seek back never reached the screen";
    ASSERT_TRUE(p.send("quit\n"));
    const std::optional<int> status = p.wait_exit(30);
    ASSERT_TRUE(status.has_value()) << "still running after the quit";
    EXPECT_EQ(*status, 0) << p.err_text();
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}
