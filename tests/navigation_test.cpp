// Titles through the real binary: the listing of a disc's titles, the
// playlist a title starts on, playing by title and the title command.
#include "media.h"
#include "mpls_writer.h"
#include "nav_writer.h"
#include "player.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::string fixtures = KINORO_SHARED "/fixtures/mpls/";

// Deadline for an answer or a state to come, meant for a busy two-processor
// machine under the sanitizers; it costs nothing when things go well.
constexpr double PATIENCE = 60;

void write_navigation(const std::string &root, const IndexDesc &index, const std::vector<MovieObjectDesc> &objects)
{
    write_file(root + "/BDMV/index.bdmv", index_write(index));
    write_file(root + "/BDMV/MovieObject.bdmv", mobj_write(objects));
}

// First Play plays playlist 0 and jumps to title 1; title 1 plays the
// playlist its registers work out (2); title 2 is BD-J; title 3 loops
// without playing; title 4 plays a playlist the disc does not have; title 5
// is First Play's object, whose first command is unknown.
void navigation_disc(const std::string &root)
{
    make_disc(root, read_file(fixtures + "tiny.mpls"), 0);
    write_file(root + "/BDMV/PLAYLIST/00001.mpls", read_file(fixtures + "simple.mpls"));
    write_file(root + "/BDMV/PLAYLIST/00002.mpls", read_file(fixtures + "large.mpls"));
    IndexDesc index;
    index.first_play = {1, 1, 0};
    index.titles = {{1, 0, 1}, {2, 2, 0, "00005"}, {1, 0, 2}, {1, 0, 3}, {1, 0, 0}};
    write_navigation(root, index,
                     {{false, false, false, {{0x18000000, 1, 2} /* unknown */, nav_play(0), nav_jump_title(1)}},
                      {true, false, false,
                       {nav_move(1, imm(7)), nav_set(0, 6 /* divide */, {gpr(1), imm(3)}),
                        nav_branch(2, 0, {gpr(1)})}},
                      {false, false, false, {nav_branch(0, 1, {imm(0)})}},
                      {false, false, false, {nav_play(9)}}});
}

TEST(Navigation, TitlesListedBeforeThePlaylists)
{
    TempDir tmp;
    navigation_disc(tmp.path);
    PlayerRun r = run_player({"--titles", tmp.path}, PATIENCE);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), 9u);
    const std::vector<std::string> titles(r.out.begin(), r.out.begin() + 6);
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "first play  00000.mpls  0:00:00  HDMV",
                          "title 1  00002.mpls  1:43:48  HDMV",
                          "title 2  -  BD-J 00005.bdjo",
                          "title 3  -  HDMV  (plays nothing: movie object 2 ran 1000000 commands without playing "
                          "a playlist)",
                          "title 4  00009.mpls  (can't read: can't open the file)  HDMV",
                          "title 5  00000.mpls  0:00:00  HDMV",
                      }));
    // The playlists follow as a disc without navigation lists them.
    EXPECT_EQ(r.out[6].substr(0, 18), "00000.mpls  0:00:0");
    EXPECT_EQ(r.out.size(), 9u);
    // The unknown command of two titles is named once.
    EXPECT_EQ(r.err, "kinoro: MovieObject.bdmv: object 0 command 0 (18000000 00000001 00000002): unknown command: "
                     "skipped\n");

    // A damaged index is named; the playlists are listed all the same.
    const std::vector<uint8_t> good = read_file(tmp.path + "/BDMV/index.bdmv");
    write_file(tmp.path + "/BDMV/index.bdmv", {'I', 'N', 'D', 'X', '0', '2', '0', '0', 0, 0});
    PlayerRun d = run_player({"--titles", tmp.path}, PATIENCE);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out.size(), 3u);
    EXPECT_EQ(d.err, "kinoro: " + tmp.path + "/BDMV/index.bdmv: damaged (data past the end of the file)\n");
    // The disc's backup copy stands in for it.
    write_file(tmp.path + "/BDMV/BACKUP/index.bdmv", good);
    PlayerRun b = run_player({"--titles", tmp.path}, PATIENCE);
    EXPECT_EQ(b.out, r.out);
}

