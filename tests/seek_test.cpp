// Seek and stop: play item choice, the bisection over aligned units, the
// choice of the PES header in the found unit, the hand-over of the stream
// through the movie record, and a seek to each mark of the shared disc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clpi.h"
#include "clpi_writer.h"
#include "m2ts.h"
#include "testutil.h"
#include "ts_writer.h"
#include "engine.h"
#include "velorum.h"

namespace {

constexpr uint16_t VIDEO = 0x1011;
constexpr uint16_t AUDIO = 0x1100;
constexpr uint64_t STEP = 3000;  // PTS step between the units of a rising clip (90 kHz)
constexpr uint32_t IN = 1000;    // in time of the test play items (45 kHz)
constexpr uint32_t OUT = 0x7fffffff;

using Placed = std::pair<int, SourcePacket>;  // packet index in the unit, packet

SourcePacket pes_packet(uint64_t pts, uint16_t pid = VIDEO, int af_len = -1)
{
    TsPacketSpec spec;
    spec.pid = pid;
    spec.pusi = true;
    spec.adaptation_length = af_len;
    return ts_packet(spec, pes_header(0xe0, pts, 100));
}

SourcePacket null_packet()
{
    TsPacketSpec spec;
    spec.pid = 0x1fff;
    return ts_packet(spec, {});
}

// A clip of `units` units; unit u holds null packets except those that at(u) places.
std::vector<uint8_t> make_clip(uint32_t units, const std::function<std::vector<Placed>(uint32_t)> &at)
{
    std::vector<uint8_t> clip;
    clip.reserve(size_t(units) * M2TS_UNIT_SIZE);
    for (uint32_t u = 0; u < units; u++) {
        std::vector<SourcePacket> unit(M2TS_PACKETS_PER_UNIT, null_packet());
        for (const Placed &p : at(u))
            unit.at(p.first) = p.second;
        for (const SourcePacket &sp : unit)
            clip.insert(clip.end(), sp.begin(), sp.end());
    }
    return clip;
}

struct Item {
    std::string clip;
    uint32_t in, out;
};

// A movie record over a scratch disc tree; the playlist is filled directly.
struct Movie {
    TempDir dir;
    BD_MovieData m;

    explicit Movie(const std::vector<Item> &items = {{"00000", IN, OUT}}, const std::vector<uint32_t> &marks = {})
    {
        snprintf(m.disc_root, sizeof m.disc_root, "%s", dir.path.c_str());
        set_items(items, marks);
    }
    ~Movie()
    {
        if (FILE *f = m.fp.exchange(nullptr))
            fclose(f);
    }
    void set_items(const std::vector<Item> &items, const std::vector<uint32_t> &marks = {})
    {
        BD_PlayList &pl = m.pl;
        pl.playlength = static_cast<uint16_t>(items.size());
        pl.clipname.assign(items.size(), std::vector<BD_ClipName>(1));
        pl.intime.clear();
        pl.outtime.clear();
        for (size_t i = 0; i < items.size(); i++) {
            snprintf(pl.clipname[i][0].data(), pl.clipname[i][0].size(), "%s", items[i].clip.c_str());
            pl.intime.push_back(items[i].in);
            pl.outtime.push_back(items[i].out);
        }
        pl.mark_length = static_cast<uint16_t>(marks.size());
        pl.mark_timestamp = marks;
    }
    void clip(const std::vector<uint8_t> &bytes, const std::string &name = "00000") { add_clip(dir.path, name, bytes); }
    // Takes the posted stream as the pipeline would; the caller closes it.
    FILE *take() { return m.fp.exchange(nullptr); }
};

// The 45 kHz time whose target is `pts` in a clip whose first PTS is startpts
// (item in time IN); differences are even in these tests.
uint32_t time_of(uint64_t pts, uint64_t startpts, uint32_t in = IN)
{
    return in + (static_cast<uint32_t>(pts) - static_cast<uint32_t>(startpts)) / 2;
}

bool stream_open(FILE *f) { return fcntl(fileno(f), F_GETFD) != -1; }

// --------------------------------------------------------------- bisection

TEST(Seek, RisingClipEndsOnLastUnitAtOrBeforeTarget)
{
    const uint64_t first = 900000;
    Movie mv;
    mv.clip(ts_rising_clip(100, VIDEO, first, STEP));
    // Every unit, hit exactly and just before the next unit's PTS; then past the end.
    for (uint32_t u = 0; u <= 100; u++) {
        for (uint64_t off : {uint64_t(0), STEP - 2}) {
            uint64_t pts = first + u * STEP + off + (u == 100 ? 90000 : 0);
            SCOPED_TRACE(testing::Message() << "unit " << u << " + " << off);
            mv.m.pb_status = BD_PAUSED;
            ASSERT_EQ(orva_seek(&mv.m, time_of(pts, first)), 0);
            EXPECT_EQ(mv.m.block.load(), std::min<long>(u, 99));
            EXPECT_EQ(mv.m.packet.load(), 0);
            EXPECT_EQ(mv.m.pli.load(), 0);
            EXPECT_EQ(mv.m.pb_status.load(), BD_SEEKED);
            // Unit 0 for the first PTS, then about log2(100) probes and the re-read.
            EXPECT_LE(orva_seek_units_read, 1u + 7u + 2u);
        }
    }
}

TEST(Seek, FirstProbeIsOnePastTheMiddle)
{
    // Unit 51 alone carries a PTS far later than the target in unit 70: the
    // search only leaves the upper half when 51 is its first probe.
    const uint64_t first = 900000;
    struct Case {
        std::optional<uint32_t> special;
        long block;
    } cases[] = {{std::nullopt, 70}, {51, 50}, {50, 70}, {52, 70}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.special ? int(*c.special) : -1);
        Movie mv;
        mv.clip(make_clip(100, [&](uint32_t u) {
            uint64_t pts = c.special == u ? first + 1000000000 : first + u * STEP;
            return std::vector<Placed>{{0, pes_packet(pts)}};
        }));
        ASSERT_EQ(orva_seek(&mv.m, time_of(first + 70 * STEP + 10, first)), 0);
        EXPECT_EQ(mv.m.block.load(), c.block);
    }
}

