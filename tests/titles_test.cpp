// The title listing (--titles) and the naming of an unplayable stream, through
// the real binary.
#include "media.h"
#include "mpls_writer.h"
#include "player.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// KINORO_SHARED has to be a macro that expands to a string literal, because the path is joined to
// it at compile time. The closing slash lets the tests append a bare file name.
const std::string fixtures = KINORO_SHARED "/fixtures/mpls/";

// A deadline for a hang, meant for a busy two-processor machine under the
// sanitizers.
PlayerRun run_kinoro(const std::vector<std::string> &args)
{
    return run_player(args, 60.0);
}

std::string playlist_path(const std::string &root, const std::string &name)
{
    return root + "/BDMV/PLAYLIST/" + name;
}

// The bytes come in by value, so the caller's copy stays whole. A size beyond the input would pad
// with zeros instead of cutting, so pass one below the file's length.
std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The four real playlists side by side with damaged files and names that are
// not movie playlists. Durations, chapter and angle counts were checked
// against an independent reading of the files by their length fields.
TEST(Titles, RealPlaylistsSortedWithTheLongestMarked)
{
    TempDir tmp;
    const std::string root = tmp.path;
    // The 3 is the playlist number, so this becomes 00003.mpls. It is written before 00000 to
    // 00002, and the listing still has to come out in number order.
    make_disc(root, read_file(fixtures + "multi-angle.mpls"), 3);
    write_file(playlist_path(root, "00000.mpls"), read_file(fixtures + "tiny.mpls"));
    write_file(playlist_path(root, "00001.mpls"), read_file(fixtures + "simple.mpls"));
    write_file(playlist_path(root, "00002.mpls"), read_file(fixtures + "large.mpls"));
    // The first 100 bytes keep the magic intact, so reading gets past that check and fails only
    // where the contents reach beyond the cut.
    write_file(playlist_path(root, "00010.mpls"), truncated(read_file(fixtures + "large.mpls"), 100));
    // Eight bytes are enough to reach the magic check, which the X fails. The two bytes of the
    // next file already stop at the length check, so each file gets its own reason.
    write_file(playlist_path(root, "00011.mpls"), {'M', 'P', 'L', 'X', '0', '3', '0', '0'});
    write_file(playlist_path(root, "00012.mpls"), {'M', 'P'});
    // A folder with a valid playlist name must be listed with a reason, not skipped. If it could
    // not be made, the last expected line would be missing for the wrong reason, hence the ASSERT.
    ASSERT_EQ(mkdir(playlist_path(root, "00013.mpls").c_str(), 0755), 0);
    // Only five digits followed by a lower-case .mpls count as a playlist name. These miss by too
    // few or too many digits, upper case, a suffix, a letter, or having no extension. Had one been
    // accepted, it would add a line and break the exact comparison below.
    for (const char *ignored : {"0004.mpls", "000005.mpls", "00006.MPLS", "00007.mpls.bak", "a0008.mpls", "notes"})
        write_file(playlist_path(root, ignored), {'M', 'P', 'L', 'S'});

    PlayerRun r = run_kinoro({"--titles", root});
    // Unreadable playlists are reported on their own lines and do not change the exit status.
    EXPECT_EQ(r.status, 0) << r.err;
    // Neighbouring literals without a comma join into one line, so these are eight lines; a stray
    // comma would split one in two. The main title is 00001 because 1:47:12 beats 1:43:48 and
    // 1:39:55.
    const std::vector<std::string> expected = {
        "00000.mpls  0:00:00  1 item  1 chapter  1 angle  audio -  subtitles -  (plays with --extended)",
        "00001.mpls  1:47:12  3 items  21 chapters  1 angle"
        "  audio 0x1100/truehd/eng 0x1101/ac3/eng 0x1102/eac3/fra 0x1103/eac3/spa 0x1104/eac3/jpn"
        "  subtitles 0x12a0/pg/eng 0x12a1/pg/fra 0x12a2/pg/spa 0x12a3/pg/jpn 0x12a4/pg/fra 0x12a5/pg/spa"
        "  (plays with --extended)  <- main title",
        "00002.mpls  1:43:48  135 items  33 chapters  1 angle"
        "  audio 0x1100/truehd/eng 0x1101/eac3/eng 0x1102/ac3/eng 0x1103/ac3/eng 0x1104/ac3/eng 0x1105/ac3/spa"
        "  subtitles 0x12a0/pg/eng 0x12a1/pg/spa  (plays with --extended)",
        "00003.mpls  1:39:55  37 items  33 chapters  4 angles"
        "  audio 0x1100/dts-hd-ma/eng 0x1101/ac3/eng 0x1102/ac3/spa 0x1103/dts/fra 0x1104/ac3/por"
        " 0x1105/dts/rus 0x1106/ac3/ces 0x1107/ac3/hun 0x1108/ac3/pol 0x1109/ac3/tur"
        "  subtitles 0x1200/pg/eng 0x1201/pg/spa 0x1202/pg/fra 0x1203/pg/nld 0x1204/pg/por 0x1205/pg/rus"
        " 0x1206/pg/ara 0x1207/pg/bul 0x1208/pg/hrv 0x1209/pg/ces 0x120a/pg/est 0x120b/pg/ell 0x120c/pg/heb"
        " 0x120d/pg/hun 0x120e/pg/isl 0x120f/pg/lav 0x1210/pg/lit 0x1211/pg/zho 0x1212/pg/pol 0x1213/pg/por"
        " 0x1214/pg/ron 0x1215/pg/srp 0x1216/pg/slk 0x1217/pg/slv 0x1218/pg/tur 0x1219/pg/ukr"
        "  (plays with --extended)",
        "00010.mpls: can't read: damaged (data past the end of the file)",
        "00011.mpls: can't read: not a movie playlist (wrong magic)",
        "00012.mpls: can't read: too short for a movie playlist",
        "00013.mpls: can't read: not a regular file",
    };
    EXPECT_EQ(r.out, expected);

    // Extended mode plays them all: the same lines without the mark.
    PlayerRun x = run_kinoro({"--titles", "--extended", root});
    EXPECT_EQ(x.status, 0) << x.err;
    std::vector<std::string> unmarked = expected;
    // 25 is the length of the mark with its two leading spaces, so the two numbers must change
    // together. Erasing exactly that much keeps the main title arrow behind it on 00001, and lines
    // without the mark stay as they are.
    for (std::string &line : unmarked)
        if (size_t at = line.find("  (plays with --extended)"); at != std::string::npos)
            line.erase(at, 25);
    EXPECT_EQ(x.out, unmarked);
}