TEST(Navigation, ListByTitle)
{
    TempDir tmp;
    navigation_disc(tmp.path);
    PlayerRun by_title = run_player({"--list", "--title", "1", tmp.path}, PATIENCE);
    PlayerRun by_playlist = run_player({"--list", "--playlist", "2", tmp.path}, PATIENCE);
    EXPECT_EQ(by_title.status, 0) << by_title.err;
    ASSERT_FALSE(by_title.out.empty());
    EXPECT_EQ(by_title.out[0].substr(0, 20), "playlist 00002.mpls ");
    EXPECT_EQ(by_title.out, by_playlist.out);
    PlayerRun first = run_player({"--list", "--title", "first", tmp.path}, PATIENCE);
    ASSERT_FALSE(first.out.empty());
    EXPECT_EQ(first.out[0].substr(0, 20), "playlist 00000.mpls ");

    struct Refused {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--list", "--title", "2"}, 1, "kinoro: title 2 is a BD-J title: kinoro plays HDMV titles only\n"},
        {{"--list", "--title", "9"}, 1, "kinoro: the disc has no title 9\n"},
        {{"--list", "--title", "menu"}, 1, "kinoro: the disc has no Top Menu\n"},
        {{"--title", "1"}, 2, "kinoro: --title plays with --extended (--list --title N lists in either mode)\n"},
        {{"--title", "1", "--playlist", "1", "--extended"}, 2,
         "kinoro: --title and --playlist both choose what to play: give one\n"},
        // A title's playlists go on in the running player: nothing carries
        // their state from one program to the next.
        {{"--nav-state", "5", "--extended"}, 2, "kinoro: unknown option --nav-state\n"},
    };
    for (const Refused &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(tmp.path);
        PlayerRun r = run_player(args, PATIENCE);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.args[1];
    }
}

// A title of one real clip: title 1 plays playlist 3 by way of a register,
// title 2 is BD-J.
TEST(Navigation, PlayByTitleAndTheTitleCommand)
{
    TempDir tmp;
    const std::string root = tmp.path;
    ClipSpec spec;
    spec.seconds = 2.0;
    spec.audio = {"ac3", "ac3"};
    make_title(root, spec, {0.0});
    write_file(root + "/BDMV/PLAYLIST/00003.mpls", read_file(root + "/BDMV/PLAYLIST/00000.mpls"));
    IndexDesc index;
    index.titles = {{1, 0, 0}, {2, 2, 0, "00001"}};
    // The title's commands choose the second audio stream.
    write_navigation(root, index,
                     {{false, false, false,
                       {nav_set(1, 1 /* set stream */, {imm(0x80020000), imm(0)}), nav_move(4, imm(3)),
                        nav_branch(2, 0, {gpr(4)})}}});

    Player p({"--extended", root});
    ASSERT_TRUE(p.wait_line("EVENT: title 1 plays 00003.mpls", PATIENCE)) << p.err_text();
    p.send("status\n");
    ASSERT_TRUE(p.wait_regex("^INFO: status .* audio 0x1101 .* title 1 menu none$", PATIENCE)) << p.err_text();
    p.send("title 2\n");
    EXPECT_TRUE(
        p.wait_line("ERROR: can't play title 2: title 2 is a BD-J title: kinoro plays HDMV titles only", PATIENCE));
    // The command plays the title again from its start, in the same
    // player: a command sent right behind it is answered, and the title's
    // playlist opens again.
    p.send("title 1\nstatus\n");
    EXPECT_TRUE(p.wait_line("INFO: title 1", PATIENCE));
    EXPECT_TRUE(p.wait_regex("^INFO: status ", PATIENCE)) << p.err_text();
    EXPECT_TRUE(p.wait_line("EVENT: title 1 plays 00003.mpls", PATIENCE)) << p.err_text();
    EXPECT_TRUE(p.wait_status(" audio 0x1101 .* title 1 menu none$", PATIENCE)) << p.err_text();
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(PATIENCE), 0);

    // Without navigation extended mode plays the longest playlist, here the
    // only one: the disc has no playlist 0.
    std::remove((root + "/BDMV/index.bdmv").c_str());
    std::rename((root + "/BDMV/PLAYLIST/00000.mpls").c_str(), (root + "/BDMV/PLAYLIST/00004.mpls").c_str());
    std::remove((root + "/BDMV/PLAYLIST/00003.mpls").c_str());
    Player longest({"--extended", root});
    longest.send("status\ntitle 1\n");
    EXPECT_TRUE(longest.wait_regex("^INFO: status .* repeated [0-9]+ volume [0-9]+$", PATIENCE))
        << longest.err_text();
    EXPECT_TRUE(longest.wait_line("ERROR: unknown command", PATIENCE));
    EXPECT_EQ(longest.err_text(),
              "kinoro: the disc has no navigation files: playing the longest playlist, 00004.mpls\n");
}

