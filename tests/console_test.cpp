// The console front end, driven through the real binary's standard input.
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "shown_log.h"
#include "testutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string disc = KINORO_SHARED "/fixtures/discs/h264-ac3-pgs";
const std::string disc_playlist = disc + "/BDMV/PLAYLIST/00000.mpls";

// Answers are the console's INFO and ERROR lines; other output is skipped.
const char answer_pattern[] = "^(INFO|ERROR): ";

std::string answer(Player &p, double timeout = 30.0)
{
    auto line = p.next_line(timeout, answer_pattern);
    return line ? *line : "(no answer)";
}

uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

// The mark table of a movie playlist file, read straight from its bytes as
// an oracle independent of the program: the mark section's address is at
// byte 12; the section holds a 32-bit length, a 16-bit count and 14-byte
// marks whose time is at byte 4 of each.
struct MarkTable {
    size_t count_at;
    std::vector<uint32_t> times;
};

MarkTable read_marks(const std::vector<uint8_t> &mpls)
{
    size_t section = be32(mpls, 12);
    MarkTable t{section + 4, {}};
    unsigned count = unsigned(mpls.at(section + 4)) << 8 | mpls.at(section + 5);
    for (unsigned i = 0; i < count; ++i)
        t.times.push_back(be32(mpls, section + 6 + 14 * i + 4));
    return t;
}

const std::vector<uint32_t> &disc_marks()
{
    static const std::vector<uint32_t> marks = read_marks(read_file(disc_playlist)).times;
    return marks;
}

// A copy of the shared disc whose playlist is changed by edit.
struct EditedDisc {
    TempDir dir;
    std::string root = dir.path + "/disc";
    template <class Edit> explicit EditedDisc(Edit edit)
    {
        std::filesystem::copy(disc, root, std::filesystem::copy_options::recursive);
        std::vector<uint8_t> mpls = read_file(disc_playlist);
        edit(mpls);
        write_file(root + "/BDMV/PLAYLIST/00000.mpls", mpls);
    }
};


// Each failure keeps the one standard output line and says on one standard
// error line which path is at fault and why.
TEST(ConsoleStart, TitlesThatCannotBeOpenedEndWithStatusOneAndSayWhy)
{
    TempDir tmp;
    const std::string plain = tmp.path + "/plain", copy = tmp.path + "/copy";
    std::filesystem::create_directory(plain);
    std::filesystem::copy(disc, copy, std::filesystem::copy_options::recursive);
    std::filesystem::remove(copy + "/BDMV/STREAM/00000.m2ts");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"disc root that does not exist", {tmp.path + "/none"},
         "kinoro: disc root " + tmp.path + "/none: No such file or directory"},
        {"disc root that is a file", {disc_playlist}, "kinoro: disc root " + disc_playlist + ": not a folder"},
        {"folder without BDMV", {plain}, "kinoro: " + plain + " has no BDMV folder: not the root of a disc tree"},
        {"the BDMV folder itself", {disc + "/BDMV"},
         "kinoro: " + disc + "/BDMV has no BDMV folder: it looks like the BDMV folder itself: pass its parent"},
        {"playlist number without a file", {"--playlist", "7", disc},
         "kinoro: " + disc + "/BDMV/PLAYLIST/00007.mpls: no such movie playlist (kinoro --titles " + disc +
             " lists them)"},
        {"the same with --list", {"--list", "--playlist", "7", disc},
         "kinoro: " + disc + "/BDMV/PLAYLIST/00007.mpls: no such movie playlist"},
        {"first clip missing", {copy},
         "kinoro: " + copy + "/BDMV/STREAM/00000.m2ts: the title's first clip: No such file or directory"},
    };
    for (const Case &c : cases) {
        PlayerRun r = run_player(c.args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, std::vector<std::string>{"ERROR: can't initialize"}) << c.what;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
}

