// Joins between play items whose clips run on clocks of their own: the next
// item's time stamps start before, at or after the end of the last one's.
// Every picture of every item reaches the clock, none skipped or shown out
// of its item, whatever the gap, at plain and at seamless joins; a loaded
// machine may make the clock drop one now and then, a join never a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>

#include "media.h"
#include "player.h"
#include "shown_log.h"
#include "testutil.h"

namespace {

constexpr double SECONDS = 3.0;
// Pictures of one clip at 23.976 Hz.
const size_t PICTURES = size_t(SECONDS * 24000 / 1001 + 0.5);

struct Join {
    const char *name;
    double gap;          // seconds from the end of one clip's stamps to the next one's first
    uint8_t connection;  // 1: plain, 5: seamless
    int items;
};

const Join joins[] = {
    {"back_1s", -1.0, 1, 2},  {"none", 0.0, 1, 2},    {"half_second", 0.5, 1, 2},
    {"one_second", 1.0, 1, 2}, {"three_seconds", 3.0, 1, 2},
    // Three clips encoded alike: each seamless join goes back by a clip's length.
    {"seamless_same_stamps", -SECONDS, 5, 3},
};

// Clip i's five-digit name.
std::string clip_name(size_t i)
{
    const std::string digits = std::to_string(i);
    return std::string(5 - digits.size(), '0') + digits;
}

class Joins : public ::testing::TestWithParam<Join> {};

// Deadline for a state to come, meant for a busy two-processor machine under
// the sanitizers; it costs nothing when things go well.
constexpr double PATIENCE = 60;

}  // namespace

TEST_P(Joins, EveryPictureOfEveryItemIsShown)
{
    const Join j = GetParam();
    TempDir tmp;
    const std::string root = tmp.path + "/disc", log = tmp.path + "/shown.log";
    MplsDesc d;
    std::vector<std::string> clips;
    for (int i = 0; i < j.items; i++) {
        ClipSpec spec;
        spec.seconds = SECONDS;
        // Offsets stay positive: a join back in time lifts the first clip.
        const double base = j.gap < 0 && j.gap > -SECONDS ? -j.gap : 0.0;
        spec.ts_offset = base + i * (SECONDS + j.gap);
        const std::string clip = encode_clip(spec);
        MplsPlayItem item = title_playlist(spec, clip, {}, clip_name(size_t(i))).items.at(0);
        item.connection = i == 0 ? 1 : j.connection;
        d.items.push_back(item);
        clips.push_back(clip);
    }
    d.marks = {{1, 0, d.items[0].in, 0xffff, 0}};
    make_disc(root, mpls_write(d));
    for (size_t i = 0; i < clips.size(); i++) {
        add_clip(root, clip_name(i), read_file(clips[i]));
    }

    Player p({"--extended", root}, {{"KINORO_SHOWN_LOG", log}, {"SDL_AUDIODRIVER", "disk"},
                                    {"SDL_DISKAUDIOFILE", tmp.path + "/sound.raw"}});
    ASSERT_TRUE(p.wait_line("EVENT: end of title", PATIENCE)) << p.err_text();
    ASSERT_TRUE(played_out(p)) << p.err_text();
    const std::vector<Shown> shown = read_shown(log);
    for (int i = 0; i < j.items; i++) {
        SCOPED_TRACE("item " + std::to_string(i));
        std::vector<long long> stamps;
        std::vector<Shown> item;
        for (const Shown &s : shown) {
            if (s.item == i) {
                stamps.push_back(s.pts);
                item.push_back(s);
            }
        }
        EXPECT_EQ(stamps.size(), PICTURES);
        // A dropped picture still reached the clock in its place; a join on
        // the wrong time line drops a run of them.
        EXPECT_LE(longest_drop_run(item), LOAD_DROP_RUN);
        EXPECT_LE(dropped_count(item), PICTURES / LOAD_DROP_SHARE);
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
        EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end()) << "a picture shown twice";
    }
    // Items in title order.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end(),
                               [](const Shown &a, const Shown &b) { return a.item < b.item; }));
    EXPECT_EQ(shown.size(), PICTURES * size_t(j.items));
    EXPECT_TRUE(p.alive());
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

INSTANTIATE_TEST_SUITE_P(Gaps, Joins, ::testing::ValuesIn(joins),
                         [](const ::testing::TestParamInfo<Join> &info) { return std::string(info.param.name); });
