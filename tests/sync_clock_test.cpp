// The clock that keeps pictures to the sound, driven tick by tick with a
// time of the test's own: a ring of pictures filled as a walker would, and a
// device clock that runs fast, slow, stalls or is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine.h"
#include "test_ring.h"

namespace {

constexpr int PERIOD_US = 41708;  // 23.976 Hz
constexpr int64_t PERIOD_PTS = PERIOD_US * 9 / 100;
constexpr int64_t TICK_NS = PERIOD_US * 1000LL / 4;
constexpr int64_t NS = 1000000000;

struct Picture {
    int64_t pts;
    int item;
};

struct Shown {
    Picture picture;
    int64_t at_ns;  // the tick that showed it
};

// count pictures of item from pts first on, a frame apart.
void add_pictures(std::vector<Picture> *pictures, int item, int64_t first, int count)
{
    for (int k = 0; k < count; k++)
        pictures->push_back({first + k * PERIOD_PTS, item});
}

struct Played {
    std::vector<Shown> shown;
    unsigned dropped = 0;
    unsigned repeated = 0;
};

// How the device's clock moves: none (no sound), at a rate of the real time,
// standing from stall_ns of play on, jumping by jump_pts at jump_ns.
struct SoundClock {
    bool present = false;
    double rate = 1.0;
    int64_t stall_ns = -1;
    int64_t jump_ns = -1, jump_pts = 0;
};

// Plays pictures through the clock: the ring is kept full, the device reports
// a block every 10.7 ms, and the player is paused from pause_ns for pause_len
// ns (pause_ns < 0: never).
Played play(const std::vector<Picture> &pictures, const SoundClock &sc, int64_t pause_ns = -1, int64_t pause_len = 0)
{
    static BD_MovieData mdata;
    make_test_ring(16, 16);
    ring_buffers = BD_SHORT_RING;
    pipeline_ended.store(false);
    frames_dropped.store(0);
    frames_repeated.store(0);
    shown_pts.store(-1);
    mdata.pb_status.store(BD_PLAYING);
    sound_open.store(sc.present);
    s_fmt.freq = 48000;
    s_fmt.channels = 2;
    s_fmt.samples = 512;
    // Sound enough of this place waits: the prefill ends with the pictures.
    sound.serial.store(place_serial.load());
    sound.dlen.store(sc.present ? orva_soundLimit() + 1 : 0);
    orva_syncClockReset(&mdata, PERIOD_US);

    Played run;
    size_t fed = 0;
    const int64_t start = 1000 * NS;
    const int64_t block_ns = 512 * NS / 48000;
    int64_t next_block = start;
    int64_t played = 0;  // ns of sound the device has played
    int last_item = -1;
    int64_t last_pts = -1;
    for (int64_t now = start; now < start + 60 * NS; now += TICK_NS) {
        while (fed < pictures.size() && !orva_ringFull(setframe.load(), viewframe.load())) {
            const int slot = setframe.load();
            ring_info[slot] = {pictures[fed].pts, pictures[fed].item, place_serial.load()};
            setframe.store((slot + 1) % BD_RING_SLOTS);
            fed++;
        }
        if (fed == pictures.size())
            pipeline_ended.store(true);
        const int64_t t = now - start;
        if (pause_ns >= 0)
            mdata.pb_status.store(t >= pause_ns && t < pause_ns + pause_len ? BD_PAUSED : BD_PLAYING);
        // The device plays from the first picture on and stands while paused.
        const bool paused = mdata.pb_status.load() == BD_PAUSED;
        if (!sc.present || shown_pts.load() < 0 || paused)
            next_block = now + block_ns;
        for (; next_block <= now; next_block += block_ns) {
            const int64_t heard = sc.stall_ns >= 0 ? std::min(played, sc.stall_ns) : played;
            const int64_t jump = sc.jump_ns >= 0 && played >= sc.jump_ns ? sc.jump_pts : 0;
            orva_syncSoundHeard(pictures[0].pts + int64_t(double(heard) * sc.rate * 90000 / NS) + jump, next_block,
                                place_serial.load(), pictures[0].item);
            played += block_ns;
        }
        orva_syncClockTick(now);
        const int64_t pts = shown_pts.load();
        const int item = shown_item.load();
        if (pts != last_pts || item != last_item) {
            run.shown.push_back({{pts, item}, t});
            last_pts = pts;
            last_item = item;
        }
        if (fed == pictures.size() && viewframe.load() == setframe.load())
            break;
    }
    run.dropped = frames_dropped.load();
    run.repeated = frames_repeated.load();
    sound_open.store(false);
    return run;
}

}  // namespace

