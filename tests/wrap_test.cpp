// Titles whose time stamps cross the 90 kHz clock's 2^32 and its 2^33 wrap:
// the play item's window crosses it too, and the title starts, plays every
// picture, reports its place and seeks, in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <tuple>

#include "media.h"
#include "player.h"
#include "shown_log.h"
#include "testutil.h"
#include "engine.h"
#include "velorum.h"

namespace {

struct Crossing {
    const char *name;
    double offset;  // seconds added to the stamps: the wrap lies about 1 s into the clip
};
const Crossing crossings[] = {
    {"2^32", 47719.5},  // 2^32 ticks: 47721.86 s
    {"2^33", 95441.5},  // 2^33 ticks: 95443.72 s
};

// Pictures of a 3 s clip at 23.976 Hz.
constexpr size_t PICTURES = 72;

class Wrap : public ::testing::TestWithParam<std::tuple<Crossing, bool>> {};

// Deadline for a state to come, meant for a busy two-processor machine under
// the sanitizers; it costs nothing when things go well.
constexpr double PATIENCE = 60;

// After a seek sent when `before` pictures were in the log: waits until the
// seek's first picture is shown (its status is no longer the old end's)
// and the title has played out again from there.
bool seek_played_out(Player &p, const std::string &log, size_t before)
{
    return wait_until([&] { return read_shown(log).size() > before; }, PATIENCE) && played_out(p);
}

}  // namespace

TEST_P(Wrap, TitlePlaysEveryPictureAndSeeks)
{
    const auto [crossing, extended] = GetParam();
    TempDir tmp;
    ClipSpec spec;
    spec.ts_offset = crossing.offset;
    const std::string root = tmp.path + "/disc", log = tmp.path + "/shown.log";
    make_title(root, spec, {0.0, 2.0});
    std::vector<std::string> args = {root};
    if (extended)
        args.insert(args.begin(), "--extended");
    Player p(args, {{"KINORO_SHOWN_LOG", log}});
    const std::string end = extended ? "EVENT: end of title" : "move to next stream";

    ASSERT_TRUE(p.wait_line(end, PATIENCE)) << p.err_text();
    EXPECT_EQ(p.err_text().find("can't find the start"), std::string::npos) << p.err_text();
    ASSERT_TRUE(played_out(p)) << p.err_text();
    const std::vector<Shown> shown = read_shown(log);
    EXPECT_EQ(shown.size(), PICTURES);
    // Stamps read wrongly across the wrap would make the clock drop a run.
    EXPECT_LE(longest_drop_run(shown), LOAD_DROP_RUN);
    EXPECT_LE(dropped_count(shown), shown.size() / LOAD_DROP_SHARE);
    // The stamps go on past the wrap: some lie before it, some after.
    size_t after_wrap = 0;
    for (const Shown &s : shown)
        after_wrap += (s.pts & 0xffffffffLL) < 90000 * 3;
    EXPECT_GT(after_wrap, PICTURES / 3);
    EXPECT_LT(after_wrap, PICTURES);

    // The place of the last picture, on the title's clock: near its end.
    p.send("status\n");
    const auto status = p.next_line(PATIENCE, "^INFO: status ");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(" 0:00:02.9"), std::string::npos) << *status;

    // The default player has ended with its clip; extended mode seeks on
    // from the end of the title, to a place after the wrap.
    if (!extended)
        return;
    const size_t before = read_shown(log).size();
    p.send("seek 2\n");
    ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$", PATIENCE)) << p.err_text();
    ASSERT_TRUE(seek_played_out(p, log, before)) << p.err_text();
    const std::vector<Shown> again = read_shown(log);
    ASSERT_GT(again.size(), before);
    // The seek lands within a picture of 2 s into the title.
    const long long first = again[before].pts & 0x1ffffffffLL;
    const long long start = (shown.front().pts + 2 * 90000) & 0x1ffffffffLL;
    EXPECT_LE(std::llabs(first - start), 90000 / 24 + 1) << first << " " << start;
    EXPECT_TRUE(p.alive());
}