TEST(ConsoleStart, WithoutArgumentTheDefaultRootIsUsed)
{
    if (access("/media/cdrom0/BDMV", F_OK) == 0)
        GTEST_SKIP() << "a disc is mounted on /media/cdrom0";
    PlayerRun r = run_player({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::vector<std::string>{"ERROR: can't initialize"});
    // The line names the default root, and without a root given it hints at
    // the argument.
    const bool absent = access("/media/cdrom0", F_OK) != 0;
    EXPECT_EQ(r.err.rfind(absent ? "kinoro: disc root /media/cdrom0: No such file or directory (no disc mounted "
                                   "there? give the disc root as the argument)"
                                 : "kinoro: /media/cdrom0 has no BDMV folder",
                          0),
              0u)
        << r.err;
}

TEST(ConsoleStart, OverlongDiscRootIsRefusedWithAReason)
{
    for (size_t len : {1024u, 2000u}) {
        PlayerRun r = run_player({"/" + std::string(len - 1, 'a')});
        EXPECT_EQ(r.status, 1) << len;
        EXPECT_EQ(r.out, std::vector<std::string>{"ERROR: can't initialize"}) << len;
        EXPECT_NE(r.err.find("longer than 1023"), std::string::npos) << r.err;
    }
}

TEST(ConsoleOptions, HelpAndVersion)
{
    for (const char *opt : {"-h", "--help"}) {
        PlayerRun r = run_player({opt});
        EXPECT_EQ(r.status, 0);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out[0], "usage: kinoro [options] [disc root]");
    }
    PlayerRun v = run_player({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::vector<std::string>{"kinoro " KINORO_VERSION});
}

TEST(ConsoleOptions, BadUsageEndsWithStatusTwo)
{
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--bogus"}, {"-x", disc}, {"--playlist"}, {"--playlist", "abc"},
             {"--playlist", "100000"}, {"--playlist", "-1"}, {"--playlist", "3x"}}) {
        PlayerRun r = run_player(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_TRUE(r.out.empty()) << args[0];
        EXPECT_NE(r.err.find("usage: kinoro"), std::string::npos) << args[0];
    }
}

