// Movie playlist reader: real playlists, the layout rules of the format,
// damaged and truncated files, the file loading and the text listing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "mpls_writer.h"
#include "testutil.h"
#include "velorum.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFixtures = std::string(KINORO_SHARED) + "/fixtures";
const std::string kSharedDisc = kFixtures + "/discs/h264-ac3-pgs";

// Parses from a heap block of exactly the file's size, so that a read one byte
// past the end is caught by AddressSanitizer.
int parse(const Bytes &b, BD_PlayList &pl)
{
    // An empty vector's data() may be null, so nothing is copied for it; the parser then still
    // gets a valid pointer, together with a size of 0.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[b.empty() ? 1 : b.size()]);
    if (!b.empty())
        memcpy(copy.get(), b.data(), b.size());
    return orva_parsePlayList(&pl, copy.get(), b.size());
}

// Takes an explicit length because the playlist's version, codec and language fields have no
// terminator and may hold NUL bytes, which a comparison of C strings would stop at.
std::string chars(const char *b, size_t n)
{
    return std::string(b, n);
}

// Reads a big-endian number as the file stores it, so the bytes 00 00 01 00 give 256. The casts
// keep a first byte of 0x80 or more from being shifted into the sign of an int. There is no bounds
// check: b must hold at + 4 bytes.
uint32_t be32(const Bytes &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The language defaults to "eng" so that tests which are about PIDs or layout need not name one;
// tests that check languages pass distinct codes to tell neighbouring entries apart.
MplsStream stream(uint16_t pid, uint8_t coding, std::string lang = "eng")
{
    MplsStream s;
    s.pid = pid;
    s.coding = coding;
    s.lang = lang;
    return s;
}

// The --list text of pl.
std::string listing(const BD_PlayList &pl, int num)
{
    // open_memstream allocates the buffer and hands it to the caller, who must free it.
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    orva_printPlayList(out, pl, num);
    // buf and len are settled by flushing or closing the stream, so the close has to come before
    // the string is built from them.
    fclose(out);
    std::string s(buf, len);
    free(buf);
    return s;
}

// The base of most layout tests: a play item with one H.264 video stream on PID 0x1011. Reading
// that PID back shows that the parser found the stream table, since a start that is off by a byte
// gives another number.
MplsPlayItem item(std::string clip)
{
    MplsPlayItem it;
    it.clip = clip;
    it.video.push_back(stream(0x1011, 0x1b));
    return it;
}

// ---------------------------------------------------------------- real files

struct Fixture {
    const char *path;  // under the shared fixtures
    const char *version;
    unsigned items;
    // Clip names at angle 0 of the first and the last play item. The last one comes out right only
    // if every item before it was stepped over by its true length.
    const char *first_clip, *last_clip;
    unsigned marks;
    uint32_t first_mark;
    unsigned audio, pg;  // streams of the first play item
    uint8_t video_coding;
    // The PID of the first audio stream; the test expects the others to follow it without gaps.
    // For a playlist with no audio, this and the coding stay 0 and are not compared.
    uint32_t first_audio_pid;
    uint8_t first_audio_coding;
};

// Values taken from the files' bytes with an independent dump.
const Fixture kFixtureFiles[] = {
    {"/mpls/tiny.mpls", "0300", 1, "00000", "00000", 1, 27000000, 0, 0, 0x24, 0, 0},
    {"/mpls/simple.mpls", "0300", 3, "00055", "00061", 21, 188925000, 5, 6, 0x24, 0x1100, 0x83},
    {"/mpls/large.mpls", "0300", 135, "00055", "00160", 33, 188925000, 6, 2, 0x24, 0x1100, 0x83},
    {"/mpls/multi-angle.mpls", "0200", 37, "00081", "00171", 64, 524280, 10, 26, 0x1b, 0x1100, 0x86},
    {"/discs/h264-ac3-pgs/BDMV/PLAYLIST/00000.mpls", "0200", 1, "00000", "00000", 3, 27000000, 1, 1, 0x1b,
     0x1100, 0x81},
};

// googletest finds this by the argument's type and prints the path when a case fails; without it
// the parameter would be shown as raw bytes.
void PrintTo(const Fixture &f, std::ostream *os)
{
    *os << f.path;
}

class RealPlaylist : public testing::TestWithParam<Fixture> {};

TEST_P(RealPlaylist, ReadsVerifiedValues)
{
    const Fixture &f = GetParam();
    BD_PlayList pl;
    ASSERT_EQ(parse(read_file(kFixtures + f.path), pl), 0);

    EXPECT_EQ(chars(pl.version.data(), 4), f.version);
    // Fatal on a mismatch, because the checks below index the tables with the expected number of
    // items.
    ASSERT_EQ(pl.playlength, f.items);
    EXPECT_EQ(pl.sublength, 0);
    EXPECT_STREQ(pl.clipname[0][0].data(), f.first_clip);
    EXPECT_STREQ(pl.clipname[f.items - 1][0].data(), f.last_clip);
    EXPECT_EQ(chars(pl.codecId[0][0].data(), 4), "M2TS");
    ASSERT_EQ(pl.p_vs_length[0], 1);
    EXPECT_EQ(pl.vs_pid[0][0], 0x1011u);
    EXPECT_EQ(pl.vs_coding[0][0], f.video_coding);
    ASSERT_EQ(pl.p_as_length[0], f.audio);
    ASSERT_EQ(pl.pgtxs_length[0], f.pg);
    if (f.audio) {
        EXPECT_EQ(pl.as_pid[0][0], f.first_audio_pid);
        EXPECT_EQ(pl.as_coding[0][0], f.first_audio_coding);
        // Audio PIDs run on from the first: with 6 streams from 0x1100 the last is 0x1105. This
        // reaches the last entry without a column for it in the fixture table.
        EXPECT_EQ(pl.as_pid[0][f.audio - 1], f.first_audio_pid + f.audio - 1);
    }
    ASSERT_EQ(pl.mark_length, f.marks);
    // The count read from the file and the size of the table are separate values; both must agree
    // with the fixture before the marks are indexed.
    ASSERT_EQ(pl.mark_timestamp.size(), f.marks);
    EXPECT_EQ(pl.mark_timestamp[0], f.first_mark);
    EXPECT_EQ(pl.mark_type[0], 1);
    EXPECT_EQ(pl.mark_entry_es_pid[0], 0xffff);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealPlaylist, testing::ValuesIn(kFixtureFiles));

TEST(RealPlaylistDetails, LargeAndSimpleStreams)
{
    BD_PlayList pl;
    ASSERT_EQ(parse(read_file(kFixtures + "/mpls/large.mpls"), pl), 0);
    EXPECT_EQ(pl.intime[0], 188925000u);
    EXPECT_EQ(pl.outtime[0], 195657350u);
    EXPECT_EQ(pl.c_condition[0], 1);
    EXPECT_EQ(pl.vs_format[0][0], 8);
    EXPECT_EQ(pl.vs_framerate[0][0], 1);
    EXPECT_EQ(chars(pl.as_lang[0][5].data(), 3), "spa");
    EXPECT_EQ(pl.pgtxs_pid[0][1], 0x12a1u);
    EXPECT_EQ(pl.pgtxs_coding[0][1], 0x90);
    EXPECT_EQ(chars(pl.pgtxs_lang[0][1].data(), 3), "spa");
    // The last of 33 marks points at the last of 135 play items, so this shows that the mark table
    // was read through to its end.
    EXPECT_EQ(pl.mark_idRef[32], 134);
    EXPECT_EQ(pl.mark_timestamp[32], 468912429u);
    EXPECT_EQ(pl.appinf_pl_type, 1);

    // Parsed into the same pl, which still holds the larger playlist's tables: the parser has to
    // replace what an earlier call left, not add to it.
    ASSERT_EQ(parse(read_file(kFixtures + "/mpls/simple.mpls"), pl), 0);
    EXPECT_EQ(chars(pl.as_lang[0][4].data(), 3), "jpn");
    EXPECT_EQ(pl.as_coding[0][4], 0x84);
    EXPECT_EQ(pl.pgtxs_pid[0][5], 0x12a5u);
}

TEST(RealPlaylistDetails, MultiAngleItems)
{
    BD_PlayList pl;
    ASSERT_EQ(parse(read_file(kFixtures + "/mpls/multi-angle.mpls"), pl), 0);
    ASSERT_EQ(pl.playlength, 37);
    // The odd play items 1 .. 35 carry 4 angles (flag byte 0x15), the others none (0x05 or 0x01).
    for (int i = 0; i < 37; i++) {
        SCOPED_TRACE(i);
        bool angles = i % 2 == 1 && i < 36;
        EXPECT_EQ(pl.multiangle[i], angles ? 1 : 0);
        // The count includes the item's own clip, which is angle 0. Item 1 therefore has 4 angles,
        // the clips 00082 to 00085 checked below.
        EXPECT_EQ(pl.angleEntries[i], angles ? 4 : 0);
        EXPECT_EQ(pl.p_vs_length[i], 1);
        EXPECT_EQ(pl.p_as_length[i], 10);
        EXPECT_EQ(pl.pgtxs_length[i], 26);
        EXPECT_EQ(pl.vs_pid[i][0], 0x1011u);
    }
    // The connection condition is the low half of the flag byte: 0x15 gives 5 and announces
    // angles, while 0x01 gives 1 and does not.
    EXPECT_EQ(pl.c_condition[1], 5);
    EXPECT_EQ(pl.c_condition[0], 1);
    EXPECT_STREQ(pl.clipname[1][0].data(), "00082");
    EXPECT_STREQ(pl.clipname[1][1].data(), "00083");
    EXPECT_STREQ(pl.clipname[1][2].data(), "00084");
    EXPECT_STREQ(pl.clipname[1][3].data(), "00085");
    EXPECT_STREQ(pl.clipname[5][3].data(), "00095");
    EXPECT_EQ(chars(pl.codecId[1][3].data(), 4), "M2TS");
    EXPECT_EQ(pl.outtime[1], 1763017u);
    EXPECT_EQ(pl.mark_type[1], 2);
    EXPECT_EQ(pl.mark_idRef[1], 2);
    EXPECT_EQ(pl.mark_timestamp[1], 5526151u);
}

// Every prefix of a real playlist is either read or refused, never read out of
// bounds; exactly the prefixes that hold the whole mark section are read.
TEST(Truncation, EveryPrefixOfRealFiles)
{
    for (const Fixture &f : kFixtureFiles) {
        SCOPED_TRACE(f.path);
        Bytes whole = read_file(kFixtures + f.path);
        BD_PlayList pl;
        ASSERT_EQ(parse(whole, pl), 0);
        // The mark section begins at the address stored in bytes 12 to 15 and takes 4 length
        // bytes, 2 count bytes and 14 bytes for each mark. With 3 marks a prefix must reach 48
        // bytes past that address. Whatever follows the marks is not needed.
        size_t needed = be32(whole, 12) + 6 + 14 * size_t(pl.mark_length);
        // Runs from the empty prefix to the whole file, both ends included. The same pl goes
        // through all the refusals and successes, so a refused parse must leave it fit for the
        // next one.
        for (size_t n = 0; n <= whole.size(); n++) {
            Bytes part(whole.begin(), whole.begin() + n);
            ASSERT_EQ(parse(part, pl), n >= needed ? 0 : -1) << "length " << n;
        }
    }
}

// ---------------------------------------------------------------- layout rules

TEST(Layout, Magic)
{
    Bytes b = mpls_write(mpls_simple_title(0, 45000, {0}));
    BD_PlayList pl;
    EXPECT_EQ(parse(b, pl), 0);
    for (size_t k = 0; k < 4; k++) {
        Bytes bad = b;
        // Flipping bit 0x20 turns a capital into its small letter, 'M' into 'm', so the magic has
        // to match in case too, at each of its four places.
        bad[k] ^= 0x20;
        EXPECT_EQ(parse(bad, pl), -1) << k;
    }
    // Files shorter than the magic itself must be refused by their size, before four bytes are
    // compared.
    for (size_t n : {0, 1, 3})
        EXPECT_EQ(parse(Bytes(b.begin(), b.begin() + n), pl), -1) << n;
}

// count is the number the file states, which includes the item's own clip; groups is how many
// further clips are written, one fewer, and none when the count is 0.
struct AngleCase {
    uint8_t count;
    size_t groups;  // 10-byte groups written
};

TEST(Layout, AngleBlockPlacesStreamTable)
{
    // The count of 0 is the edge case: taking 1 from it must not wrap round to a huge number of
    // groups, and the stream table has to follow the block's two leading bytes just as it does for
    // a count of 1.
    const AngleCase cases[] = {{3, 2}, {1, 0}, {0, 0}, {4, 3}};
    for (const AngleCase &c : cases) {
        SCOPED_TRACE(int(c.count));
        MplsDesc d;
        MplsPlayItem it = item("00010");
        it.multiangle = true;
        it.angle_count = c.count;
        // Bit 1 says that the angles differ in audio and bit 0 that the change between them is
        // seamless, so 0x03 sets both fields checked below.
        it.angle_flags = 0x03;
        for (size_t a = 1; a <= c.groups; a++)
            it.angles.push_back({"0001" + std::to_string(a), "M2TS", uint8_t(a)});
        d.items = {it, item("00020")};
        // The angle block is 2 bytes at 34 and then 10 for each group, so with two groups the
        // stream table starts 56 bytes into the item and its video count is at 68 + 56 + 4 = 128.
        // This check is on the writer: the parser's result means little if the bytes are laid out
        // wrongly.
        Bytes b = mpls_write(d);
        // the stream number table's count of video streams sits at q + 4
        EXPECT_EQ(b[68 + 36 + 10 * c.groups + 4], 1);
        BD_PlayList pl;
        ASSERT_EQ(parse(b, pl), 0);
        EXPECT_EQ(pl.multiangle[0], 1);
        EXPECT_EQ(pl.angleEntries[0], c.count);
        EXPECT_EQ(pl.angleDiffAudio[0], 1);
        EXPECT_EQ(pl.angleSeamlessChange[0], 1);
        for (size_t a = 1; a <= c.groups; a++) {
            EXPECT_EQ(pl.clipname[0][a].data(), "0001" + std::to_string(a));
            EXPECT_EQ(pl.stcId[0][a], a);
        }
        // The parser must have placed the stream table behind the angle groups to get this PID,
        // and stepped over that table to get the next item's clip name.
        EXPECT_EQ(pl.vs_pid[0][0], 0x1011u);
        EXPECT_STREQ(pl.clipname[1][0].data(), "00020");
    }
}

// Only bits 7-4 equal to 1 announce an angle block.
TEST(Layout, FlagByte)
{
    struct Case {
        uint8_t flag;
        uint8_t multiangle, condition;
    };
    // The high half of the flag byte goes to multiangle as it is, so 0x26 gives 2 and 0x31 gives
    // 3, yet neither has an angle block. A test for nonzero instead of for 1 would take the stream
    // table for angles.
    const Case cases[] = {{0x10, 1, 0}, {0x01, 0, 1}, {0x15, 1, 5}, {0x26, 2, 6}, {0x31, 3, 1}, {0x00, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.flag));
        MplsDesc d;
        MplsPlayItem it = item("00010");
        // The writer puts in an angle block just when the flag about to be patched in calls for
        // one, so the bytes stay consistent with the flag.
        it.multiangle = (c.flag >> 4) == 1;
        it.angle_count = 2;
        it.angles = {{"00011"}};
        d.items = {it};
        Bytes b = mpls_write(d);
        // The flag is at byte 12 of the play item, and the first play item starts at 68. It is
        // overwritten here because the writer could not be asked for values such as 0x26 through a
        // bool.
        b[68 + 12] = c.flag;
        BD_PlayList pl;
        ASSERT_EQ(parse(b, pl), 0);
        EXPECT_EQ(pl.multiangle[0], c.multiangle);
        EXPECT_EQ(pl.c_condition[0], c.condition);
        EXPECT_EQ(pl.angleEntries[0], c.multiangle == 1 ? 2 : 0);
        EXPECT_EQ(pl.vs_pid[0][0], 0x1011u);
    }
}