TEST(Seek, ChoosesNearestHeaderOfFoundUnit)
{
    // Units 0, 2, 3 begin with one PES header; unit 1 is the case's. The target
    // lies 4000 ticks after unit 1's first PTS.
    const uint64_t base = 900000, u1 = base + 10000, target = u1 + 4000;
    auto with_ctrl = [](SourcePacket sp, uint8_t upper) {
        sp[7] = static_cast<uint8_t>(upper << 4 | (sp[7] & 0x0f));
        return sp;
    };
    TsPacketSpec table_head;  // program table: PUSI, payload starts 00 00 02
    table_head.pid = 0x0000;
    table_head.pusi = true;
    TsPacketSpec plain_head;  // start code without PUSI
    plain_head.pid = VIDEO;
    struct Case {
        const char *name;
        std::vector<Placed> unit1;
        int packet;
    } cases[] = {
        {"nearer later header replaces", {{0, pes_packet(u1)}, {3, pes_packet(u1 + 3000)}}, 3 * 192},
        {"tie keeps the earlier", {{0, pes_packet(u1)}, {3, pes_packet(u1 + 3000)}, {7, pes_packet(u1 + 5000)}}, 3 * 192},
        {"farther header ignored", {{0, pes_packet(u1)}, {3, pes_packet(u1 + 9000)}}, 0},
        {"exact header wins", {{0, pes_packet(u1)}, {3, pes_packet(u1 + 3000)}, {7, pes_packet(target)}}, 7 * 192},
        {"other PID counts", {{0, pes_packet(u1)}, {3, pes_packet(target, AUDIO)}}, 3 * 192},
        {"after an adaptation field", {{0, pes_packet(u1)}, {3, pes_packet(target, VIDEO, 20)}}, 3 * 192},
        {"adaptation field only", {{0, pes_packet(u1)}, {3, with_ctrl(pes_packet(target), 2)}}, 0},
        {"scrambled: payload read at byte 8", {{0, pes_packet(u1)}, {3, with_ctrl(pes_packet(target, VIDEO, 20), 7)}}, 0},
        {"program table", {{0, pes_packet(u1)}, {3, ts_packet(table_head, {0, 0, 2, 0xe0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1})}}, 0},
        {"start code without PUSI", {{0, pes_packet(u1)}, {3, ts_packet(plain_head, pes_header(0xe0, target, 100))}}, 0},
        {"header that just fits", {{0, pes_packet(u1)}, {31, pes_packet(target, VIDEO, 169)}}, 31 * 192},
        {"header past the unit's end", {{0, pes_packet(u1)}, {31, pes_packet(target, VIDEO, 170)}}, 0},
        {"adaptation length 255", {{0, pes_packet(u1)}, {31, pes_packet(target, VIDEO, 255)}}, 0},
        {"first header after null packets", {{5, pes_packet(u1)}, {9, pes_packet(target - 100)}}, 9 * 192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Movie mv;
        mv.clip(make_clip(4, [&](uint32_t u) {
            return u == 1 ? c.unit1 : std::vector<Placed>{{0, pes_packet(base + u * 10000)}};
        }));
        ASSERT_EQ(orva_seek(&mv.m, time_of(target, base)), 0);
        EXPECT_EQ(mv.m.block.load(), 1);
        EXPECT_EQ(mv.m.packet.load(), c.packet);
    }
}

TEST(Seek, StepsForwardOverUnitsWithoutPesHeaders)
{
    const uint64_t first = 900000;
    struct Case {
        const char *name;
        uint32_t hole_from, hole_to;  // units without PES headers
        uint32_t target_unit;
        int result;
        long block;
    } cases[] = {
        {"probe in a hole, target after it", 40, 61, 70, 0, 70},
        {"target inside the hole: the unit stepped to", 40, 61, 45, 0, 61},
        {"first unit without header", 0, 3, 50, 0, 50},
        {"tail without headers: stepping runs off the end", 90, 100, 95, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Movie mv;
        mv.clip(make_clip(100, [&](uint32_t u) {
            if (u >= c.hole_from && u < c.hole_to)
                return std::vector<Placed>{};
            return std::vector<Placed>{{0, pes_packet(first + u * STEP)}};
        }));
        uint64_t startpts = first + (c.hole_from == 0 ? c.hole_to * STEP : 0);
        EXPECT_EQ(orva_seek(&mv.m, time_of(first + c.target_unit * STEP, startpts)), c.result);
        if (c.result == 0)
            EXPECT_EQ(mv.m.block.load(), c.block);
        else
            EXPECT_EQ(mv.m.fp.load(), nullptr);
    }
}

TEST(Seek, PtsAcrossHalfAndWholeClockCircle)
{
    // First PTS chosen so that the clip crosses 2^31, crosses 2^32 (unit 51
    // carries PTS 0 once bit 32 is dropped), and passes 2^33.
    const uint64_t firsts[] = {(1ull << 31) - 50 * STEP, (1ull << 32) - 51 * STEP, (1ull << 33) - 20 * STEP,
                               (1ull << 32) - 100};
    for (uint64_t first : firsts) {
        Movie mv;
        mv.clip(ts_rising_clip(100, VIDEO, first, STEP));
        for (uint32_t u : {0u, 30u, 50u, 51u, 52u, 70u, 99u}) {
            SCOPED_TRACE(testing::Message() << "first " << first << " unit " << u);
            ASSERT_EQ(orva_seek(&mv.m, time_of(first + u * STEP + 2, first)), 0);
            EXPECT_EQ(mv.m.block.load(), u);
        }
    }
}

TEST(Seek, UnitsReadGrowWithLogarithmOfClipSize)
{
    const uint64_t first = 900000;
    for (uint32_t bits : {8u, 10u, 12u, 13u}) {
        const uint32_t units = 1u << bits;
        Movie mv;
        mv.clip(ts_rising_clip(units, VIDEO, first, STEP));
        unsigned most = 0;
        for (uint32_t k = 0; k < 16; k++) {
            uint32_t u = uint32_t(uint64_t(units - 1) * k / 15);
            ASSERT_EQ(orva_seek(&mv.m, time_of(first + u * STEP + 2, first)), 0);
            EXPECT_EQ(mv.m.block.load(), u);
            most = std::max(most, orva_seek_units_read);
        }
        SCOPED_TRACE(testing::Message() << units << " units: at most " << most << " read");
        EXPECT_LE(most, bits + 4);
        EXPECT_GE(most, bits);
    }
}

// ---------------------------------------------------------- play items, failures

TEST(Seek, ChoosesFirstPlayItemHoldingTheTime)
{
    Movie mv({{"00001", 1000, 2000}, {"00002", 1500, 3000}, {"00003", 5000, 6000}, {"00001", 5500, 7000}});
    mv.clip(ts_rising_clip(10, VIDEO, 900000, STEP), "00001");
    mv.clip(ts_rising_clip(12, VIDEO, 900000, STEP), "00002");  // 00003 is missing
    struct Case {
        uint32_t time;
        int result, pli;
        off_t clip_size;
    } cases[] = {
        {1000, 0, 0, 10 * 6144}, {1999, 0, 0, 10 * 6144}, {1500, 0, 0, 10 * 6144},
        {2000, 0, 1, 12 * 6144}, {2999, 0, 1, 12 * 6144}, {3000, -1, 0, 0},
        {999, -1, 0, 0},         {5200, -1, 0, 0},        {5600, 0, 3, 10 * 6144},  // missing clip passed over
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        FILE *sentinel = fopen("/dev/null", "rb");
        ASSERT_NE(sentinel, nullptr);
        mv.m.fp = sentinel;
        mv.m.pli = 9;
        mv.m.block = 33;
        mv.m.packet = 192;
        mv.m.pb_status = BD_PAUSED;
        int fds = open_fds();
        ASSERT_EQ(orva_seek(&mv.m, c.time), c.result);
        if (c.result == 0) {
            EXPECT_EQ(mv.m.pli.load(), c.pli);
            EXPECT_EQ(mv.m.pb_status.load(), BD_SEEKED);
            FILE *f = mv.take();
            ASSERT_NE(f, nullptr);
            ASSERT_NE(f, sentinel);
            struct stat st;
            ASSERT_EQ(fstat(fileno(f), &st), 0);
            EXPECT_EQ(st.st_size, c.clip_size);
            fclose(f);
            EXPECT_EQ(open_fds(), fds - 1);  // the untaken sentinel was closed by the seek
        } else {
            EXPECT_EQ(mv.m.fp.load(), sentinel);
            EXPECT_TRUE(stream_open(sentinel));
            EXPECT_EQ(mv.m.pli.load(), 9);
            EXPECT_EQ(mv.m.block.load(), 33);
            EXPECT_EQ(mv.m.packet.load(), 192);
            EXPECT_EQ(mv.m.pb_status.load(), BD_PAUSED);
            EXPECT_EQ(open_fds(), fds);
            fclose(mv.take());
        }
    }
}

TEST(Seek, FailedBisectionGoesOnWithLaterPlayItem)
{
    // Item 0's clip has a tail without PES headers, so the bisection steps off
    // its end; item 1 holds the same time and is searched from the start.
    Movie mv({{"00001", IN, OUT}, {"00002", IN, OUT}});
    const uint64_t first = 900000;
    mv.clip(make_clip(100, [&](uint32_t u) {
        return u < 90 ? std::vector<Placed>{{0, pes_packet(first + u * STEP)}} : std::vector<Placed>{};
    }), "00001");
    mv.clip(ts_rising_clip(100, VIDEO, 4000000, STEP), "00002");
    int fds = open_fds();
    ASSERT_EQ(orva_seek(&mv.m, time_of(first + 95 * STEP, first)), 0);
    EXPECT_EQ(mv.m.pli.load(), 1);
    EXPECT_EQ(mv.m.block.load(), 95);  // the same time relative to item 1's own first PTS
    EXPECT_EQ(open_fds(), fds + 1);    // only item 1's stream stays open
}

TEST(Seek, UnsearchableClipsFailWithoutChangingTheRecord)
{
    std::vector<uint8_t> no_headers = make_clip(5, [](uint32_t) { return std::vector<Placed>{}; });
    std::vector<uint8_t> table_only = make_clip(3, [](uint32_t) {
        TsPacketSpec spec;
        spec.pusi = true;
        return std::vector<Placed>{{0, ts_packet(spec, {0, 0xb0, 0x0d, 0, 1})}};
    });
    std::vector<uint8_t> short_unit(6000, 0);
    SourcePacket pes = pes_packet(900000);
    std::copy(pes.begin(), pes.end(), short_unit.begin());
    struct Case {
        const char *name;
        std::function<void(Movie &)> make;
    } cases[] = {
        {"missing clip", [](Movie &) {}},
        {"empty clip", [](Movie &mv) { mv.clip({}); }},
        {"less than a unit", [&](Movie &mv) { mv.clip(short_unit); }},
        {"no PES header", [&](Movie &mv) { mv.clip(no_headers); }},
        {"program tables only", [&](Movie &mv) { mv.clip(table_only); }},
        {"directory", [](Movie &mv) { mkdir((mv.dir.path + "/BDMV/STREAM/00000.m2ts").c_str(), 0700); }},
        {"FIFO", [](Movie &mv) {
             mv.clip({});
             std::string p = mv.dir.path + "/BDMV/STREAM/00000.m2ts";
             unlink(p.c_str());
             mkfifo(p.c_str(), 0600);
         }},
        {"no play items", [](Movie &mv) {
             mv.clip(ts_rising_clip(4, VIDEO, 900000, STEP));
             mv.set_items({});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Movie mv;
        mv.clip(ts_rising_clip(1, VIDEO, 0, 0), "99999");  // creates the folders
        c.make(mv);
        mv.m.pb_status = BD_PLAYING;
        mv.m.pli = 4;
        int fds = open_fds();
        // The seek returns by itself: no writer ever opens the FIFO, so a
        // seek that waited for one (to open it or to read) would stand.
        int result = 0;
        std::atomic<bool> returned{false};
        std::thread seeker([&] {
            result = orva_seek(&mv.m, IN);
            returned.store(true);
        });
        const bool by_itself = wait_until([&] { return returned.load(); }, 60);
        if (!by_itself) {
            // A writer that comes and goes ends the wait, so the test ends.
            const int fd = open((mv.dir.path + "/BDMV/STREAM/00000.m2ts").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
        seeker.join();
        EXPECT_TRUE(by_itself) << "the seek waited for a writer";
        EXPECT_EQ(result, -1);
        EXPECT_EQ(mv.m.fp.load(), nullptr);
        EXPECT_EQ(mv.m.pb_status.load(), BD_PLAYING);
        EXPECT_EQ(mv.m.pli.load(), 4);
        EXPECT_EQ(open_fds(), fds);
    }
}

TEST(Seek, SmallClipsAreSearchedWithinTheirUnits)
{
    // One and two units: the first probe stays inside the file.
    for (uint32_t units : {1u, 2u, 3u}) {
        Movie mv;
        mv.clip(ts_rising_clip(units, VIDEO, 900000, STEP));
        for (uint32_t u = 0; u < units; u++) {
            SCOPED_TRACE(testing::Message() << units << " units, target unit " << u);
            ASSERT_EQ(orva_seek(&mv.m, time_of(900000 + u * STEP, 900000)), 0);
            EXPECT_EQ(mv.m.block.load(), u);
        }
    }
}

TEST(Seek, PathThatDoesNotFitIsRefusedNotCut)
{
    // Roots whose clip path needs exactly 511 and 512 characters; a clip is
    // also present under the name that cutting the longer path would give.
    const std::string clip_path = "/BDMV/STREAM/00000.m2ts";
    for (size_t length : {511u, 512u}) {
        SCOPED_TRACE(length);
        Movie mv;
        std::string root = mv.dir.path;
        const size_t want = length - clip_path.size();
        while (root.size() < want) {
            size_t rest = want - root.size();
            size_t part = std::min<size_t>(200, rest - 1);
            if (rest - 1 - part == 1)
                part--;  // leave no single character, which could not be a folder of its own
            root += "/" + std::string(part, 'r');
            mkdir(root.c_str(), 0700);
        }
        ASSERT_EQ(root.size() + clip_path.size(), length);
        std::vector<uint8_t> clip = ts_rising_clip(4, VIDEO, 900000, STEP);
        add_clip(root, "00000", clip);
        write_file((root + clip_path).substr(0, 511), clip);
        snprintf(mv.m.disc_root, sizeof mv.m.disc_root, "%s", root.c_str());
        EXPECT_EQ(orva_seek(&mv.m, IN), length < 512 ? 0 : -1);
    }
}

// Extended mode takes play item times for time stamps of the clip's clock and
// finds them through the clip's entry point map: the entry at or before the
// time, not the nearest PES header. Without a usable map (missing, damaged,
// none for the item's video, an entry outside the clip) it bisects.
TEST(Seek, ThroughTheEntryPointMap)
{
    constexpr uint32_t UNITS = 100;
    constexpr uint64_t FIRST = 900000;
    const auto unit_pts = [](uint32_t u) { return FIRST + u * STEP; };
    const auto entries = [&](std::vector<uint32_t> units) {
        ClpiEpStream s;
        for (uint32_t u : units)
            s.entries.push_back({unit_pts(u), u * 32});
        return s;
    };
    const std::vector<uint8_t> good = clpi_write({{{}}, {{VIDEO, 0x1b}}, {entries({10, 40, 70})}});
    ClpiEpStream other = entries({10, 40, 70});
    other.pid = 0x1012;
    const struct {
        const char *name;
        std::optional<std::vector<uint8_t>> clpi;
        long block;
    } cases[] = {
        {"entry before the time", good, 40},
        {"no file", std::nullopt, 55},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 9), 55},
        {"wrong magic", [&] { auto b = good; b[0] = 'X'; return b; }(), 55},
        {"another PID's map", clpi_write({{{}}, {}, {other}}), 55},
        {"an entry past the clip", clpi_write({{{}}, {}, {[&] {
             ClpiEpStream s = entries({10});
             s.entries.push_back({unit_pts(50), 150 * 32});
             return s;
         }()}}), 55},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Movie mv;
        mv.m.opt.extended = true;
        mv.m.pl.vs_pid = {{VIDEO}};
        mv.clip(ts_rising_clip(UNITS, VIDEO, FIRST, STEP));
        if (c.clpi) {
            std::filesystem::create_directories(mv.dir.path + "/BDMV/CLIPINF");
            write_file(mv.dir.path + "/BDMV/CLIPINF/00000.clpi", *c.clpi);
        }
        ASSERT_EQ(orva_seekItem(&mv.m, 0, uint32_t(unit_pts(55) / 2)), 0);
        EXPECT_EQ(mv.m.block.load(), c.block);
        EXPECT_EQ(mv.m.packet.load(), 0);
        // On the title time line, as the decoders' frames come.
        EXPECT_EQ(mv.m.target_pts.load(), orva_lineTime(orva_timeLine(&mv.m, 0), int64_t(unit_pts(55))));
        fclose(mv.take());
    }
}

// The reader's view of a written file: sequences, streams and entries, an
// entry's time and packet split over coarse and fine parts and put together.
TEST(ClipInfo, ReadsWhatWasWritten)
{
    ClpiDesc d;
    d.stc = {{0x1001, 0, 100, 200}, {0x1001, 5000, 300, 400}};
    d.streams = {{0x1011, 0x1b}, {0x1100, 0x81}};
    d.ep_map = {{0x1011, {{0x1fffffe00, 0x3ffff}, {0x200, 0x40000}}}};
    const std::vector<uint8_t> bytes = clpi_write(d);
    BD_ClipInfo info;
    ASSERT_EQ(orva_parseClipInfo(bytes.data(), bytes.size(), &info), 0);
    ASSERT_EQ(info.stc.size(), 2u);
    EXPECT_EQ(info.stc[1].spn_start, 5000u);
    EXPECT_EQ(info.stc[1].end, 400u);
    ASSERT_EQ(info.streams.size(), 2u);
    EXPECT_EQ(info.streams[1].pid, 0x1100);
    EXPECT_EQ(info.streams[1].coding, 0x81);
    ASSERT_EQ(info.ep_map.size(), 1u);
    ASSERT_EQ(info.ep_map[0].entries.size(), 2u);
    EXPECT_EQ(info.ep_map[0].entries[0].pts, 0x1fffffe00);
    EXPECT_EQ(info.ep_map[0].entries[0].spn, 0x3ffffu);
    EXPECT_EQ(info.ep_map[0].entries[1].pts, 0x200);
    EXPECT_EQ(info.ep_map[0].entries[1].spn, 0x40000u);
    // Over the wrap the later entry still comes after the earlier one.
    EXPECT_EQ(orva_clipEntryBefore(info, 0x1011, 0x100)->spn, 0x3ffffu);
    EXPECT_EQ(orva_clipEntryBefore(info, 0x1011, 0x300)->spn, 0x40000u);
    EXPECT_EQ(orva_clipEntryBefore(info, 0x1011, 0x1fffff000), nullptr);
    // Every cut into the sections read is refused, never read past (the
    // clip marks, 4 bytes at the end, are not read).
    for (size_t n = 0; n + 4 < bytes.size(); n++) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
        EXPECT_EQ(orva_parseClipInfo(cut.data(), cut.size(), &info), -1) << n;
    }
}

// ---------------------------------------------------------------- hand-over

TEST(Seek, UntakenStreamIsClosedByTheNextSeek)
{
    Movie mv;
    mv.clip(ts_rising_clip(20, VIDEO, 900000, STEP));
    const int fds = open_fds();
    FILE *prev = nullptr;
    for (int k = 0; k < 50; k++) {
        mv.m.pb_status = BD_PAUSED;
        ASSERT_EQ(orva_seek(&mv.m, IN + k * 500), 0);
        EXPECT_EQ(mv.m.pb_status.load(), BD_SEEKED);
        FILE *now = mv.m.fp.load();
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now, prev);
        prev = now;
        // A failing seek in between keeps the posted stream.
        ASSERT_EQ(orva_seek(&mv.m, IN - 1), -1);
        ASSERT_EQ(mv.m.fp.load(), now);
    }
    EXPECT_EQ(open_fds(), fds + 1);
    fclose(mv.take());
    EXPECT_EQ(open_fds(), fds);
}

// Seeks that follow each other fast (an arrow key's auto-repeat) while the
// walker takes places: every place taken is one seek's own, its unit and
// item those of the stream that comes with it.
TEST(Seek, EachTakenPlaceBelongsToItsStream)
{
    constexpr uint32_t SHORT = 10, LONG = 40;
    Movie mv({{"00001", IN, OUT}, {"00002", IN, OUT}});
    mv.clip(ts_rising_clip(SHORT, VIDEO, 900000, STEP), "00001");
    mv.clip(ts_rising_clip(LONG, VIDEO, 900000, STEP), "00002");
    std::atomic<bool> done{false};  // written by the seeking thread (release), read by the taker (acquire)
    std::thread seeker([&] {
        for (int k = 0; k < 20000; k++)
            // Item 1's places lie past the end of item 0's clip.
            orva_seekItem(&mv.m, k % 2, k % 2 ? time_of(900000 + (SHORT + 20) * STEP, 900000) : IN);
        done.store(true, std::memory_order_release);
    });
    int taken = 0, mismatched = 0;
    BD_ItemPlace place;
    for (;;) {
        const bool last = done.load(std::memory_order_acquire);
        while (orva_takePlace(&mv.m, &place)) {
            struct stat st;
            ASSERT_EQ(fstat(fileno(place.fp), &st), 0);
            const off_t units = st.st_size / M2TS_UNIT_SIZE;
            mismatched += units != (place.item == 0 ? SHORT : LONG) || place.block >= units;
            taken++;
            fclose(place.fp);
        }
        if (last)
            break;
    }
    seeker.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(mismatched, 0) << "of " << taken;
}

TEST(Stop, PausesAndSeeksToFirstMark)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> marks;
        char status;
        long block;
    } cases[] = {
        {"first mark in an item", {IN + 3 * STEP / 2, IN}, BD_SEEKED, 3},
        {"first mark in no item", {IN - 10, IN}, BD_PAUSED, 0},
        {"no marks", {}, BD_PAUSED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Movie mv({{"00000", IN, OUT}}, c.marks);
        mv.clip(ts_rising_clip(10, VIDEO, 900000, STEP));
        mv.m.pb_status = BD_PLAYING;
        orva_stop(&mv.m);
        EXPECT_EQ(mv.m.pb_status.load(), c.status);
        EXPECT_EQ(mv.m.block.load(), c.block);
        EXPECT_EQ(mv.m.fp.load() != nullptr, c.status == BD_SEEKED);
    }
}

// ------------------------------------------------------------ the shared disc

// PTS of the PES header that source packet sp begins, read independently of
// the player for checking its choice.
std::optional<uint32_t> header_pts(const uint8_t *sp)
{
    if (sp[4] != 0x47 || !(sp[5] & 0x40) || (sp[7] >> 4) == 2)
        return std::nullopt;
    size_t at = (sp[7] >> 4) == 3 ? 9 + sp[8] : 8;
    if (at + 14 > 192 || sp[at] != 0 || sp[at + 1] != 0 || sp[at + 2] != 1)
        return std::nullopt;
    const uint8_t *h = sp + at;
    uint64_t pts = uint64_t(h[9] & 0x0e) << 29 | uint64_t(h[10]) << 22 | uint64_t(h[11] >> 1) << 15 |
                   uint64_t(h[12]) << 7 | h[13] >> 1;
    return static_cast<uint32_t>(pts);
}

int64_t gap(uint32_t a, uint32_t b) { return std::llabs(static_cast<int32_t>(a - b)); }

TEST(Seek, MarksOfSharedDiscLandOnNearestPesHeader)
{
    const std::string root = KINORO_SHARED "/fixtures/discs/h264-ac3-pgs";
    BD_MovieData m;
    ASSERT_EQ(orva_readPlayList(&m, root.c_str(), 0), 0);
    ASSERT_GT(m.pl.mark_length, 0);
    const std::vector<uint8_t> clip = read_file(root + "/BDMV/STREAM/" + m.pl.clipname[0][0].data() + ".m2ts");
    const size_t units = clip.size() / 6144;
    std::optional<uint32_t> startpts;
    for (size_t off = 0; off + 192 <= units * 6144 && !startpts; off += 192)
        startpts = header_pts(&clip[off]);
    ASSERT_TRUE(startpts);

    // Every mark, then a sweep over the play item in steps of 0.1 s.
    std::vector<uint32_t> times(m.pl.mark_timestamp.begin(), m.pl.mark_timestamp.begin() + m.pl.mark_length);
    for (uint32_t t = m.pl.intime[0]; t < m.pl.outtime[0]; t += 4500)
        times.push_back(t);
    for (uint32_t time : times) {
        SCOPED_TRACE(testing::Message() << "time " << time);
        ASSERT_TRUE(time >= m.pl.intime[0] && time < m.pl.outtime[0]);
        m.pb_status = BD_PAUSED;
        ASSERT_EQ(orva_seek(&m, time), 0);
        EXPECT_EQ(m.pb_status.load(), BD_SEEKED);
        fclose(m.fp.exchange(nullptr));
        const uint32_t target = 2 * time - 2 * m.pl.intime[0] + *startpts;
        const long block = m.block.load();
        const int packet = m.packet.load();
        ASSERT_GE(block, 0);
        ASSERT_LT(size_t(block), units);
        ASSERT_EQ(packet % 192, 0);
        const uint8_t *unit = &clip[size_t(block) * 6144];
        std::optional<uint32_t> chosen = header_pts(unit + packet);
        ASSERT_TRUE(chosen) << "packet " << packet << " of unit " << block << " begins no PES header";
        // Nearest among the unit's headers from its first on; ties go to the earliest.
        int best = -1;
        for (int q = 0; q < 32; q++) {
            std::optional<uint32_t> p = header_pts(unit + q * 192);
            if (p && (best < 0 || gap(*p, target) < gap(*header_pts(unit + best * 192), target)))
                best = q;
        }
        EXPECT_EQ(packet, best * 192);
        // This clip has a PES header in about every other unit, so the place
        // lies well within a second of the time.
        EXPECT_LT(gap(*chosen, target), 90000);
        EXPECT_LE(orva_seek_units_read, 40u);
    }
}

// Three play items whose clocks overlap (the second starts again at 0) and
// an empty one: title times lay the windows end to end.
TEST(TitleTime, WindowsLaidEndToEnd)
{
    BD_PlayList pl;
    pl.playlength = 4;
    pl.intime = {1000, 0, 500, 700};
    pl.outtime = {5000, 3000, 500, 900};  // item 2 is empty
    EXPECT_EQ(orva_titleLength(pl), 4000u + 3000u + 0u + 200u);
    struct Case {
        uint64_t t;
        bool inside;
        int item;
        uint32_t pos;
    } cases[] = {
        {0, true, 0, 1000},        {3999, true, 0, 4999}, {4000, true, 1, 0},
        {6999, true, 1, 2999},     {7000, true, 3, 700},  {7199, true, 3, 899},
        {7200, false, 0, 0},       {UINT64_MAX, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        int item = -1;
        uint32_t pos = 0;
        ASSERT_EQ(orva_titlePlace(pl, c.t, &item, &pos), c.inside);
        if (!c.inside)
            continue;
        EXPECT_EQ(item, c.item);
        EXPECT_EQ(pos, c.pos);
        EXPECT_EQ(orva_titleTime(pl, item, pos), c.t);
    }
    // Times outside an item's window are held at its edges.
    EXPECT_EQ(orva_titleTime(pl, 0, 0), 0u);
    EXPECT_EQ(orva_titleTime(pl, 0, 9000), 4000u);
    EXPECT_EQ(orva_titleTime(pl, 9, 0), 7200u);
}

}  // namespace