// Times are ticks of a 45 kHz clock, so item(0, 90000) lasts two seconds. The order of in and out
// is not checked, and one case relies on that: item(90000, 45000) would wrap to about 26.5 hours
// if subtracted in 32 bits, and take the main title mark from the 40 hour title's rivals.
MplsPlayItem item(uint32_t in, uint32_t out)
{
    MplsPlayItem it;
    it.in = in;
    it.out = out;
    return it;
}

// Chapter marks are put one second apart, at 0, 45000, 90000 and so on, without regard to the
// length of the items. The leading 1 in a mark is what makes the listing count it as a chapter.
MplsDesc playlist(std::vector<MplsPlayItem> items, size_t chapters = 0)
{
    MplsDesc d;
    d.items = std::move(items);
    for (size_t k = 0; k < chapters; k++)
        d.marks.push_back({1, 0, uint32_t(k * 45000), 0xffff, 0});
    return d;
}

// One hour is 162,000,000 ticks. 20 hours, 3,240,000,000, still fit an unsigned 32-bit value but
// not a signed one, so the u suffixes matter. Two such items pass the limit: 40:00:59 summed in 32
// bits would come out as 13:30:15.
constexpr uint32_t HOUR = 3600u * 45000u;

struct ListCase {
    const char *name;
    std::vector<std::vector<uint8_t>> files;  // playlists 00000, 00001, ...
    // The whole of standard output, compared line by line, so an extra or missing line fails too.
    std::vector<std::string> lines;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as ListCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

class Listing : public testing::TestWithParam<ListCase> {};

TEST_P(Listing, Lines)
{
    const ListCase &c = GetParam();
    TempDir tmp;
    // The position in files becomes the playlist number, so reordering a case's files also changes
    // the names and tie-breaks it expects.
    for (size_t n = 0; n < c.files.size(); n++)
        make_disc(tmp.path, c.files[n], int(n));
    PlayerRun r = run_kinoro({"--titles", tmp.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.lines);
}

// The items last two seconds and one, giving 0:00:03: the length covers the whole title although
// the streams come from the first item.
MplsDesc with_streams()
{
    MplsPlayItem it = item(0, 90000);
    MplsStream a1, a2, pg, txt;
    a1.pid = 0x1100, a1.coding = 0x81, a1.lang = "eng";
    // The language holds a control byte, which the listing must print as the four characters \x01
    // while f and / pass unchanged. Coding 0x55 has no name, so it appears as a number and as the
    // reason the title can't play.
    a2.pid = 0x1101, a2.coding = 0x55, a2.lang = std::string("f\x01/", 3);
    pg.pid = 0x1200, pg.coding = 0x90, pg.lang = "deu";
    txt.pid = 0x1800, txt.coding = 0x92, txt.lang = "fin";
    it.audio = {a1, a2};
    it.pg = {pg, txt};
    // Streams of later items are not the title's first ones.
    MplsPlayItem later = item(0, 45000);
    later.audio = {a1};
    MplsDesc d = playlist({it, later});
    // Three marks give two chapters: the one starting with 2 is not counted, while the last one
    // counts although it belongs to the second item.
    d.marks = {{1, 0, 0, 0xffff, 0}, {2, 0, 10, 0xffff, 0}, {1, 1, 20, 0xffff, 0}};
    return d;
}

MplsDesc with_angles()
{
    MplsPlayItem a = item(0, 45000), b = item(0, 45000), c = item(0, 45000);
    // angle_count includes the item's own clip, so 3 goes with two further names. The three items
    // count as 3, 1 and 2 angles, and the title shows the highest, not the sum of 6 or the last.
    a.multiangle = true;
    a.angle_count = 3;
    a.angles = {{"00001"}, {"00002"}};
    // A flag without angles counts as one.
    b.multiangle = true;
    b.angle_count = 0;
    c.multiangle = true;
    c.angle_count = 2;
    c.angles = {{"00003"}};
    return playlist({a, b, c});
}

// A title of two items whose first has video and audio of these codings (on
// 0x1011 and 0x1100 upwards); the second item's coding 0x33 plays nowhere.
MplsDesc coded(std::vector<uint8_t> video, std::vector<uint8_t> audio, std::string lang = "eng")
{
    // The second item starts and ends at 45000, so it adds an item but no time: the title lists as
    // 0:00:01 with 2 items.
    MplsPlayItem first = item(0, 45000), second = item(45000, 45000);
    for (size_t j = 0; j < video.size(); j++) {
        MplsStream v;
        // PIDs follow the position in the list, so the second video coding lands on 0x1012, the
        // PID named in the expected reason.
        v.pid = uint16_t(0x1011 + j), v.coding = video[j];
        first.video.push_back(v);
    }
    for (size_t j = 0; j < audio.size(); j++) {
        MplsStream a;
        a.pid = uint16_t(0x1100 + j), a.coding = audio[j], a.lang = lang;
        first.audio.push_back(a);
    }
    // If later items were judged as well, this stream would turn all the titles made here into
    // ones that can't play.
    MplsStream bad;
    bad.pid = 0x1011, bad.coding = 0x33;
    second.video = {bad};
    return playlist({first, second});
}

// The sub-path and sub-clip numbers are all different and not zero, so a reader taking them for a
// PID would show a wrong one. a1 and pg1 set no language and are listed as eng. pg2 is a plain
// stream behind a sub-path one, so it also shows that reading goes on at the right place.
MplsDesc sub_path_streams()
{
    MplsPlayItem it = item(0, 45000);
    MplsStream a1, a2, pg1, pg2;
    a1.pid = 0x1100, a1.coding = 0x81, a1.stream_type = 2, a1.subpath_id = 1, a1.subclip_id = 2;
    a2.pid = 0x1101, a2.coding = 0x81, a2.lang = "deu", a2.stream_type = 4, a2.subpath_id = 3, a2.subclip_id = 4;
    pg1.pid = 0x1200, pg1.coding = 0x90, pg1.stream_type = 3, pg1.subpath_id = 5;
    pg2.pid = 0x1201, pg2.coding = 0x90, pg2.lang = "fra";
    it.audio = {a1, a2};
    it.pg = {pg1, pg2};
    return playlist({it});
}

MplsDesc bad_clip_name()
{
    MplsPlayItem it = item(0, 45000);
    // The length matches the other clip names, five characters, so it is the slash that gets the
    // name refused.
    it.clip = "00/01";
    return playlist({it});
}

// Each case runs as a test of its own, named by its position, with the case name printed beside
// it. In the case of four coded titles, a stream that plays nowhere outweighs one that needs
// extended mode: the last title has audio 0x83 as well as video 0x33, and only the video is given
// as the reason. Being unplayable does not cost a title the main title mark, as the case with
// coding 0x55 shows.
INSTANTIATE_TEST_SUITE_P(
    Titles, Listing,
    testing::Values(
        // Equal longest lengths: the lower number is the main title.
        ListCase{"TieGoesToTheLowerNumber",
                 {mpls_write(playlist({item(0, 45000)})), mpls_write(playlist({item(100, 100 + 2 * 45000)})),
                  mpls_write(playlist({item(0, 45000), item(45000, 90000)}))},
                 {"00000.mpls  0:00:01  1 item  0 chapters  1 angle  audio -  subtitles -",
                  "00001.mpls  0:00:02  1 item  0 chapters  1 angle  audio -  subtitles -  <- main title",
                  "00002.mpls  0:00:02  2 items  0 chapters  1 angle  audio -  subtitles -"}},
        // 40 hours do not fit the 32-bit clock; an item ending before it
        // starts adds nothing.
        ListCase{"LongSumAndBackwardItem",
                 {mpls_write(playlist({item(0, 20 * HOUR), item(10, 20 * HOUR + 10 + 59 * 45000)}, 2)),
                  mpls_write(playlist({item(90000, 45000), item(0, 45000 * 61)}))},
                 {"00000.mpls  40:00:59  2 items  2 chapters  1 angle  audio -  subtitles -  <- main title",
                  "00001.mpls  0:01:01  2 items  0 chapters  1 angle  audio -  subtitles -"}},
        // Nothing to play anywhere: no main title.
        ListCase{"EmptyTitlesHaveNoMainTitle",
                 {mpls_write(playlist({})), mpls_write(playlist({item(5, 5)}))},
                 {"00000.mpls  0:00:00  0 items  0 chapters  1 angle  audio -  subtitles -",
                  "00001.mpls  0:00:00  1 item  0 chapters  1 angle  audio -  subtitles -"}},
        ListCase{"StreamsOfTheFirstItemAndEntryMarksOnly",
                 {mpls_write(with_streams())},
                 {"00000.mpls  0:00:03  2 items  2 chapters  1 angle"
                  "  audio 0x1100/ac3/eng 0x1101/0x55/f\\x01/  subtitles 0x1200/pg/deu 0x1800/text/fin"
                  "  (can't play: audio 0x1101 has coding 0x55)  <- main title"}},
        // Streams a sub-path carries show their own PIDs, not the reference
        // bytes in front of them.
        ListCase{"StreamsOfSubPaths",
                 {mpls_write(sub_path_streams())},
                 {"00000.mpls  0:00:01  1 item  0 chapters  1 angle  audio 0x1100/ac3/eng 0x1101/ac3/deu"
                  "  subtitles 0x1200/pg/eng 0x1201/pg/fra  <- main title"}},
        // Codes of NUL bytes are no language; the mark says what a title
        // needs, judged by the first play item only.
        ListCase{"UndeterminedLanguageAndWhatATitleNeeds",
                 {mpls_write(coded({0x1b}, {0x81}, std::string(3, '\0'))), mpls_write(coded({0x24}, {0x81})),
                  mpls_write(coded({0x1b}, {0x81, 0x83})), mpls_write(coded({0x1b, 0x33}, {0x83}))},
                 {"00000.mpls  0:00:01  2 items  0 chapters  1 angle  audio 0x1100/ac3/und  subtitles -  <- main title",
                  "00001.mpls  0:00:01  2 items  0 chapters  1 angle  audio 0x1100/ac3/eng  subtitles -"
                  "  (plays with --extended)",
                  "00002.mpls  0:00:01  2 items  0 chapters  1 angle  audio 0x1100/ac3/eng 0x1101/truehd/eng"
                  "  subtitles -  (plays with --extended)",
                  "00003.mpls  0:00:01  2 items  0 chapters  1 angle  audio 0x1100/truehd/eng  subtitles -"
                  "  (can't play: video 0x1012 has coding 0x33)"}},
        ListCase{"MostAnglesOfAnyItem",
                 {mpls_write(with_angles())},
                 {"00000.mpls  0:00:03  3 items  0 chapters  3 angles  audio -  subtitles -  <- main title"}},
        // A broken playlist is listed, and the longest readable one is marked.
        ListCase{"ReasonsBesideReadableTitles",
                 {mpls_write(bad_clip_name()), truncated(mpls_write(playlist({item(0, 45000)}, 3)), 120),
                  mpls_write(playlist({item(0, 45000)})), {}},
                 {"00000.mpls: can't read: bad clip name",
                  "00001.mpls: can't read: damaged (data past the end of the file)",
                  "00002.mpls  0:00:01  1 item  0 chapters  1 angle  audio -  subtitles -  <- main title",
                  "00003.mpls: can't read: too short for a movie playlist"}}));

TEST(Titles, FolderThatCannotBeListed)
{
    TempDir tmp;
    // The temporary folder is still empty here, so BDMV itself is missing. That is why the folder
    // is made only after this run.
    PlayerRun missing = run_kinoro({"--titles", tmp.path});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.empty());
    EXPECT_NE(missing.err.find("can't open " + tmp.path + "/BDMV/PLAYLIST"), std::string::npos) << missing.err;

    // PLAYLIST is a file, not a folder.
    ASSERT_EQ(mkdir((tmp.path + "/BDMV").c_str(), 0755), 0);
    // The path now exists, so a mere check for existence would pass; the listing has to fail on
    // opening it as a folder.
    write_file(tmp.path + "/BDMV/PLAYLIST", {'M', 'P', 'L', 'S'});
    PlayerRun file = run_kinoro({"--titles", tmp.path});
    EXPECT_EQ(file.status, 1);
    EXPECT_TRUE(file.out.empty());
    EXPECT_NE(file.err.find("can't open"), std::string::npos) << file.err;
}

TEST(Titles, EmptyFolderIsListedWithANote)
{
    TempDir tmp;
    // Writing a disc and then deleting its only playlist leaves the folders in place. The number
    // defaults to 0, hence the name removed next. If the removal failed, the title would be listed
    // and the empty output check would catch it.
    make_disc(tmp.path, mpls_write(playlist({item(0, 45000)})));
    std::remove(playlist_path(tmp.path, "00000.mpls").c_str());
    PlayerRun r = run_kinoro({"--titles", tmp.path});
    // An empty folder is not a failure: the status is 0, and the note goes to standard error so
    // that standard output stays empty.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("no movie playlists"), std::string::npos) << r.err;
}

// Lines of text that mention the unplayable stream.
std::vector<std::string> explanations(const std::string &err)
{
    std::vector<std::string> found;
    size_t at = 0;
    // Splits at line ends and keeps a last line that has none. For "a\nb" the second round finds
    // no newline, takes end as 3 and sets at to 4, which ends the loop. Empty text gives an empty
    // list.
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(at, end - at);
        // Other messages on standard error are dropped, so they can't upset the comparison, but a
        // line that matches is kept whole and must agree word for word.
        if (line.find("which kinoro can't play") != std::string::npos)
            found.push_back(line);
        at = end + 1;
    }
    return found;
}