// Options count wherever they stand; "--" ends them; arguments after the
// disc root are ignored with a line each on standard error.
TEST(ConsoleOptions, OptionsBeforeAndAfterTheRoot)
{
    const std::vector<std::string> listed = run_player({"--list", disc}).out;
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(listed[0].rfind("playlist 00000.mpls", 0), 0u);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{disc, "--list"}, ""},
        {{"--list", "--", disc}, ""},
        {{disc, "--list", "extra"}, "kinoro: ignoring the argument extra after the disc root " + disc + "\n"},
        {{"--list", "--", disc, "--help"}, "kinoro: ignoring the argument --help after the disc root " + disc + "\n"},
    };
    for (const Case &c : cases) {
        PlayerRun r = run_player(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.out, listed) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err);
    }
    // "--" makes a root that begins with a dash a root, and an unknown option
    // after the root stays a usage error.
    PlayerRun dashed = run_player({"--", "--list"});
    EXPECT_EQ(dashed.status, 1);
    EXPECT_EQ(dashed.err.rfind("kinoro: disc root --list: ", 0), 0u) << dashed.err;
    PlayerRun unknown = run_player({disc, "--bogus"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown option --bogus"), std::string::npos) << unknown.err;
}

TEST(ConsoleOptions, ListPrintsThePlaylistAndEnds)
{
    PlayerRun r = run_player({"--list", disc});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_NE(r.out[0].find("00000"), std::string::npos) << r.out[0];
    // Every mark's time is printed on a line of its own.
    for (uint32_t t : disc_marks()) {
        bool found = false;
        for (const std::string &line : r.out)
            found |= line.find("mark") != std::string::npos && line.find(std::to_string(t)) != std::string::npos;
        EXPECT_TRUE(found) << "mark at " << t;
    }

    PlayerRun missing = run_player({"--list", disc + "/none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, std::vector<std::string>{"ERROR: can't initialize"});
}

// Each command and the answer it gets, in order, on one running title.
// Bad numbers come after good ones of the same command, so that reusing an
// earlier number would show as a wrong answer.
TEST(ConsoleCommands, EachLineGetsItsAnswer)
{
    ASSERT_GE(disc_marks().size(), 3u);
    const std::string m1 = std::to_string(disc_marks()[1]);
    const std::string m2 = std::to_string(disc_marks()[2]);
    struct Case {
        std::string line, answer;
    } cases[] = {
        {"pause\n", "INFO: pause"},
        {"playback\n", "INFO: playback"},
        {"stop\n", "INFO: stop"},
        {"mark 1\n", "INFO: seek to " + m1},
        {"mark  \t2 and more\n", "INFO: seek to " + m2},
        {"time 90000\n", "INFO: seek to 90000"},
        {"time 4294967295\n", "INFO: seek to 4294967295"},
        {"video 4113\n", "INFO: video track changed to 4113"},
        {"audio 4352\n", "INFO: audio track changed to 4352"},
        {"audio 4352 french, please\n", "INFO: audio track changed to 4352"},
        {"audio 4352abc\n", "INFO: audio track changed to 4352"},
        {"subtitle 4608\n", "INFO: subtitle track changed to 4608"},
        {"subtitle 65535\n", "INFO: subtitle track changed to 65535"},
        // not a command
        {"pause \n", "ERROR: unknown command"},
        {"pause\r\n", "ERROR: unknown command"},
        {"stop \n", "ERROR: unknown command"},
        {"Playback\n", "ERROR: unknown command"},
        {"mark\n", "ERROR: unknown command"},
        {"mark1\n", "ERROR: unknown command"},
        {"subtitles 1\n", "ERROR: unknown command"},
        {"\n", "ERROR: unknown command"},
        {" pause\n", "ERROR: unknown command"},
        // numbers that do not parse or do not fit
        {"mark x\n", "ERROR: mark needs a number"},
        {"mark \n", "ERROR: mark needs a number"},
        {"mark 3\n", "ERROR: mark out of range (the title has 3 marks)"},
        {"mark -1\n", "ERROR: mark out of range (the title has 3 marks)"},
        {"mark 99999999999999999999\n", "ERROR: mark out of range (the title has 3 marks)"},
        {"time two seconds\n", "ERROR: time needs a number"},
        {"time -5\n", "ERROR: time out of range (0 to 4294967295)"},
        {"time 4294967296\n", "ERROR: time out of range (0 to 4294967295)"},
        {"video x\n", "ERROR: video needs a track number"},
        {"audio -\n", "ERROR: audio needs a track number"},
        {"subtitle 2147483648\n", "ERROR: subtitle track out of range"},
        // tracks that cannot be played
        {"video 4114\n", "ERROR: video track 4114 can't be played"},
        {"video 4352\n", "ERROR: video track 4352 can't be played"},
        {"audio 4113\n", "ERROR: audio track 4113 can't be played"},
        {"audio 65535\n", "ERROR: audio track 65535 can't be played"},
        {"video -1\n", "ERROR: video track -1 can't be played"},
        {"subtitle 8192\n", "ERROR: subtitle track 8192 can't be played"},
        {"subtitle -1\n", "ERROR: subtitle track -1 can't be played"},
        // still answering after all of the above
        {"pause\n", "INFO: pause"},
    };
    Player p({disc});
    for (const Case &c : cases) {
        ASSERT_TRUE(p.send(c.line));
        EXPECT_EQ(answer(p), c.answer) << "line: " << testing::PrintToString(c.line) << "\nstderr:\n"
                                       << p.err_text();
    }
    EXPECT_TRUE(p.alive());
}

// Lines of 1022 characters and their newline fit; longer ones are answered
// as a whole and nothing of them is executed.
TEST(ConsoleCommands, OverlongLinesAreRefusedAndReadingGoesOn)
{
    auto padded = [](std::string line, size_t len) { return line + std::string(len - line.size(), ' ') + "\n"; };
    Player p({disc});
    struct Case {
        std::string line, answer;
    } cases[] = {
        {padded("time 90000", 1022), "INFO: seek to 90000"},
        {padded("time 90000", 1023), "ERROR: line too long"},
        {padded("video 4113", 5000), "ERROR: line too long"},
        {"pause\n", "INFO: pause"},
        {std::string(100000, 'x') + "\n", "ERROR: line too long"},
        {"video 4113\n", "INFO: video track changed to 4113"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(p.send(c.line));
        EXPECT_EQ(answer(p), c.answer) << c.line.size() - 1 << " characters";
    }
}

// A rejected number must not fall back on the number of an earlier command.
TEST(ConsoleCommands, BadNumberChangesNothing)
{
    Player p({disc});
    ASSERT_TRUE(p.send("video 4113\naudio oops\nmark 1\nmark one\nplayback\n"));
    EXPECT_EQ(answer(p), "INFO: video track changed to 4113");
    EXPECT_EQ(answer(p), "ERROR: audio needs a track number");
    EXPECT_EQ(answer(p), "INFO: seek to " + std::to_string(disc_marks().at(1)));
    EXPECT_EQ(answer(p), "ERROR: mark needs a number");
    EXPECT_EQ(answer(p), "INFO: playback");
}

// Opens the FIFO for writing, writes text and closes it again. False, at
// once, when no reader has it open (the program has ended).
bool write_fifo(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFL, 0);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Bytes written to the FIFO that no reader has taken yet; -1 when it
// cannot be looked at.
int unread_in_fifo(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int n = -1;
    if (ioctl(fd, FIONREAD, &n) != 0)
        n = -1;
    close(fd);
    return n;
}

// The test opens the FIFO for writing, writes a piece and closes it again,
// so that the program reads end-of-file between the pieces. Had it run a
// piece as a line, that piece's answer would come before the whole line's.
TEST(ConsoleInput, LineTypedInPiecesWithEndOfFileBetween)
{
    TempDir dir;
    std::string fifo = dir.path + "/in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Player p({disc}, {}, fifo);
    for (const char *piece : {"vid", "eo 41", "13\n"}) {
        ASSERT_TRUE(write_fifo(fifo, piece)) << "the program has closed its input";
        // The program has read the piece; with no writer left its next
        // read is the end of the file.
        ASSERT_TRUE(wait_until([&] { return unread_in_fifo(fifo) == 0; }, 30)) << "piece " << piece << " never read";
        if (std::string(piece).back() != '\n') {
            EXPECT_FALSE(p.next_line(0.0, answer_pattern).has_value()) << "answer before the line ended";
        }
    }
    EXPECT_EQ(answer(p), "INFO: video track changed to 4113");
    ASSERT_TRUE(write_fifo(fifo, "pause\n"));
    EXPECT_EQ(answer(p), "INFO: pause");
}

TEST(ConsoleInput, UnfinishedLastLineIsNeverExecuted)
{
    Player p({disc});
    ASSERT_TRUE(p.send("playback\npause"));
    p.close_stdin();
    EXPECT_EQ(answer(p), "INFO: playback");
    EXPECT_FALSE(p.next_line(1.0, answer_pattern).has_value());
    EXPECT_TRUE(p.alive());
}

// Read system calls the process's main thread (kinoro's console thread)
// has made, from /proc/<pid>/task/<pid>/io; -1 when it cannot be read.
long console_reads(const Player &p)
{
    std::ifstream in("/proc/" + std::to_string(p.pid()) + "/task/" + std::to_string(p.pid()) + "/io");
    for (std::string key; in >> key;) {
        long value = -1;
        in >> value;
        if (key == "syscr:")
            return value;
    }
    return -1;
}

// After input has ended for good the program lives on and its console
// thread waits without burning the processor. A thread that read the end of
// the file without pausing would make a read call for every turn, however
// little of a busy processor it got.
TEST(ConsoleInput, ClosedInputNeitherEndsNorSpins)
{
    Player p({disc});
    ASSERT_TRUE(p.send("pause\n"));
    EXPECT_EQ(answer(p), "INFO: pause");
    const long reads_open = console_reads(p);
    ASSERT_GE(reads_open, 0);
    p.close_stdin();
    // The read that returns the end of the file has been made.
    ASSERT_TRUE(wait_until([&] { return console_reads(p) > reads_open; }, 30));
    const long reads_before = console_reads(p);
    const double before = p.cpu_seconds(true);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = p.cpu_seconds(true) - before;
    ASSERT_GE(before, 0);
    // The console looks again every tenth of a second: ten reads; a spin
    // makes thousands in a few milliseconds of processor.
    EXPECT_LT(console_reads(p) - reads_before, 50) << "console thread reads in one second of closed input";
    EXPECT_LT(used, 0.1) << "console thread CPU seconds in one second of closed input";
    EXPECT_TRUE(p.alive());
}

// A first mark outside the title: the start-up seek fails, which is reported
// on standard error (standard output holds only the answers), and the console
// still serves a later seek that succeeds.
TEST(ConsoleStart, FailedStartSeekIsReportedAndLaterSeeksWork)
{
    EditedDisc d([](std::vector<uint8_t> &mpls) {
        size_t first_time = read_marks(mpls).count_at + 2 + 4;
        for (int i = 0; i < 4; ++i)
            mpls.at(first_time + i) = 0xff;
    });
    Player p({d.root});
    ASSERT_TRUE(p.wait_line("b", 20));
    wait_until([&] { return p.err_text().find("ERROR: can't find the start of the title\n") != std::string::npos; },
               30);
    EXPECT_NE(p.err_text().find("ERROR: can't find the start of the title\n"), std::string::npos) << p.err_text();
    ASSERT_TRUE(p.send("mark 0\nmark 1\n"));
    EXPECT_EQ(answer(p), "INFO: seek to 4294967295");
    EXPECT_EQ(answer(p), "INFO: seek to " + std::to_string(disc_marks().at(1)));
    ASSERT_TRUE(p.send("pause\n"));
    EXPECT_EQ(answer(p), "INFO: pause");
    EXPECT_TRUE(p.alive());
}

// Without marks the title starts at its first play item's in time, and mark
// commands have nothing to seek to.
TEST(ConsoleStart, TitleWithoutMarksStartsAtItsFirstItem)
{
    EditedDisc d([](std::vector<uint8_t> &mpls) {
        size_t count_at = read_marks(mpls).count_at;
        mpls.at(count_at) = 0;
        mpls.at(count_at + 1) = 0;
    });
    Player p({d.root});
    ASSERT_TRUE(p.send("mark 0\npause\n"));
    EXPECT_EQ(answer(p), "ERROR: mark out of range (the title has 0 marks)") << p.err_text();
    EXPECT_EQ(answer(p), "INFO: pause");
    EXPECT_TRUE(p.alive());
}

// A title without an audio stream: it starts without an audio PID, audio
// changes are refused, and marks seek to the times its playlist gives.
TEST(ConsoleStart, TitleWithoutAudioStartsSilent)
{
    TempDir dir;
    ClipSpec spec;
    spec.audio = {};
    spec.seconds = 2.0;
    const std::vector<double> marks = {0.0, 1.0};
    std::string root = dir.path + "/disc";
    make_title(root, spec, marks);
    MplsDesc desc = title_playlist(spec, encode_clip(spec), marks);
    ASSERT_EQ(desc.marks.size(), 2u);

    const std::string log = dir.path + "/shown.log";
    Player p({root}, {{"KINORO_SHOWN_LOG", log}});
    ASSERT_TRUE(p.send("audio 4352\nvideo 4113\nmark 1\n"));
    EXPECT_EQ(answer(p), "ERROR: audio track 4352 can't be played") << p.err_text();
    EXPECT_EQ(answer(p), "INFO: video track changed to 4113");
    EXPECT_EQ(answer(p), "INFO: seek to " + std::to_string(desc.marks[1].time));
    // Silent pictures play on after the seek before the pause.
    const size_t shown_at_seek = read_shown(log).size();
    EXPECT_TRUE(wait_until([&] { return read_shown(log).size() >= shown_at_seek + 10; }, 60)) << p.err_text();
    ASSERT_TRUE(p.send("pause\n"));
    EXPECT_EQ(answer(p), "INFO: pause");
    EXPECT_TRUE(p.alive());
}

// A choice the title lacks ends the program at start-up with status 2 and
// one line that names the option; a choice it has starts playback.
TEST(ConsoleStart, TrackChoicesAreCheckedAtStartUp)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;  // empty: the title plays
    } cases[] = {
        {{"--audio", "0x1105", disc},
         "kinoro: --audio 0x1105: the title has no audio stream on that PID; it has 0x1100 (ac3, und)\n"},
        {{"--audio", "fra", disc},
         "kinoro: --audio fra: the title has no playable audio stream in that language; it has 0x1100 (ac3, und)\n"},
        // Extended mode takes a language as a preference (console_forms_test).
        {{disc, "--extended", "--audio", "fra"}, ""},
        {{"--subtitles", "4864", disc},
         "kinoro: --subtitles 0x1300: the title has no subtitle stream on that PID; it has 0x1200 (pg, und)\n"},
        {{"--angle", "2", disc}, "kinoro: --angle 2: the title has 1 angle\n"},
        {{"--audio", "4352", "--subtitles", "off", disc}, ""},
        {{"--extended", "--audio", "off", "--subtitles", "0x1200", disc}, ""},
    };
    for (const Case &c : cases) {
        Player p(c.args);
        if (!c.err.empty()) {
            EXPECT_EQ(p.wait_exit(20.0), 2) << c.err;
            // The probe's library notices may come first.
            const std::string err = p.err_text();
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            EXPECT_EQ(err.find("kinoro:"), err.rfind("kinoro:")) << err;
            continue;
        }
        ASSERT_TRUE(p.send("pause\n"));
        EXPECT_EQ(answer(p, 20.0), "INFO: pause") << p.err_text();
        EXPECT_TRUE(p.alive());
    }
}

// The track playback starts on, heard: the clip carries two AC-3 streams
// (440 Hz on 0x1100, 550 Hz on 0x1101 in the left channel).
TEST(ConsoleStart, ChosenAudioTrackIsTheOneHeard)
{
    TempDir dir;
    ClipSpec spec;
    spec.audio = {"ac3", "ac3"};
    spec.seconds = 3.0;
    const std::string root = dir.path + "/disc";
    make_title(root, spec);
    MplsDesc both = title_playlist(spec, encode_clip(spec), {0.0, 1.0, 2.0});
    ASSERT_EQ(both.items.at(0).audio.size(), 2u);
    both.items[0].audio[1].lang = "deu";
    MplsDesc second_only = both;
    second_only.items[0].audio.erase(second_only.items[0].audio.begin());
    const std::string playlist = root + "/BDMV/PLAYLIST/";
    write_file(playlist + "00001.mpls", mpls_write(both));
    write_file(playlist + "00002.mpls", mpls_write(second_only));

    struct Case {
        std::vector<std::string> args;
        double hz;  // 0: no sound at all
    } cases[] = {
        {{"--playlist", "1", root}, 440},
        {{"--playlist", "1", "--audio", "0x1101", root}, 550},
        {{"--playlist", "1", root, "--audio", "deu"}, 550},
        // The default player starts on 0x1100, which this title does not
        // list; extended mode on the first stream it can play.
        {{"--playlist", "2", root}, 0},
        {{"--playlist", "2", "--extended", root}, 550},
        {{"--playlist", "1", "--audio", "off", root}, 0},
    };
    for (const Case &c : cases) {
        const std::string sound = dir.path + "/sound.raw", log = dir.path + "/shown.log";
        unlink(sound.c_str());
        unlink(log.c_str());
        Player p(c.args, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound}, {"KINORO_SHOWN_LOG", log}});
        std::string what;
        for (const std::string &a : c.args)
            what += a + " ";
        // The clip is read to its end long before it has been heard (the end
        // of the title, in extended mode).
        ASSERT_TRUE(p.wait_regex("^(move to next stream|EVENT: end of title)$", 30)) << what << p.err_text();
        if (c.hz == 0) {
            // The device, had it been opened, would be open by the first
            // picture shown: it starts with that picture.
            EXPECT_TRUE(wait_until([&] { return !read_shown(log).empty(); }, 60)) << what << p.err_text();
            EXPECT_FALSE(std::filesystem::exists(sound)) << what;
            continue;
        }
        // Two seconds of sound.
        wait_until([&] { return file_bytes(sound) >= 48000 * 4 * 2; }, 60);
        // Over the longest stretch without a halt: a loaded machine may
        // empty the ring, and the silence of a halt is no tone.
        const Tone tone = analyse_loud(read_file(sound), 48000, 2);
        ASSERT_GT(tone.seconds, 0.2) << what;
        EXPECT_NEAR(tone.hz[0], c.hz, 15.0) << what;
        EXPECT_EQ(sanitizer_report(p.err_text()), "") << what;
    }
}

