// The frame clock's rules: the period of each frame-rate code, when the ring
// counts as full, and what one tick does in each state, shown on a surface of
// the window's format.
#include <gtest/gtest.h>

#include <cstring>

#include "engine.h"

namespace {

TEST(FrameClock, PeriodOfEachFrameRateCode)
{
    const struct {
        int code, period_us;
    } cases[] = {
        {1, 41708}, {2, 41667}, {3, 40000}, {4, 33367}, {6, 20000}, {7, 16683},
        // codes without a period: reserved and out of the 4-bit field
        {0, 0}, {5, 0}, {8, 0}, {15, 0}, {16, 0}, {-1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orva_framePeriod(c.code), c.period_us) << "code " << c.code;
}

TEST(FrameClock, RingIsFullWithSetOneSlotBehindView)
{
    const struct {
        int set, view;
        bool full;
    } cases[] = {
        {255, 0, true},    // the behind slot wraps
        {9, 10, true},     // 255 pictures ready
        {10, 10, false},   // empty
        {0, 255, false},   // one picture ready
        {254, 0, false},   // 254 ready
        {8, 10, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orva_ringFull(c.set, c.view), c.full) << "setframe " << c.set << " viewframe " << c.view;
}

// The walker converts into no slot of the held picture's buffer, which the
// window draws again: behind view only after pictures were dropped or left
// by a seek. A short ring of 16 buffers, slot i in buffer i % 16.
TEST(FrameClock, WalkerLeavesTheHeldPicturesBuffer)
{
    const int saved = ring_buffers;
    ring_buffers = BD_SHORT_RING;
    const struct {
        int set, view, held;
        bool room;
    } cases[] = {
        {5, 5, -1, true},      // empty, nothing held
        {5, 5, 4, true},       // the picture just shown
        {19, 5, 4, true},      // 14 ready: the last slot before full
        {20, 5, 4, false},     // full
        {19, 5, 3, false},     // two behind view (one dropped): its buffer
        {18, 5, 3, true},
        {21, 21, 5, false},    // a seek left 15 pictures: the empty ring's next slot is the held one's
        {2, 250, 249, true},   // across the wrap
        {2, 250, 242, false},  // 242 and 2 share buffer 2
    };
    for (const auto &c : cases)
        EXPECT_EQ(orva_ringRoom(c.set, c.view, c.held), c.room)
            << "setframe " << c.set << " viewframe " << c.view << " held " << c.held;
    ring_buffers = saved;
}

class Tick : public ::testing::Test {
protected:
    static constexpr int W = 64, H = 36;

    static void SetUpTestSuite()
    {
        // A surface of the window's format; updating it shows nothing anywhere.
        scr = SDL_CreateRGBSurface(SDL_SWSURFACE, W, H, 24, 0, 0, 0, 0);
        ASSERT_NE(scr, nullptr) << SDL_GetError();
        // Every slot filled with its own number, so a shown slot is known by its pixels.
        for (int i = 0; i < BD_RING_SLOTS; ++i) {
            pFrameBGR[i] = av_frame_alloc();
            pFrameBGR[i]->format = AV_PIX_FMT_BGR24;
            pFrameBGR[i]->width = W;
            pFrameBGR[i]->height = H;
            ASSERT_GE(av_frame_get_buffer(pFrameBGR[i], 0), 0);
            for (int y = 0; y < H; ++y)
                memset(pFrameBGR[i]->data[0] + y * pFrameBGR[i]->linesize[0], i, W * 3);
        }
    }
    static void TearDownTestSuite()
    {
        for (AVFrame *&f : pFrameBGR)
            av_frame_free(&f);
        SDL_FreeSurface(scr);
        scr = nullptr;
    }

    // The slot the window shows, or -1 when its pixels are not all one slot's.
    static int shown()
    {
        const auto *px = static_cast<const unsigned char *>(scr->pixels);
        const int value = px[0];
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W * 3; ++x)
                if (px[y * scr->pitch + x] != value)
                    return -1;
        return value == 0xee ? -1 : value;
    }
};

// One tick in each state: a showing clock halts at an empty ring and shows
// the next slot otherwise; a halted clock shows nothing, and starts again at
// a full ring, or when the clip has ended with pictures left.
TEST_F(Tick, EachStateAndItsNextState)
{
    ASSERT_FALSE(sound_open.load());  // the sound calls do nothing here
    const struct {
        const char *what;
        int set, view, sleep;
        bool ended;
        int next_view, next_sleep, shows;  // shows: slot shown, -1 none
    } cases[] = {
        {"showing, empty ring: halts", 10, 10, 0, false, 10, 1, -1},
        {"showing: shows the next slot", 12, 10, 0, false, 11, 0, 10},
        {"showing the last slot: wraps", 0, 255, 0, false, 0, 0, 255},
        {"showing, full ring", 9, 10, 0, false, 11, 0, 10},
        {"halted, ring not full: stays", 8, 10, 1, false, 10, 1, -1},
        {"halted, full ring: starts, shows nothing yet", 9, 10, 1, false, 10, 0, -1},
        {"halted, full ring with view 0", 255, 0, 1, false, 0, 0, -1},
        {"halted, clip ended, pictures left: starts", 12, 10, 1, true, 10, 0, -1},
        {"halted, clip ended, empty ring: stays", 10, 10, 1, true, 10, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(scr->pixels, 0xee, size_t(scr->pitch) * H);
        setframe.store(c.set);
        viewframe.store(c.view);
        viewsleep.store(c.sleep);
        pipeline_ended.store(c.ended);
        orva_count();
        EXPECT_EQ(viewframe.load(), c.next_view);
        EXPECT_EQ(viewsleep.load(), c.next_sleep);
        EXPECT_EQ(shown(), c.shows);
        EXPECT_EQ(setframe.load(), c.set);
    }
    pipeline_ended.store(false);
}

// From start-up to pictures: the first tick halts at the empty ring, the
// walker's 255 pictures fill it, the tick after ends the halt and the next
// ones show the slots in order.
TEST_F(Tick, HaltUntilTheRingIsFullThenShowInOrder)
{
    setframe.store(0);
    viewframe.store(0);
    viewsleep.store(0);
    orva_count();
    ASSERT_EQ(viewsleep.load(), 1);
    setframe.store(254);  // 254 ready: not yet
    orva_count();
    EXPECT_EQ(viewsleep.load(), 1);
    setframe.store(255);
    memset(scr->pixels, 0xee, size_t(scr->pitch) * H);
    orva_count();
    EXPECT_EQ(viewsleep.load(), 0);
    EXPECT_EQ(shown(), -1);
    for (int slot = 0; slot < 3; ++slot) {
        orva_count();
        EXPECT_EQ(shown(), slot);
        EXPECT_EQ(viewframe.load(), slot + 1);
    }
}

}  // namespace