INSTANTIATE_TEST_SUITE_P(Modes, Wrap, ::testing::Combine(::testing::ValuesIn(crossings), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name[3] == '2' ? "Wrap32" : "Wrap33") +
                                    (std::get<1>(info.param) ? "Extended" : "Default");
                         });

// Windows and title times of items that cross the 45 kHz clock's wrap (the
// 90 kHz stamps' 2^33), and of damaged items whose out time lies before the in time.
TEST(TitleTime, WindowsAcrossTheWrap)
{
    BD_PlayList pl;
    pl.playlength = 3;
    pl.intime = {0xffff0000u, 100, 5000};
    pl.outtime = {0x00010000u, 4000, 1000};  // item 2 is damaged: empty
    EXPECT_EQ(orva_itemWindow(pl, 0), 0x20000u);
    EXPECT_EQ(orva_itemWindow(pl, 2), 0u);
    EXPECT_EQ(orva_titleLength(pl), 0x20000u + 3900u);
    EXPECT_EQ(orva_titleTime(pl, 0, 0x00000010u), 0x10010u);
    EXPECT_EQ(orva_titleTime(pl, 0, 0xfffe0000u), 0u);  // before the in time
    int item = -1;
    uint32_t pos = 0;
    ASSERT_TRUE(orva_titlePlace(pl, 0x18000u, &item, &pos));
    EXPECT_EQ(item, 0);
    EXPECT_EQ(pos, 0x00008000u);
}

namespace {

// The title time a status line reports, in seconds; -1 for another line.
double status_seconds(const std::string &line)
{
    static const std::regex form("^INFO: status \\w+ item [0-9]+ time [0-9]+ ([0-9]+):([0-9]{2}):([0-9]{2})[.]([0-9]{3}) .*");
    std::smatch m;
    if (!std::regex_match(line, m, form))
        return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
}

class WrapSecondItem : public ::testing::TestWithParam<Crossing> {};

}  // namespace

// A title of two items whose second clip's stamps cross the wrap about a
// second in: its times go on from the first item's end, every picture is
// shown and a seek lands on the picture due at its target.
TEST_P(WrapSecondItem, TitleTimeGoesOnAcrossTheWrap)
{
    const Crossing crossing = GetParam();
    TempDir tmp;
    const std::string root = tmp.path + "/disc", log = tmp.path + "/shown.log";
    MplsDesc d;
    std::vector<std::string> clips;
    for (int i = 0; i < 2; i++) {
        ClipSpec spec;
        spec.ts_offset = i == 0 ? 0.0 : crossing.offset;
        clips.push_back(encode_clip(spec));
        d.items.push_back(title_playlist(spec, clips.back(), {}, i == 0 ? "00000" : "00001").items.at(0));
    }
    d.marks = {{1, 0, d.items[0].in, 0xffff, 0}};
    make_disc(root, mpls_write(d));
    add_clip(root, "00000", read_file(clips[0]));
    add_clip(root, "00001", read_file(clips[1]));
    const double first_len = (d.items[0].out - d.items[0].in) / 45000.0;

    Player p({"--extended", root}, {{"KINORO_SHOWN_LOG", log}, {"SDL_AUDIODRIVER", "disk"},
                                    {"SDL_DISKAUDIOFILE", tmp.path + "/sound.raw"}});
    // The title time on screen, asked for over and over until the title has
    // ended and played out.
    std::vector<double> times;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PATIENCE);
    while (!ended && std::chrono::steady_clock::now() < deadline && p.send("status\n")) {
        const auto line = p.next_line(PATIENCE, "^INFO: status ");
        ASSERT_TRUE(line) << p.err_text();
        ended = line->rfind("INFO: status ended", 0) == 0;
        if (status_seconds(*line) >= 0)
            times.push_back(status_seconds(*line));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ended) << p.err_text();
    const std::vector<Shown> shown = read_shown(log);
    EXPECT_EQ(shown.size(), 2 * PICTURES);
    // Stamps read wrongly across the wrap would make the clock drop a run.
    EXPECT_LE(longest_drop_run(shown), LOAD_DROP_RUN);
    EXPECT_LE(dropped_count(shown), shown.size() / LOAD_DROP_SHARE);
    std::string seen;
    for (double t : times)
        seen += " " + std::to_string(t);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << seen;
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(times.back(), first_len + 2.95, 0.05) << seen;

    // Seeks into the second item, before and after its wrap.
    for (const char *target : {"3.5", "5"}) {
        SCOPED_TRACE(target);
        const size_t before = read_shown(log).size();
        p.send(std::string("seek ") + target + "\n");
        ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$", PATIENCE)) << p.err_text();
        ASSERT_TRUE(seek_played_out(p, log, before)) << p.err_text();
        const std::vector<Shown> again = read_shown(log);
        ASSERT_GT(again.size(), before);
        const long long first = again[before].pts & 0x1ffffffffLL;
        const long long due = (llround(clip_start_seconds(clips[1]) * 90000) +
                               llround((std::stod(target) - first_len) * 90000)) & 0x1ffffffffLL;
        EXPECT_EQ(again[before].item, 1);
        // The first picture due at the target or after it.
        const long long late = (first - due) & 0x1ffffffffLL;
        EXPECT_LT(late, 90000 * 1001 / 24000) << first << " " << due;
    }
    EXPECT_TRUE(p.alive());
}