// Odd reference counts carry a pad byte; the entries behind must still line up.
TEST(Layout, SecondaryReferenceLists)
{
    // Lengths 0 to 4 cover even and odd counts and the empty list. Every pair is tried, so that a
    // missed pad byte in one list cannot be hidden by the other.
    const std::vector<std::vector<uint8_t>> lists = {{}, {7}, {1, 2}, {1, 2, 3}, {9, 8, 7, 6}};
    for (const auto &refs : lists) {
        for (const auto &refs2 : lists) {
            SCOPED_TRACE(testing::Message() << refs.size() << "/" << refs2.size());
            MplsDesc d;
            MplsPlayItem it = item("00010");
            MplsStream sa = stream(0x1a00, 0xa1, "deu");
            sa.refs1 = refs;
            // The second entry is there to be displaced: if the first one's list is stepped over
            // by a wrong length, this PID and language come out wrong.
            MplsStream sa2 = stream(0x1a01, 0xa2, "fra");
            sa2.refs1 = refs2;
            MplsStream sv = stream(0x1b00, 0x1b);
            sv.refs1 = refs;
            sv.refs2 = refs2;
            it.sec_audio = {sa, sa2};
            // A secondary video entry has two lists in a row, references to secondary audio and
            // then to picture-in-picture subtitles; the plain entry behind it shows that both were
            // passed.
            it.sec_video = {sv, stream(0x1b01, 0xea)};
            d.items = {it, item("00020")};
            BD_PlayList pl;
            ASSERT_EQ(parse(mpls_write(d), pl), 0);
            ASSERT_EQ(pl.s_as_length[0], 2);
            EXPECT_EQ(pl.s_as_pa_ref_len[0][0], refs.size());
            EXPECT_EQ(pl.s_as_pa_ref_len[0][1], refs2.size());
            EXPECT_EQ(pl.s_as_pid[0][1], 0x1a01u);
            EXPECT_EQ(chars(pl.s_as_lang[0][1].data(), 3), "fra");
            EXPECT_EQ(pl.s_vs_sa_ref_len[0][0], refs.size());
            EXPECT_EQ(pl.s_vs_pip_ref_len[0][0], refs2.size());
            for (size_t r = 0; r < refs.size(); r++) {
                EXPECT_EQ(pl.s_as_pa_ref[0][0][r], refs[r]);
                EXPECT_EQ(pl.s_vs_sa_ref[0][0][r], refs[r]);
            }
            for (size_t r = 0; r < refs2.size(); r++)
                EXPECT_EQ(pl.s_vs_pip_ref[0][0][r], refs2[r]);
            EXPECT_EQ(pl.s_vs_pid[0][1], 0x1b01u);
            EXPECT_EQ(pl.s_vs_coding[0][1], 0xea);
            EXPECT_STREQ(pl.clipname[1][0].data(), "00020");
        }
    }
}