// A title's playlists one after the other: after each one the machine goes
// on from the command after the one that played it, into another title.
TEST(Navigation, PlaylistsChainedAsTheObjectsDirect)
{
    TempDir tmp;
    const std::string root = tmp.path;
    ClipSpec spec;
    spec.seconds = 1.5;
    make_title(root, spec, {0.0});
    const std::vector<uint8_t> playlist = read_file(root + "/BDMV/PLAYLIST/00000.mpls");
    for (const char *n : {"00003", "00005", "00006"})
        write_file(root + "/BDMV/PLAYLIST/" + n + ".mpls", playlist);
    IndexDesc index;
    index.titles = {{1, 0, 0}, {1, 0, 1}};
    write_navigation(root, index,
                     {{false, false, false,
                       {nav_set(0, 3 /* add */, {gpr(1), imm(1)}), nav_play(3),
                        nav_compare(3 /* not equal */, gpr(1), imm(1)), nav_play(4), nav_play(5), nav_play(9),
                        nav_jump_title(2)}},
                      {false, false, false, {nav_play(6)}}});
    // Playlist 4 is skipped by the comparison only if GPR 1 kept its value;
    // playlist 9, which the disc does not have, is passed over.
    Player p({"--extended", root});
    // Every playlist's end is told; the title's only when it is left.
    for (const char *line : {"EVENT: title 1 plays 00003.mpls", "EVENT: end of playlist 00003",
                             "EVENT: title 1 plays 00005.mpls", "EVENT: end of playlist 00005", "EVENT: end of title",
                             "EVENT: title 2 plays 00006.mpls", "EVENT: end of playlist 00006", "EVENT: end of title"}) {
        const std::optional<std::string> next = p.next_line(PATIENCE, "^EVENT: ");
        ASSERT_EQ(next.value_or("(none)"), line) << p.err_text();
    }
    p.send("status\n");
    EXPECT_TRUE(p.wait_regex("^INFO: status .* title 2 menu none$", PATIENCE)) << p.err_text();
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(PATIENCE), 0);
    EXPECT_EQ(p.err_text(), "kinoro: " + root + "/BDMV/PLAYLIST/00009.mpls: can't open the file: passed over\n");
}

// A title whose movie object masks title search refuses the title command
// while it plays, and plays on; the mask of the title it jumps to counts then.
TEST(Navigation, TitleSearchMaskedByTheTitle)
{
    TempDir tmp;
    const std::string root = tmp.path;
    ClipSpec spec;
    spec.seconds = 4.0;  // long past the command sent at its start
    make_title(root, spec, {0.0});
    write_file(root + "/BDMV/PLAYLIST/00003.mpls", read_file(root + "/BDMV/PLAYLIST/00000.mpls"));
    IndexDesc index;
    index.titles = {{1, 0, 0}, {1, 0, 1}};
    write_navigation(root, index,
                     {{false, false, true, {nav_play(3), nav_jump_title(2)}}, {false, false, false, {nav_play(0)}}});
    Player p({"--extended", root});
    ASSERT_TRUE(p.wait_line("EVENT: title 1 plays 00003.mpls", PATIENCE)) << p.err_text();
    p.send("title 2\n");
    EXPECT_TRUE(p.wait_line("ERROR: the disc does not allow title search now", PATIENCE));
    ASSERT_TRUE(p.wait_line("EVENT: title 2 plays 00000.mpls", PATIENCE)) << p.err_text();
    p.send("title 1\n");
    EXPECT_TRUE(p.wait_line("INFO: title 1", PATIENCE));
    EXPECT_TRUE(p.wait_line("EVENT: title 1 plays 00003.mpls", PATIENCE)) << p.err_text();
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(PATIENCE), 0);
}

}  // namespace