INSTANTIATE_TEST_SUITE_P(Crossings, WrapSecondItem, ::testing::ValuesIn(crossings),
                         [](const auto &info) { return std::string(info.param.name[3] == '2' ? "Wrap32" : "Wrap33"); });

// The place on screen on extended mode's title time line: items hours long
// whose stamps run past 2^31 ticks from the in time and across 2^33.
TEST(TitleTime, StatusOnTheTitleTimeLine)
{
    constexpr uint32_t hour = 3600 * 45000;  // 45 kHz
    static BD_MovieData md;
    md.opt.extended = true;
    md.pl.playlength = 2;
    // Item 1's in time lies half an hour before the 45 kHz clock's wrap.
    md.pl.intime = {1000, 0u - hour / 2};
    md.pl.outtime = {1000 + 10 * hour, 0u - hour / 2 + 10 * hour};
    const struct {
        int item;
        int64_t pts;        // 90 kHz, modulo 2^33
        uint64_t expected;  // 45 kHz title time
    } cases[] = {
        {0, 2000, 0},
        {0, 2000 + 2 * int64_t(hour) * 7, uint64_t(hour) * 7},  // 7 h: past 2^31 ticks
        {0, 1000, 0},                                            // before the in time
        {1, (2 * int64_t(0u - hour / 2)) & 0x1ffffffffLL, uint64_t(hour) * 10},
        {1, int64_t(hour) * 2 * 3, uint64_t(hour) * 13 + hour / 2},  // 3 h past the wrap
        {1, int64_t(hour) * 2 * 12, uint64_t(hour) * 20},            // held at the out time
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + " " + std::to_string(c.pts));
        shown_item.store(c.item);
        shown_pts.store(orva_lineTime(orva_timeLine(&md, c.item), c.pts));
        const BD_Status st = orva_statusNow(&md);
        ASSERT_TRUE(st.shown);
        EXPECT_EQ(st.title_time, c.expected);
        EXPECT_EQ(st.time, md.pl.intime[size_t(c.item)] + uint32_t(c.expected - (c.item ? 10 * uint64_t(hour) : 0)));
    }
    shown_pts.store(-1);
}