struct CodingCase {
    const char *name;
    std::vector<std::string> audio;  // streams of the clip
    // A plain function pointer, so a case can pass a lambda only if it captures nothing.
    void (*change)(MplsDesc &);
    std::vector<std::string> explained;  // the explanation on standard error, if any
};

void PrintTo(const CodingCase &c, std::ostream *os) { *os << c.name; }

class Unplayable : public testing::TestWithParam<CodingCase> {};

TEST_P(Unplayable, NamesTheStreamOnStandardError)
{
    const CodingCase &c = GetParam();
    TempDir tmp;
    ClipSpec spec;
    spec.audio = c.audio;
    make_title(tmp.path, spec, {0.0});
    // Describes the same clip again from the same spec, so apart from what change does, the
    // playlist agrees with the clip on the disc. The clip keeps its real streams; only the
    // playlist's table claims another coding.
    MplsDesc d = title_playlist(spec, encode_clip(spec), {0.0});
    c.change(d);
    // Has to follow make_title: it puts the changed playlist in place as number 0, over the
    // unchanged one.
    make_disc(tmp.path, mpls_write(d));

    PlayerRun r = run_kinoro({tmp.path});
    EXPECT_EQ(r.status, 1) << r.err;
    // Must be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), "ERROR: can't initialize");
    EXPECT_EQ(explanations(r.err), c.explained) << r.err;
}