// An entry is stepped over by its own two length bytes, whatever they say.
TEST(Layout, EntryLengthBytes)
{
    for (uint8_t extra1 : {0, 1, 3, 40}) {
        for (uint8_t extra2 : {0, 2, 7}) {
            SCOPED_TRACE(testing::Message() << int(extra1) << "/" << int(extra2));
            MplsDesc d;
            MplsPlayItem it = item("00010");
            it.video[0].entry_extra = extra1;
            it.video[0].attr_extra = extra2;
            it.video[0].format = 6;
            it.video[0].rate = 4;
            // The audio entry follows the stretched video entry, so its PID and language are right
            // only if both of the video entry's lengths were used to reach it.
            it.audio = {stream(0x1100, 0x81, "ita")};
            d.items = {it};
            Bytes b = mpls_write(d);
            // Start of the stream number table in an item without angles. Its head of 16 bytes
            // holds the length and the counts, and the first entry follows at q + 16, byte 118 of
            // the file.
            size_t q = 68 + 34;
            EXPECT_EQ(b[q + 16], 9 + extra1);
            // The first part is a length byte and the 9 + extra1 bytes it counts, so the
            // attributes' length byte is 10 + extra1 further on. With extra1 = 3 the first length
            // is 12 and the second sits at byte 131.
            EXPECT_EQ(b[q + 16 + 10 + extra1], 5 + extra2);
            BD_PlayList pl;
            ASSERT_EQ(parse(b, pl), 0);
            EXPECT_EQ(pl.vs_format[0][0], 6);
            EXPECT_EQ(pl.vs_framerate[0][0], 4);
            EXPECT_EQ(pl.as_pid[0][0], 0x1100u);
            EXPECT_EQ(chars(pl.as_lang[0][0].data(), 3), "ita");
        }
    }
}

TEST(Layout, PlayItemWithoutStreams)
{
    MplsDesc d;
    MplsPlayItem empty;
    empty.clip = "00010";
    d.items = {empty, item("00020")};
    Bytes b = mpls_write(d);
    // next play item: 16 bytes after its table (p + 34), clip name at p + 2
    EXPECT_EQ(chars(reinterpret_cast<const char *>(&b[68 + 34 + 16 + 2]), 5), "00020");
    BD_PlayList pl;
    ASSERT_EQ(parse(b, pl), 0);
    EXPECT_EQ(pl.p_vs_length[0], 0);
    // A play item without streams still has its row in the outer table, and the row is empty. Code
    // that indexes by play item can therefore ask for the row's size without a special case.
    EXPECT_TRUE(pl.vs_pid[0].empty());
    EXPECT_TRUE(pl.as_pid[0].empty());
    EXPECT_STREQ(pl.clipname[1][0].data(), "00020");
    EXPECT_EQ(pl.vs_pid[1][0], 0x1011u);
}