namespace {

struct FarRow {
    const char *name;
    double ts_offset;  // seconds added to the clip's stamps
    double hours_in;   // where the clip's first stamp lies in the item's window
};
const FarRow far_rows[] = {
    {"SevenHours", 30000.0, 7},
    {"TwelveHoursAcross2to33", 95441.5, 12},  // the stamps wrap about a second into the clip
};

class FarIntoTheItem : public ::testing::TestWithParam<FarRow> {};

}  // namespace

// One play item 13 h long whose clip's few seconds of pictures lie hours
// into its window, past 2^31 ticks of the 90 kHz clock from the in time: a
// seek there lands on the picture due at the target, reports that place and
// plays every picture after it.
TEST_P(FarIntoTheItem, SeekLandsOnItsTarget)
{
    const FarRow row = GetParam();
    TempDir tmp;
    const std::string root = tmp.path + "/disc", log = tmp.path + "/shown.log";
    ClipSpec spec;
    spec.ts_offset = row.ts_offset;
    const std::string clip = encode_clip(spec);
    MplsDesc d = title_playlist(spec, clip, {});
    const uint32_t hour = 3600 * 45000;
    const uint32_t start = d.items[0].in;  // the clip's first stamp, 45 kHz
    d.items[0].in = start - uint32_t(row.hours_in * hour);
    d.items[0].out = d.items[0].in + 13 * hour;
    d.marks = {{1, 0, d.items[0].in, 0xffff, 0}};
    make_disc(root, mpls_write(d));
    add_clip(root, "00000", read_file(clip));

    Player p({"--extended", root}, {{"KINORO_SHOWN_LOG", log}});
    ASSERT_TRUE(p.wait_line("EVENT: end of title", PATIENCE)) << p.err_text();
    EXPECT_TRUE(played_out(p)) << p.err_text();
    EXPECT_EQ(read_shown(log).size(), PICTURES) << p.err_text();

    // 1.5 s into the clip: between two pictures, the later one is due.
    const double target = row.hours_in * 3600 + 1.5;
    const long long first_pts = llround(clip_start_seconds(clip) * 90000) & 0x1ffffffffLL;
    const long long due = (first_pts + 135000) & 0x1ffffffffLL;
    const size_t before = read_shown(log).size();
    p.send("pause\n");
    char command[64];
    snprintf(command, sizeof command, "seek %.3f\n", target);
    p.send(command);
    ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$", PATIENCE)) << p.err_text();
    // Paused, the seek shows its first picture and stands there.
    ASSERT_TRUE(wait_until([&] { return read_shown(log).size() > before; }, PATIENCE)) << p.err_text();
    std::vector<Shown> shown = read_shown(log);
    ASSERT_GT(shown.size(), before) << p.err_text();
    const long long late = (shown[before].pts - due) & 0x1ffffffffLL;
    EXPECT_EQ(shown[before].item, 0);
    EXPECT_LT(late, 90000 * 1001 / 24000) << shown[before].pts << " " << due;

    p.send("status\n");
    const auto status = p.next_line(PATIENCE, "^INFO: status ");
    ASSERT_TRUE(status);
    EXPECT_NEAR(status_seconds(*status), target, 1001.0 / 24000) << *status;

    // Played on from there: every picture to the clip's end, in order.
    p.send("playback\n");
    ASSERT_TRUE(played_out(p)) << p.err_text();
    shown = read_shown(log);
    const size_t from = before + (shown.size() > before + 1 && shown[before + 1].pts == shown[before].pts);
    EXPECT_EQ(shown.size() - from, PICTURES - 36) << p.err_text();
    for (size_t k = from + 1; k < shown.size(); k++) {
        const long long step = (shown[k].pts - shown[k - 1].pts) & 0x1ffffffffLL;
        EXPECT_TRUE(step == 3753 || step == 3754) << k << " " << step;
    }
    EXPECT_TRUE(p.alive());
}

INSTANTIATE_TEST_SUITE_P(Rows, FarIntoTheItem, ::testing::ValuesIn(far_rows),
                         [](const auto &info) { return std::string(info.param.name); });