// Ten seconds of pictures against a device clock: without sound, with sound
// on time, fast, slow, standing and jumping. A device off by a little is
// followed picture by picture, none dropped or repeated; one that stalls
// leaves the system clock in charge; a jump ahead drops the pictures it
// passes, a jump back holds the picture on screen.
TEST(SyncClock, DropsAndRepeatsToKeepToTheSound)
{
    struct Case {
        const char *name;
        SoundClock sound;
        unsigned min_dropped, max_dropped;
        unsigned min_repeated, max_repeated;
    };
    const Case cases[] = {
        {"no sound", {false, 1.0, -1, -1, 0}, 0, 0, 0, 0},
        {"on time", {true, 1.0, -1, -1, 0}, 0, 0, 0, 0},
        {"two percent fast", {true, 1.02, -1, -1, 0}, 0, 0, 0, 0},
        {"two percent slow", {true, 0.98, -1, -1, 0}, 0, 0, 0, 0},
        {"stalls after two seconds", {true, 1.0, 2 * NS, -1, 0}, 0, 0, 0, 0},
        // Half a second of pictures (12) dropped, or the one on screen held.
        {"jumps half a second ahead", {true, 1.0, -1, 3 * NS, 45000}, 11, 13, 0, 0},
        {"jumps half a second back", {true, 1.0, -1, 3 * NS, -45000}, 0, 0, 11, 13},
    };
    std::vector<Picture> pictures;
    add_pictures(&pictures, 0, 900000, 240);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Played r = play(pictures, c.sound);
        EXPECT_GE(r.dropped, c.min_dropped);
        EXPECT_LE(r.dropped, c.max_dropped);
        EXPECT_GE(r.repeated, c.min_repeated);
        EXPECT_LE(r.repeated, c.max_repeated);
        // Every picture is shown or dropped, in order, once.
        EXPECT_EQ(r.shown.size() + r.dropped, pictures.size());
        for (size_t k = 1; k < r.shown.size(); k++)
            ASSERT_GT(r.shown[k].picture.pts, r.shown[k - 1].picture.pts) << "at " << k;
        // The last picture comes when its time is due: about ten seconds on.
        ASSERT_FALSE(r.shown.empty());
        const double took = double(r.shown.back().at_ns - r.shown.front().at_ns) / NS;
        const double due = 239.0 * PERIOD_US / 1e6 / c.sound.rate;
        const double jumped = double(c.sound.jump_pts) / 90000;
        EXPECT_NEAR(took, c.sound.stall_ns >= 0 ? 239.0 * PERIOD_US / 1e6 : due - jumped, 0.1);
    }
}

// A join to an item whose stamps lie before, at or after the end of the last
// one's: the clock takes the new item's time, every picture of both is shown
// and the first of the new one a frame after the last of the old.
TEST(SyncClock, JoinRebasesTheClock)
{
    for (double gap : {-3.0, -1.0, 0.0, 0.5, 1.0, 3.0}) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        std::vector<Picture> pictures;
        add_pictures(&pictures, 0, 900000, 48);
        add_pictures(&pictures, 1, 900000 + 48 * PERIOD_PTS + int64_t(gap * 90000), 48);
        const Played r = play(pictures, {});
        EXPECT_EQ(r.dropped, 0u);
        ASSERT_EQ(r.shown.size(), pictures.size());
        for (size_t k = 0; k < pictures.size(); k++) {
            EXPECT_EQ(r.shown[k].picture.pts, pictures[k].pts) << "picture " << k;
            EXPECT_EQ(r.shown[k].picture.item, pictures[k].item) << "picture " << k;
        }
        const int64_t step = r.shown[48].at_ns - r.shown[47].at_ns;
        EXPECT_NEAR(double(step), double(PERIOD_US) * 1000, double(TICK_NS)) << "join step";
    }
}

// Paused for a second and a half after two seconds: no picture comes while
// paused, and the clock goes on from where it stood, nothing dropped.
TEST(SyncClock, PauseHoldsTheTimeAndResumeGoesOn)
{
    std::vector<Picture> pictures;
    add_pictures(&pictures, 0, 900000, 120);
    for (const SoundClock &sc : {SoundClock{}, SoundClock{true}}) {
        SCOPED_TRACE(sc.present ? "with sound" : "without sound");
        const int64_t pause_at = 2 * NS, pause_len = 3 * NS / 2;
        const Played r = play(pictures, sc, pause_at, pause_len);
        EXPECT_EQ(r.dropped, 0u);
        EXPECT_EQ(r.shown.size(), pictures.size());
        for (const Shown &s : r.shown)
            EXPECT_FALSE(s.at_ns > pause_at + TICK_NS && s.at_ns < pause_at + pause_len) << "shown while paused";
        ASSERT_FALSE(r.shown.empty());
        const double took = double(r.shown.back().at_ns - r.shown.front().at_ns) / NS;
        EXPECT_NEAR(took, 119.0 * PERIOD_US / 1e6 + 1.5, 0.1);
    }
}