TEST(Layout, NoPlayItemsSubPathsFrom68)
{
    MplsDesc d;
    MplsSubPath sp;
    sp.type = 5;
    sp.repeat = 1;
    MplsSubPlayItem t;
    t.clip = "00007";
    t.connection = 6;
    t.in = 100;
    t.out = 200;
    t.sync_item = 3;
    t.sync_pts = 300;
    sp.items = {t};
    d.subpaths = {sp};
    Bytes b = mpls_write(d);
    // With no play items the sub-paths begin where the first item would have been. The type comes
    // after 4 length bytes and a reserved byte, hence offset 5.
    EXPECT_EQ(b[68 + 5], 5);
    BD_PlayList pl;
    ASSERT_EQ(parse(b, pl), 0);
    EXPECT_EQ(pl.playlength, 0);
    EXPECT_TRUE(pl.clipname.empty());
    EXPECT_TRUE(pl.intime.empty());
    ASSERT_EQ(pl.sublength, 1);
    EXPECT_EQ(pl.sub_type[0], 5);
    EXPECT_EQ(pl.sub_isrepeat[0], 1);
    ASSERT_EQ(pl.sub_length[0], 1);
    ASSERT_EQ(pl.sub_clipname[0].size(), 1u);
    EXPECT_EQ(chars(pl.sub_clipname[0][0][0].data(), 5), "00007");
    // The condition is kept in its place above the multi-clip bit and not shifted down, so 6 reads
    // back as 12; the multi-clip bit goes to its own field.
    EXPECT_EQ(pl.sub_c_condition[0][0], 6 << 1);
    EXPECT_EQ(pl.sub_multiClip[0][0], 0);
    EXPECT_EQ(pl.sub_intime[0][0], 100u);
    EXPECT_EQ(pl.sub_syncPlayID[0][0], 3u);
    EXPECT_EQ(pl.sub_startPTS[0][0], 300u);
    EXPECT_EQ(pl.mark_length, 0);
    EXPECT_TRUE(pl.mark_timestamp.empty());
}

TEST(Layout, MarkCounts)
{
    // 300 does not fit in one byte, so a reader that used just the low byte of the count would
    // find 44 marks.
    for (unsigned n : {0u, 1u, 300u}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> times;
        for (unsigned k = 0; k < n; k++)
            times.push_back(1000 + 45000 * k);
        MplsDesc d = mpls_simple_title(0, 45000 * 400, times);
        for (unsigned k = 0; k < n; k++)
            d.marks[k].duration = k;
        BD_PlayList pl;
        ASSERT_EQ(parse(mpls_write(d), pl), 0);
        EXPECT_EQ(pl.mark_length, n);
        ASSERT_EQ(pl.mark_timestamp.size(), n);
        EXPECT_EQ(pl.mark_duration.size(), n);
        // With no marks n - 1 would wrap round, and there is no last entry to look at.
        if (n) {
            EXPECT_EQ(pl.mark_timestamp[n - 1], 1000 + 45000 * (n - 1));
            EXPECT_EQ(pl.mark_duration[n - 1], n - 1);
        }
    }
}

// Play item clip names become path components.
TEST(Layout, ClipNames)
{
    struct Case {
        std::string clip, angle;
        int result;
    };
    // The item's own clip and an angle's clip are each made bad in turn, since both end up in a
    // path. The NUL cases give the string constructor a length, as it would otherwise stop at the
    // NUL and make a shorter name.
    const Case cases[] = {
        {"00001", "00002", 0},
        {"00/01", "00002", -1},
        {"00001", "/0002", -1},
        {"..///", "00002", -1},
        {std::string("000\0" "1", 5), "00002", -1},  // a NUL would shorten the path
        {"00001", std::string("0000\0", 5), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clip + "|" + c.angle);
        MplsDesc d;
        MplsPlayItem it = item(c.clip);
        it.multiangle = true;
        it.angle_count = 2;
        it.angles = {{c.angle}};
        d.items = {it};
        BD_PlayList pl;
        ASSERT_EQ(parse(mpls_write(d), pl), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(pl.clipname[0][0].data(), "00001");
            // The five characters are followed by a terminator in the table, which is what lets a
            // clip name be used as a C string, unlike the codec and language fields.
            EXPECT_EQ(pl.clipname[0][0][5], '\0');
            EXPECT_STREQ(pl.clipname[0][1].data(), "00002");
        }
    }
}

// Character fields keep the file's bytes, unchecked and unterminated.
TEST(Layout, CharacterFieldsKeptExact)
{
    MplsDesc d;
    // The literal is split because a hex escape takes as many hex digits as follow: written
    // together, the 0 would become part of \xff.
    d.version = std::string("\x01\xff" "0\0", 4);
    MplsPlayItem it = item("00001");
    it.codec = "XY\x7fZ";
    it.audio = {stream(0x1100, 0x81, std::string("e\0\x80", 3))};
    it.pg = {stream(0x1200, 0x90, "jpn"), stream(0x1201, 0x92, "kor")};
    it.ig = {stream(0x1400, 0x91, "zho")};
    d.items = {it};
    BD_PlayList pl;
    ASSERT_EQ(parse(mpls_write(d), pl), 0);
    EXPECT_EQ(chars(pl.version.data(), 4), d.version);
    EXPECT_EQ(chars(pl.codecId[0][0].data(), 4), "XY\x7fZ");
    EXPECT_EQ(chars(pl.as_lang[0][0].data(), 3), std::string("e\0\x80", 3));
    EXPECT_EQ(chars(pl.pgtxs_lang[0][0].data(), 3), "jpn");
    // a text subtitle has its character code byte before the language
    EXPECT_EQ(pl.pgtxs_coding[0][1], 0x92);
    EXPECT_EQ(chars(pl.pgtxs_lang[0][1].data(), 3), "kor");
    EXPECT_EQ(chars(pl.igs_lang[0][0].data(), 3), "zho");
}

// Picture-in-picture subtitle entries follow the PG entries and are stepped over.
TEST(Layout, PictureInPictureEntriesSteppedOver)
{
    MplsDesc d;
    MplsPlayItem it = item("00001");
    it.pg = {stream(0x1200, 0x90, "eng")};
    it.pip_pg = {stream(0x1280, 0x90, "fin"), stream(0x1281, 0x90, "swe")};
    it.ig = {stream(0x1400, 0x91, "nor")};
    it.sec_audio = {stream(0x1a00, 0xa1, "dan")};
    it.sec_audio[0].refs1 = {0};
    d.items = {it, item("00002")};
    BD_PlayList pl;
    ASSERT_EQ(parse(mpls_write(d), pl), 0);
    EXPECT_EQ(pl.pip_pgtxs_length[0], 2);
    ASSERT_EQ(pl.pgtxs_length[0], 1);
    EXPECT_EQ(pl.pgtxs_pid[0][0], 0x1200u);
    ASSERT_EQ(pl.igs_length[0], 1);
    // Were the two picture-in-picture entries not stepped over, the PID read here would be theirs,
    // 0x1280, and not the interactive graphics stream's 0x1400.
    EXPECT_EQ(pl.igs_pid[0][0], 0x1400u);
    EXPECT_EQ(chars(pl.igs_lang[0][0].data(), 3), "nor");
    EXPECT_EQ(pl.s_as_pid[0][0], 0x1a00u);
    EXPECT_STREQ(pl.clipname[1][0].data(), "00002");
}