// The hint about --extended belongs only to codings that mode can play, so 0x7f goes without it.
// In the last case the clip's one audio stream is on 0x1100 and the table says 0x1105: the start
// still fails with status 1, but the coding is fine and the list of explanations must be empty.
INSTANTIATE_TEST_SUITE_P(
    Titles, Unplayable,
    testing::Values(
        CodingCase{"TrueHdPrimaryAudio", {"ac3"}, [](MplsDesc &d) { d.items[0].audio[0].coding = 0x83; },
                   {"ERROR: audio stream 0x1100 has coding 0x83 (truehd), which kinoro can't play (kinoro --extended plays it)"}},
        // The first unplayable stream is named, not a later one.
        CodingCase{"SecondAndThirdAudio",
                   {"ac3", "ac3", "ac3"},
                   [](MplsDesc &d) {
                       // The first audio stream stays playable, and the start is refused all the
                       // same: one good stream is not enough. Index 1 is PID 0x1101, the one the
                       // message must name.
                       d.items[0].audio[1].coding = 0x86;
                       d.items[0].audio[2].coding = 0x83;
                   },
                   {"ERROR: audio stream 0x1101 has coding 0x86 (dts-hd-ma), which kinoro can't play (kinoro --extended plays it)"}},
        CodingCase{"HevcVideo", {"ac3"}, [](MplsDesc &d) { d.items[0].video[0].coding = 0x24; },
                   {"ERROR: video stream 0x1011 has coding 0x24 (hevc), which kinoro can't play (kinoro --extended plays it)"}},
        CodingCase{"UndefinedAudioCoding", {"ac3"}, [](MplsDesc &d) { d.items[0].audio[0].coding = 0x7f; },
                   {"ERROR: audio stream 0x1100 has coding 0x7f (unknown), which kinoro can't play"}},
        // Failures that are not about a coding get no explanation.
        CodingCase{"AudioPidNotInClip", {"ac3"}, [](MplsDesc &d) { d.items[0].audio[0].pid = 0x1105; }, {}}));

}  // namespace