// The newer commands answer the same in both modes: chapters count the entry
// marks from 1, seek takes seconds or h:mm:ss[.mmm] from the title's start
// or a step from the picture on screen, PIDs may be written in hex, and
// anything after a newer command's argument is refused. The shared disc's
// play item runs from 27000000 for 540540 ticks (12.012 s).
TEST(ConsoleCommands, ChapterSeekStatusAndHexTracks)
{
    ASSERT_EQ(disc_marks(), (std::vector<uint32_t>{27000000, 27180000, 27360000}));
    const std::string needs_time = "ERROR: seek needs a time: seconds or h:mm:ss[.mmm] from the start, or +S or -S";
    const std::string chapter_number = "ERROR: chapter needs a number from 1";
    const std::string chapter_range = "ERROR: chapter out of range (the title has 3 chapters)";
    const std::string past_end = "ERROR: seek past the end of the title (0:00:12.012)";
    struct Case {
        std::string line, answer;
    } cases[] = {
        {"chapter 1\n", "INFO: seek to 27000000"},
        {"chapter 3\n", "INFO: seek to 27360000"},
        {"chapter \t2 \n", "INFO: seek to 27180000"},
        {"chapter 0\n", chapter_range},
        {"chapter 4\n", chapter_range},
        {"chapter 99999999999999999999\n", chapter_number},
        {"chapter 2x\n", chapter_number},
        {"chapter 2 x\n", chapter_number},
        {"chapter -1\n", chapter_number},
        {"chapter +1\n", chapter_number},
        {"chapter 0x2\n", chapter_number},
        {"chapter 1.0\n", chapter_number},
        {"chapter 2\r\n", chapter_number},
        {"chapter \n", chapter_number},
        {"chapters 1\n", "ERROR: unknown command"},
        {"seek 5\n", "INFO: seek to 27225000"},
        {"seek 0:00:05\n", "INFO: seek to 27225000"},
        {"seek 0:00:05.5\n", "INFO: seek to 27247500"},
        {"seek 1.25 \n", "INFO: seek to 27056250"},
        {"seek 0.007\n", "INFO: seek to 27000315"},
        {"seek 0\n", "INFO: seek to 27000000"},
        {"seek 12.011\n", "INFO: seek to 27540495"},
        {"seek 12.012\n", past_end},
        {"seek 1:00:00\n", past_end},
        {"seek 9999999999\n", past_end},
        {"seek +100\n", past_end},
        {"seek -100\n", "INFO: seek to 27000000"},
        {"seek -0:01:00.5\n", "INFO: seek to 27000000"},
        {"seek 99999999999\n", needs_time},
        {"seek 0:0:05\n", needs_time},
        {"seek 0:60:00\n", needs_time},
        {"seek 0:00:60\n", needs_time},
        {"seek 5s\n", needs_time},
        {"seek 5 6\n", needs_time},
        {"seek 1.2345\n", needs_time},
        {"seek 5.\n", needs_time},
        {"seek .5\n", needs_time},
        {"seek ++1\n", needs_time},
        {"seek +\n", needs_time},
        {"seek 0x10\n", needs_time},
        {"seek 5\r\n", needs_time},
        {"seek \n", needs_time},
        {"seek\n", "ERROR: unknown command"},
        // PIDs in hex; other spellings read as before
        {"audio 0x1100\n", "INFO: audio track changed to 4352"},
        {"video 0X1011\n", "INFO: video track changed to 4113"},
        {"audio  0x1100 and more\n", "INFO: audio track changed to 4352"},
        {"subtitle 0x1200\n", "INFO: subtitle track changed to 4608"},
        {"audio 010\n", "ERROR: audio track 10 can't be played"},
        {"audio 0x\n", "ERROR: audio track 0 can't be played"},
        {"audio 0xg\n", "ERROR: audio track 0 can't be played"},
        {"audio 0x0x1100\n", "ERROR: audio track 0 can't be played"},
        {"audio -0x1100\n", "ERROR: audio track 0 can't be played"},
        {"audio 0x100000000\n", "ERROR: audio track out of range"},
        {"subtitle 0xffff\n", "INFO: subtitle track changed to 65535"},
        {"status \n", "ERROR: unknown command"},
        {"quit \n", "ERROR: unknown command"},
        {"Quit\n", "ERROR: unknown command"},
    };
    for (const char *mode : {"", "--extended"}) {
        std::vector<std::string> args = {disc};
        if (*mode)
            args.insert(args.begin(), mode);
        Player p(args);
        for (const Case &c : cases) {
            ASSERT_TRUE(p.send(c.line));
            EXPECT_EQ(answer(p), c.answer) << mode << " line: " << testing::PrintToString(c.line) << "\nstderr:\n"
                                           << p.err_text();
        }
        // chapter alone and m:ss: extended mode takes them.
        ASSERT_TRUE(p.send("chapter\n"));
        EXPECT_EQ(answer(p), *mode ? chapter_number : "ERROR: unknown command") << mode;
        ASSERT_TRUE(p.send("seek 1:05\n"));
        EXPECT_EQ(answer(p), *mode ? "ERROR: seek past the end of the title (0:00:12.012)" : needs_time) << mode;
        // The tracks are those last asked for (in extended mode once the
        // walker serves them); the picture, when there is one yet, lies
        // inside the title.
        const std::regex status_form("INFO: status (playing|paused|seeking|ended) "
                                     "(item none time none|item 0 time 27[0-5][0-9]{5} "
                                     "0:00:[01][0-9][.][0-9]{3}) "
                                     "video 0x1011 audio 0x1100 subtitle off"
                                     // extended mode plays the disc's title 1
                                     "( dropped [0-9]+ repeated [0-9]+ volume [0-9]+( muted)? title 1 menu none)?");
        std::string status;
        ASSERT_TRUE(p.send("status\n"));
        status = answer(p);
        if (*mode)
            wait_until(
                [&] {
                    p.send("status\n");
                    status = answer(p);
                    return std::regex_match(status, status_form);
                },
                60, 0.1);
        EXPECT_TRUE(std::regex_match(status, status_form)) << mode << ": " << status;
        EXPECT_TRUE(p.alive());
    }
}