// The stream number table's length must cover its entries; bytes it declares
// beyond them are stepped over.
// Entries of types 2 to 4 name a sub-path (and for 2 and 4 its clip) before
// the PID. Reference bytes that differ from the PID's show a PID read from the
// wrong place; every kind carries every type in one table.
TEST(Layout, SubPathStreamEntriesReadThePidBehindTheReferences)
{
    MplsPlayItem it;
    // In the order in which the table stores the kinds. The arrays of results below use the same
    // order, so k means the same kind in all of them.
    std::vector<MplsStream> *kinds[] = {&it.video, &it.audio, &it.pg, &it.ig, &it.sec_audio, &it.sec_video};
    for (size_t k = 0; k < 6; k++)
        for (uint8_t type = 1; type <= 4; type++) {
            // Each PID tells its kind and type: kind 2 with type 3 is 0x1203. A mismatch thus
            // shows which entry was read in its stead.
            MplsStream s = stream(uint16_t(0x1000 + 0x100 * k + type), k == 2 ? 0x90 : 0x1b);
            s.stream_type = type;
            s.subpath_id = 0x07;
            // With these bytes a type 2 entry read as if it were type 1 would give PID 0x0709,
            // made of the two references, which no stream here has.
            s.subclip_id = 0x09;
            kinds[k]->push_back(s);
        }
    MplsDesc d;
    d.items = {it, item("00002")};
    BD_PlayList pl;
    ASSERT_EQ(parse(mpls_write(d), pl), 0);
    const std::vector<std::vector<uint32_t>> *pids[] = {&pl.vs_pid, &pl.as_pid, &pl.pgtxs_pid,
                                                         &pl.igs_pid, &pl.s_as_pid, &pl.s_vs_pid};
    // The type is checked beside the PID because it decides how many reference bytes are passed
    // before the PID is read.
    const std::vector<std::vector<uint8_t>> *types[] = {&pl.vs_stream_t, &pl.as_stream_t, &pl.pgtxs_stream_t,
                                                         &pl.igs_stream_t, &pl.s_as_stream_t, &pl.s_vs_stream_t};
    for (size_t k = 0; k < 6; k++) {
        ASSERT_EQ((*pids[k])[0].size(), 4u) << k;
        for (uint8_t type = 1; type <= 4; type++) {
            EXPECT_EQ((*pids[k])[0][type - 1], 0x1000 + 0x100 * k + type) << "kind " << k << " type " << int(type);
            EXPECT_EQ((*types[k])[0][type - 1], type) << "kind " << k;
        }
    }
    EXPECT_EQ(pl.pgtxs_coding[0][3], 0x90);
    EXPECT_STREQ(pl.clipname[1][0].data(), "00002");
    // The listing is searched for one line of each of four kinds, to show that it prints the PIDs
    // of entries that refer to a sub-path as well.
    const std::string text = listing(pl, 0);
    for (const char *line : {"  audio 0x1102 coding 0x1b", "  pg 0x1203 coding 0x90 (pg) lang eng",
                             "  ig 0x1304 coding 0x1b", "  secondary-video 0x1504 coding 0x1b"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(Layout, StreamTableLength)
{
    MplsDesc d;
    MplsPlayItem it = item("00001");
    // The table declares 6 bytes more than its entries take; the second item's clip name shows
    // that the parser moved on by the declared length and not by the end of the last entry.
    it.table_extra = 6;
    d.items = {it, item("00002")};
    Bytes b = mpls_write(d);
    BD_PlayList pl;
    ASSERT_EQ(parse(b, pl), 0);
    EXPECT_STREQ(pl.clipname[1][0].data(), "00002");

    size_t q = 68 + 34;
    // The length is big-endian and here still includes the 6 extra bytes, so taking off 7 leaves
    // it a single byte short.
    unsigned len = b[q] << 8 | b[q + 1];
    b[q] = uint8_t((len - 7) >> 8);  // one byte less than the entries need
    b[q + 1] = uint8_t(len - 7);
    // The missing byte is there in the file, as the next item follows, so a check against the end
    // of the file alone would not notice.
    EXPECT_EQ(parse(b, pl), -1);
}

// Counts and addresses that lead past the end are refused before tables are
// sized for them.
TEST(Bounds, CountsAndAddressesPastTheEnd)
{
    struct Edit {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    const size_t q = 68 + 34;  // stream number table of the only play item
    // Each edit damages one count, address or length in a playlist that is otherwise valid. The
    // angle flag is the indirect case: it announces a block that was not written, so the stream
    // table's own bytes are taken for angles and everything after them is displaced.
    const Edit edits[] = {
        {"play items", 64, {0xff, 0xff}},
        {"one more play item than present", 64, {0x00, 0x02}},
        {"sub-paths", 66, {0xff, 0xff}},
        {"mark address", 12, {0xff, 0xff, 0xff, 0xf0}},
        {"mark address near end", 12, {0x00, 0x00, 0x01, 0x00}},
        {"marks", 0, {}},  // filled below
        {"video streams", q + 4, {0xff}},
        {"secondary video streams", q + 9, {0xff}},
        {"pip streams", q + 10, {0x30}},
        {"entry length", q + 16, {0xff}},
        {"angle flag", 68 + 12, {0x11}},
    };
    Bytes b = mpls_write(mpls_simple_title(0, 45000, {0, 100}));
    BD_PlayList pl;
    // The untouched file has to be accepted first; otherwise the refusals below could have a cause
    // other than the edit.
    ASSERT_EQ(parse(b, pl), 0);
    // Taken by value, because the entry for the marks gets its place and bytes inside the loop.
    for (Edit e : edits) {
        SCOPED_TRACE(e.what);
        if (e.bytes.empty()) {
            // The mark count comes after the section's 4 length bytes, and where the section
            // starts is known only from the address in the written file.
            e.at = be32(b, 12) + 4;
            e.bytes = {0xff, 0xff};
        }
        Bytes bad = b;
        std::copy(e.bytes.begin(), e.bytes.end(), bad.begin() + e.at);
        EXPECT_EQ(parse(bad, pl), -1);
    }

    // a sub-path announcing 255 sub-play items that are not there
    MplsDesc d;
    d.subpaths = {MplsSubPath{}};
    Bytes s = mpls_write(d);
    // The number of sub-play items is at byte 9 of the sub-path. The sub-path was written with
    // none, so the count alone is wrong.
    s[68 + 9] = 0xff;
    EXPECT_EQ(parse(s, pl), -1);
}

// ---------------------------------------------------------------- memory

// The program under test is built as the test is; a sanitizer's allocator
// adds its own overhead to every block.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
// Clang is asked through __has_feature; the macros in the first branch are the ones GCC defines.
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Peak resident size in KiB of `kinoro --list root`, from the child's own
// resource usage; its exit status in *status.
long list_peak_kb(const std::string &root, int *status)
{
    // The program runs in a child so that wait4 can report the usage of this one process.
    // getrusage for all children would give the largest of them so far, and an earlier case would
    // hide a later one.
    pid_t pid = fork();
    if (pid == 0) {
        // Output and error text are thrown away: a listing of tens of thousands of items would
        // flood the test's own output.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(KINORO_BIN, KINORO_BIN, "--list", root.c_str(), static_cast<char *>(nullptr));
        // Reached when the program could not be started. _exit leaves out the exit handlers and
        // the buffered output that the child copied from the test process.
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    // Without a child, or when waiting fails, the result is -1 and *status keeps the caller's
    // value.
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid)
        return -1;
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Linux gives this figure in KiB, which is why the caller multiplies by 1024 before comparing
    // it with a file size in bytes.
    return ru.ru_maxrss;
}

// The smallest encoding the reader accepts of a playlist with `items` play
// items, each with `per_kind` entries of every stream kind, and `subs` empty
// sub-paths: every entry is two empty parts, every reference list empty.
Bytes smallest_playlist(size_t items, unsigned per_kind, size_t subs)
{
    Bytes b = {'M', 'P', 'L', 'S', '0', '2', '0', '0'};
    // Fills the rest of the header with zeros up to byte 68, where the first play item starts, or
    // the first sub-path if there are no items.
    b.resize(68);
    b[64] = uint8_t(items >> 8), b[65] = uint8_t(items);
    b[66] = uint8_t(subs >> 8), b[67] = uint8_t(subs);
    Bytes table(16);
    // Bytes 4 to 9 are the counts of the six stream kinds; the picture-in-picture count at byte 10
    // stays 0.
    for (int k = 4; k < 10; k++)
        table[k] = uint8_t(per_kind);
    for (unsigned j = 0; j < per_kind; j++) {
        // Two zero length bytes make a whole entry for each of these four kinds. With the 4 and 6
        // bytes below, one entry of every kind costs 18 bytes, the figure used to size the test's
        // cases.
        table.insert(table.end(), 8, 0);  // video, audio, PG, IG: two length bytes each
        table.insert(table.end(), 4, 0);  // secondary audio and its reference list
        table.insert(table.end(), 6, 0);  // secondary video and its two lists
    }
    // The length does not count its own two bytes: with one entry of each kind the table is 16 +
    // 18 = 34 bytes and states 32.
    table[0] = uint8_t((table.size() - 2) >> 8), table[1] = uint8_t(table.size() - 2);
    Bytes item(34);
    // Clip name and codec side by side. The name has to be usable in a path, since names with a
    // slash or a NUL are refused; the item's own length bytes stay 0.
    memcpy(&item[2], "00000M2TS", 9);
    item.insert(item.end(), table.begin(), table.end());
    for (size_t i = 0; i < items; i++)
        b.insert(b.end(), item.begin(), item.end());
    // Ten zero bytes are a complete sub-path: its type is 0 and its count of sub-play items, the
    // last byte, is 0 too.
    b.insert(b.end(), 10 * subs, 0);
    // The mark section goes at the end, and its address can be filled in only now that everything
    // before it has its final size.
    size_t marks = b.size();
    for (int k = 0; k < 4; k++)
        b[12 + k] = uint8_t(marks >> (24 - 8 * k));
    // The mark section's length, 2, covers just the count that follows it, and that count is 0.
    b.insert(b.end(), {0, 0, 0, 2, 0, 0});
    return b;
}

// Tables sized by their counts: what a playlist makes the player hold stays
// within a small multiple of its size, however its counts are chosen. The
// files are the worst that fit in the size limit of a playlist: the most
// sub-paths, the most play items, and play items with an entry of every kind.
TEST(Memory, HostilePlaylistsStayWithinABoundOfTheirSize)
{
    if (kSanitized)
        GTEST_SKIP() << "sanitizer build";
    TempDir tmp;
    int status = -1;
    make_disc(tmp.path + "/base", mpls_write(mpls_simple_title(0, 45000, {0})));
    // What the program takes for a tiny playlist: its code, libraries and start-up. It is
    // subtracted from each later peak, so that the bound applies to what the playlist itself adds.
    long base = list_peak_kb(tmp.path + "/base", &status);
    ASSERT_EQ(status, 0);
    // The 80 bytes leave room for the 68 bytes of header and the 6 of an empty mark section.
    const size_t limit = 2 * 1024 * 1024 - 80;
    // The divisors are the bytes per item: 34 fixed and 16 of table head make 50, and a set of
    // entries adds 18. That gives 41941, 30839 and 17189 items, all of which fit in the two-byte
    // count. The sub-path case is bounded by that count and not by the size limit.
    struct Case {
        const char *what;
        size_t items;
        unsigned per_kind;
        size_t subs;
    } cases[] = {
        {"65535 empty sub-paths", 0, 0, 65535},
        {"play items without streams", limit / 50, 0, 0},
        {"play items with an entry of every kind", limit / (50 + 18), 1, 0},
        {"play items with four entries of every kind", limit / (50 + 4 * 18), 4, 0},
    };
    for (const Case &c : cases) {
        const Bytes file = smallest_playlist(c.items, c.per_kind, c.subs);
        // The loop variable is a reference into the array, so the pointer difference is the case's
        // index and gives every case its own disc directory.
        const std::string root = tmp.path + "/" + std::to_string(&c - cases);
        make_disc(root, file);
        long peak = list_peak_kb(root, &status);
        // The playlist has to be accepted: one that was refused would take hardly any memory and
        // meet the bound without testing it.
        EXPECT_EQ(status, 0) << c.what;
        // The reader's stated bound: 40 bytes per byte of file.
        EXPECT_LT((peak - base) * 1024.0, 40.0 * double(file.size()))
            << c.what << ": " << peak - base << " KiB for " << file.size() << " bytes";
    }
}

// ---------------------------------------------------------------- round trip

TEST(RoundTrip, EveryKind)
{
    // Nearly every field gets a value that its neighbours do not have, so two fields read in the
    // wrong order or from the wrong offset show up as a mismatch.
    MplsDesc d;
    d.version = "0300";
    d.pl_type = 2;
    MplsPlayItem a = item("00100");
    a.video[0].format = 6;
    a.video[0].rate = 4;
    a.video[0].stream_type = 1;
    a.connection = 5;
    a.stc = 2;
    a.in = 90000;
    a.out = 4500000;
    a.uomask = 0x12345678;
    a.uomask2 = 0x9abcdef0;
    a.ra_flag = 0x80;
    a.still_mode = 1;
    a.still_time = 300;
    a.multiangle = true;
    // Three angles are the item's own clip and the two listed below; the streams after them are
    // found only if exactly two groups are passed.
    a.angle_count = 3;
    a.angle_flags = 0x02;
    a.angles = {{"00101", "M2TS", 3}, {"00102", "M2TS", 4}};
    MplsStream au = stream(0x1100, 0x83, "eng");
    au.format = 6;
    au.rate = 12;
    au.stream_type = 2;
    a.audio = {au, stream(0x1101, 0x81, "deu")};
    a.pg = {stream(0x1200, 0x90, "fra")};
    a.pip_pg = {stream(0x1240, 0x90, "ita")};
    a.ig = {stream(0x1400, 0x91, "spa")};
    MplsStream sa = stream(0x1a00, 0xa1, "por");
    sa.format = 3;
    sa.rate = 1;
    sa.refs1 = {0, 1, 2};
    a.sec_audio = {sa};
    MplsStream sv = stream(0x1b00, 0x1b);
    sv.format = 5;
    sv.rate = 3;
    sv.refs1 = {0};
    sv.refs2 = {0, 1};
    a.sec_video = {sv};
    d.items = {a, item("00200")};

    MplsSubPath sp;
    sp.type = 7;
    sp.repeat = 1;
    MplsSubPlayItem t1;
    t1.clip = "00300";
    t1.multiclip = true;
    t1.stc = 1;
    // A multi-clip sub-play item lists its further clips as an angle block does. The differing
    // codec "ABCD" shows that the codec is taken from the clip's own group.
    t1.clips = {{"00301", "M2TS", 5}, {"00302", "ABCD", 6}};
    t1.in = 10;
    t1.out = 20;
    t1.sync_item = 1;
    t1.sync_pts = 30;
    MplsSubPlayItem t2;
    t2.clip = "00400";
    t2.connection = 5;
    sp.items = {t1, t2};
    // The second sub-path is left empty, to check that it still gets its rows in the tables.
    d.subpaths = {sp, MplsSubPath{}};
    d.marks = {{1, 0, 90000, 0xffff, 0}, {2, 1, 4500001, 0x1011, 45000}};

    BD_PlayList pl;
    ASSERT_EQ(parse(mpls_write(d), pl), 0);
    EXPECT_EQ(chars(pl.version.data(), 4), "0300");
    EXPECT_EQ(pl.appinf_pl_type, 2);
    ASSERT_EQ(pl.playlength, 2);
    EXPECT_EQ(pl.c_condition[0], 5);
    EXPECT_EQ(pl.stcId[0][0], 2);
    EXPECT_EQ(pl.intime[0], 90000u);
    EXPECT_EQ(pl.outtime[0], 4500000u);
    EXPECT_EQ(pl.pl_uomask[0], 0x12345678u);
    EXPECT_EQ(pl.pl_uomask2[0], 0x9abcdef0u);
    EXPECT_EQ(pl.pl_RAflag[0], 0x80);
    EXPECT_EQ(pl.stillmode[0], 1);
    EXPECT_EQ(pl.stilltime[0], 300);
    EXPECT_EQ(pl.angleEntries[0], 3);
    EXPECT_EQ(pl.angleDiffAudio[0], 1);
    // The angle flags are 0x02 here, with just one of the two bits set, which tells apart fields
    // that a value of 0x03 could not.
    EXPECT_EQ(pl.angleSeamlessChange[0], 0);
    EXPECT_STREQ(pl.clipname[0][2].data(), "00102");
    EXPECT_EQ(pl.stcId[0][2], 4);
    EXPECT_EQ(pl.vs_stream_t[0][0], 1);
    EXPECT_EQ(pl.vs_format[0][0], 6);
    EXPECT_EQ(pl.vs_framerate[0][0], 4);
    ASSERT_EQ(pl.p_as_length[0], 2);
    EXPECT_EQ(pl.as_stream_t[0][0], 2);
    EXPECT_EQ(pl.as_coding[0][0], 0x83);
    EXPECT_EQ(pl.as_ptype[0][0], 6);
    EXPECT_EQ(pl.as_samplerate[0][0], 12);
    EXPECT_EQ(chars(pl.as_lang[0][1].data(), 3), "deu");
    EXPECT_EQ(pl.pgtxs_pid[0][0], 0x1200u);
    EXPECT_EQ(pl.pip_pgtxs_length[0], 1);
    EXPECT_EQ(pl.igs_pid[0][0], 0x1400u);
    EXPECT_EQ(pl.igs_coding[0][0], 0x91);
    EXPECT_EQ(pl.s_as_pid[0][0], 0x1a00u);
    EXPECT_EQ(pl.s_as_ptype[0][0], 3);
    EXPECT_EQ(pl.s_as_samplerate[0][0], 1);
    EXPECT_EQ(chars(pl.s_as_lang[0][0].data(), 3), "por");
    EXPECT_EQ(pl.s_as_pa_ref_len[0][0], 3u);
    EXPECT_EQ(pl.s_as_pa_ref[0][0][2], 2);
    EXPECT_EQ(pl.s_vs_pid[0][0], 0x1b00u);
    EXPECT_EQ(pl.s_vs_format[0][0], 5);
    EXPECT_EQ(pl.s_vs_framerate[0][0], 3);
    EXPECT_EQ(pl.s_vs_sa_ref_len[0][0], 1u);
    EXPECT_EQ(pl.s_vs_pip_ref_len[0][0], 2u);
    EXPECT_EQ(pl.s_vs_pip_ref[0][0][1], 1);
    EXPECT_STREQ(pl.clipname[1][0].data(), "00200");
    EXPECT_EQ(pl.multiangle[1], 0);

    ASSERT_EQ(pl.sublength, 2);
    EXPECT_EQ(pl.sub_type[0], 7);
    EXPECT_EQ(pl.sub_isrepeat[0], 1);
    ASSERT_EQ(pl.sub_length[0], 2);
    EXPECT_EQ(pl.sub_multiClip[0][0], 1);
    // The multi-clip bit is set in this item and must not show in the condition: the value is 2,
    // not 3.
    EXPECT_EQ(pl.sub_c_condition[0][0], 1 << 1);
    EXPECT_EQ(pl.sub_clipEntries[0][0], 3);
    EXPECT_EQ(pl.sub_stcId[0][0][0], 1);
    EXPECT_EQ(chars(pl.sub_clipname[0][0][1].data(), 5), "00301");
    EXPECT_EQ(chars(pl.sub_clipname[0][0][2].data(), 5), "00302");
    EXPECT_EQ(chars(pl.sub_codecId[0][0][2].data(), 4), "ABCD");
    EXPECT_EQ(pl.sub_stcId[0][0][2], 6);
    EXPECT_EQ(pl.sub_intime[0][0], 10u);
    EXPECT_EQ(pl.sub_outtime[0][0], 20u);
    EXPECT_EQ(pl.sub_syncPlayID[0][0], 1u);
    EXPECT_EQ(pl.sub_startPTS[0][0], 30u);
    EXPECT_EQ(chars(pl.sub_clipname[0][1][0].data(), 5), "00400");
    EXPECT_EQ(pl.sub_c_condition[0][1], 5 << 1);
    // A sub-path without sub-play items has a count of 0 and an empty row, as a play item without
    // streams does.
    EXPECT_EQ(pl.sub_length[1], 0);
    EXPECT_TRUE(pl.sub_clipname[1].empty());
    // Inner tables hold what their counts announce, no fixed capacity.
    EXPECT_EQ(pl.clipname[0].size(), 3u);
    EXPECT_EQ(pl.clipname[1].size(), 1u);
    EXPECT_EQ(pl.stcId[1].size(), 1u);
    EXPECT_EQ(pl.s_as_pa_ref[0][0].size(), 3u);
    EXPECT_EQ(pl.s_vs_pip_ref[0][0].size(), 2u);
    EXPECT_EQ(pl.sub_intime[0].size(), 2u);
    EXPECT_EQ(pl.sub_clipname[0][0].size(), 3u);
    EXPECT_EQ(pl.sub_codecId[0][1].size(), 1u);
    EXPECT_TRUE(pl.sub_intime[1].empty());

    ASSERT_EQ(pl.mark_length, 2);
    EXPECT_EQ(pl.mark_type[1], 2);
    EXPECT_EQ(pl.mark_idRef[1], 1);
    EXPECT_EQ(pl.mark_timestamp[1], 4500001u);
    EXPECT_EQ(pl.mark_entry_es_pid[1], 0x1011);
    EXPECT_EQ(pl.mark_duration[1], 45000u);
}

// ---------------------------------------------------------------- the file

TEST(ReadFile, PathAndFailures)
{
    TempDir tmp;
    Bytes title = mpls_write(mpls_simple_title(0, 45000, {7}));
    // Written as playlist number 12, so that the load below also shows how the number becomes the
    // file name 00012.mpls.
    make_disc(tmp.path, title, 12);
    auto md = std::make_unique<BD_MovieData>();
    ASSERT_EQ(orva_readPlayList(md.get(), tmp.path.c_str(), 12), 0);
    EXPECT_STREQ(md->disc_root, tmp.path.c_str());
    EXPECT_EQ(md->pl.mark_timestamp[0], 7u);
    EXPECT_EQ(orva_readPlayList(md.get(), tmp.path.c_str(), 0), -1);  // 00000.mpls is missing

    // From here on the files exist but cannot be used: one is shorter than the magic and the next
    // is empty.
    write_file(tmp.path + "/BDMV/PLAYLIST/00001.mpls", {'M', 'P', 'L'});
    EXPECT_EQ(orva_readPlayList(md.get(), tmp.path.c_str(), 1), -1);
    write_file(tmp.path + "/BDMV/PLAYLIST/00002.mpls", {});
    EXPECT_EQ(orva_readPlayList(md.get(), tmp.path.c_str(), 2), -1);
    // A directory under a playlist's name: on Linux it can be opened for reading, but reading from
    // it fails, so the loader has to notice an error after a successful open.
    std::filesystem::create_directories(tmp.path + "/BDMV/PLAYLIST/00003.mpls");
    EXPECT_EQ(orva_readPlayList(md.get(), tmp.path.c_str(), 3), -1);

    // Longer than the path limit on its own, before the playlist's part is added.
    std::string long_root(600, 'x');
    EXPECT_EQ(orva_readPlayList(md.get(), long_root.c_str(), 0), -1);
}

// The playlist path must fit in 512 bytes with its NUL: 511 characters are read,
// 512 are refused rather than cut.
TEST(ReadFile, LongestPath)
{
    TempDir tmp;
    const size_t tail = strlen("/BDMV/PLAYLIST/00000.mpls");
    // The tail is 25 characters long, which leaves 486 for the disc root.
    const size_t target = 511 - tail;
    std::string root = tmp.path;
    while (root.size() < target) {
        size_t left = target - root.size();
        // The root is built from several directories because one name may not exceed 255
        // characters on common file systems. Stopping the 100-character steps at 120 leaves at
        // least 20 for the last piece, so the root ends exactly on the target and no name is
        // empty.
        root += "/" + std::string(left > 120 ? 100 : left - 1, 'd');
    }
    ASSERT_EQ(root.size() + tail, 511u);
    make_disc(root, mpls_write(mpls_simple_title(0, 45000, {0})));
    auto md = std::make_unique<BD_MovieData>();
    EXPECT_EQ(orva_readPlayList(md.get(), root.c_str(), 0), 0);
    EXPECT_EQ(std::string(md->disc_root), root);

    std::string longer = root + "e";
    // The disc really exists under the longer root, so the refusal comes from the length of the
    // path and not from a missing file.
    make_disc(longer, mpls_write(mpls_simple_title(0, 45000, {0})));
    EXPECT_EQ(orva_readPlayList(md.get(), longer.c_str(), 0), -1);
}

// ---------------------------------------------------------------- the listing

TEST(Listing, SharedDisc)
{
    auto md = std::make_unique<BD_MovieData>();
    ASSERT_EQ(orva_readPlayList(md.get(), kSharedDisc.c_str(), 0), 0);
    // The whole text is compared, so a change of wording, order or spacing fails here. Times are
    // printed in the file's 45 kHz ticks: 27540540 - 27000000 = 540540 ticks are 12.012 s, and the
    // marks are 180000 ticks, 4 s, apart.
    EXPECT_EQ(listing(md->pl, 0),
              "playlist 00000.mpls version 0200: 1 play items, 0 sub-paths, 3 marks\n"
              "item 0 clip 00000 in 27000000 out 27540540 angles 1\n"
              "  video 0x1011 coding 0x1b (h264) format 6 rate 1\n"
              "  audio 0x1100 coding 0x81 (ac3) format 3 rate 1\n"
              "  pg 0x1200 coding 0x90 (pg)\n"
              "mark 0 type 1 item 0 time 27000000 duration 0\n"
              "mark 1 type 1 item 0 time 27180000 duration 0\n"
              "mark 2 type 1 item 0 time 27360000 duration 0\n");
}

TEST(Listing, AnglesKindsAndEscapedVersion)
{
    MplsDesc d;
    // A NUL and a byte outside ASCII in the version: the listing shows each as a \x escape, so
    // they can neither cut the line short nor reach the terminal.
    d.version = std::string("02\x00\x9f", 4);
    MplsPlayItem it = item("00001");
    it.multiangle = true;
    it.angle_count = 3;
    // The second name has a backslash and a newline among its five characters. The parser accepts
    // it, as it has no slash or NUL. The listing must escape the newline to keep one record to a
    // line, and the backslash so that it cannot be mistaken for the start of an escape.
    it.angles = {{"00002"}, {"0\\0\n3"}};
    it.video[0].format = 6;
    it.video[0].rate = 4;
    it.ig = {stream(0x1400, 0x91, "fin")};
    it.sec_audio = {stream(0x1a00, 0xa1, "swe")};
    it.sec_audio[0].format = 3;
    it.sec_audio[0].rate = 1;
    it.sec_video = {stream(0x1b00, 0x1b)};
    d.items = {it};
    d.marks = {{1, 0, 45, 0xffff, 90}};
    BD_PlayList pl;
    ASSERT_EQ(parse(mpls_write(d), pl), 0);
    // The file name in the first line comes from the number passed in, 12, as the parsed playlist
    // was not loaded from a disc. The item reports 3 angles, but the angle lines start at 1
    // because angle 0 is the clip on the item's own line.
    EXPECT_EQ(listing(pl, 12),
              "playlist 00012.mpls version 02\\x00\\x9f: 1 play items, 0 sub-paths, 1 marks\n"
              "item 0 clip 00001 in 0 out 0 angles 3\n"
              "  angle 1 clip 00002\n"
              "  angle 2 clip 0\\x5c0\\x0a3\n"
              "  video 0x1011 coding 0x1b (h264) format 6 rate 4\n"
              "  ig 0x1400 coding 0x91 (ig) lang fin\n"
              "  secondary-audio 0x1a00 coding 0xa1 (eac3-secondary) format 3 rate 1 lang swe\n"
              "  secondary-video 0x1b00 coding 0x1b (h264) format 0 rate 0\n"
              "mark 0 type 1 item 0 time 45 duration 90\n");
}

}  // namespace