// A title of two play items, with a mark that is not a chapter: chapters
// count the entry marks only, each in its own play item; seek takes the
// title's time across items; status places the picture of the second item
// on the title's clock after the first item's whole window.
TEST(ConsoleCommands, ChaptersAndStatusAcrossPlayItems)
{
    TempDir dir;
    const std::string root = dir.path + "/disc";
    ClipSpec first, second;
    first.seconds = 2.0;
    second.seconds = 2.0;
    second.video_source = "smptebars";
    const std::string first_clip = encode_clip(first), second_clip = encode_clip(second);
    MplsDesc desc = title_playlist(first, first_clip, {0.0, 1.0}, "07351");
    desc.items.push_back(title_playlist(second, second_clip, {}, "07352").items.at(0));
    desc.marks.at(1).type = 2;  // a link point
    MplsMark chapter2;
    chapter2.item = 1;
    chapter2.time = desc.items[1].in + 22500;
    desc.marks.push_back(chapter2);
    make_disc(root, mpls_write(desc));
    add_clip(root, "07351", read_file(first_clip));
    add_clip(root, "07352", read_file(second_clip));
    const uint32_t in1 = desc.items[1].in, window0 = desc.items[0].out - desc.items[0].in;

    Player p({root});
    ASSERT_TRUE(p.send("chapter 3\nchapter 2\n"));
    EXPECT_EQ(answer(p), "ERROR: chapter out of range (the title has 2 chapters)") << p.err_text();
    EXPECT_EQ(answer(p), "INFO: seek to " + std::to_string(chapter2.time));

    // The second item's pictures come once the first item's have been shown.
    const std::regex form("INFO: status \\w+ item 1 time ([0-9]+) ([0-9]+):([0-9]{2}):([0-9]{2})[.]([0-9]{3}) .*");
    std::smatch m;
    std::string line;
    wait_until(
        [&] {
            p.send("status\n");
            line = answer(p);
            return std::regex_match(line, m, form);
        },
        60);
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    const uint32_t time = static_cast<uint32_t>(std::stoul(m[1]));
    // The seek landed at or before the chapter, on a keyframe.
    EXPECT_GE(time + 45000, chapter2.time) << line;
    EXPECT_LT(time, desc.items[1].out) << line;
    const long long ms = std::stoll(m[2]) * 3600000 + std::stoll(m[3]) * 60000 + std::stoll(m[4]) * 1000 +
                         std::stoll(m[5]);
    EXPECT_EQ(ms, (window0 + (time - in1)) / 45) << line;

    // A title time inside the second item seeks there, in its own clock.
    const long long into = 11250;  // 0.25 s
    const long long at_ms = (window0 + into + 44) / 45;
    char arg[32];
    snprintf(arg, sizeof arg, "%lld.%03lld", at_ms / 1000, at_ms % 1000);
    ASSERT_TRUE(p.send(std::string("seek ") + arg + "\n"));
    EXPECT_EQ(answer(p), "INFO: seek to " + std::to_string(in1 + at_ms * 45 - window0));
    EXPECT_TRUE(p.alive());
}

// quit answers and ends the program with status 0 in both modes, whether it
// comes before the window is made or while pictures play, and leaves no
// probe file behind.
TEST(ConsoleCommands, QuitEndsWithStatusZero)
{
    TempDir dir;
    ClipSpec spec;
    spec.seconds = 3.0;
    const std::string clip = "07311";
    make_title(dir.path + "/disc", spec, {0.0, 1.0}, clip);
    for (const char *mode : {"", "--extended"}) {
        for (const bool playing : {false, true}) {
            const char *when = playing ? " while pictures play" : " at once";
            std::vector<std::string> args = {dir.path + "/disc"};
            if (*mode)
                args.insert(args.begin(), mode);
            const std::string log = dir.path + "/shown.log";
            unlink(log.c_str());
            Player p(args, {{"KINORO_SHOWN_LOG", log}});
            if (playing) {
                ASSERT_TRUE(wait_until([&] { return !read_shown(log).empty(); }, 60)) << mode << p.err_text();
            }
            ASSERT_TRUE(p.send("status\nquit\nstatus\n"));
            EXPECT_TRUE(p.wait_regex("^INFO: status ", 30));
            EXPECT_EQ(answer(p), "INFO: quit") << mode << when;
            EXPECT_EQ(p.wait_exit(30.0), 0) << mode << when << "\n" << p.err_text();
            EXPECT_FALSE(p.next_line(0.0, answer_pattern).has_value()) << "answered after quit";
            for (const std::string &f : probe_files_in_tmp())
                EXPECT_EQ(f.find("temp_" + clip), std::string::npos) << "left: " << f << when;
        }
    }
}

}  // namespace
