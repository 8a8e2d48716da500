// Sound output on a real SDL device (the disk driver writes what the device
// plays into a file) and direct calls of the callback for exact-byte cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "engine.h"
#include "testutil.h"

namespace {

// Word k of the test stream; never zero, so a block of silence (zero bytes)
// cannot be mistaken for stream data.
uint32_t pattern_word(uint32_t k)
{
    return 0xA5000000u | (k & 0xFFFFFFu);
}

std::vector<unsigned char> pattern_bytes(uint32_t first_word, uint32_t words)
{
    std::vector<unsigned char> out(size_t(words) * 4);
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t w = pattern_word(first_word + i);
        memcpy(out.data() + size_t(i) * 4, &w, 4);
    }
    return out;
}

// The calling thread's id, as /proc names it.
pid_t thread_id()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether thread tid of this process is asleep in a wait ('S' in
// /proc/self/task/<tid>/stat), which is where a thread that has reached a
// blocking wait is found, rather than running or ready to run.
bool thread_sleeps(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// Appends bytes in pieces of at most one decoder block.
void append_all(const std::vector<unsigned char> &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        const uint32_t piece = uint32_t(std::min<size_t>(BD_PCM_BYTES, bytes.size() - off));
        orva_soundAppend(bytes.data() + off, piece);
        off += piece;
    }
}

class SoundTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string disk_file;
    AVCodecContext *ctx = nullptr;
    AVCodecContext *contexts[BD_PID_COUNT] = {};
    short *pcm[BD_PID_COUNT] = {};
    BD_MovieData mdata;

    void SetUp() override
    {
        disk_file = dir.path + "/played.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", disk_file.c_str(), 1);
        // One device block per millisecond: quick, but not a busy loop.
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ctx = avcodec_alloc_context3(nullptr);
        ASSERT_NE(ctx, nullptr);
        mdata.pCodecCtx = contexts;
        mdata.pPCM = pcm;
        mdata.pids[1] = 0x1100;
        contexts[0x1100] = ctx;
    }

    void TearDown() override
    {
        SDL_CloseAudio();
        sound_open.store(false);
        SDL_Quit();
        free(pcm[0x1100]);
        avcodec_free_context(&ctx);
    }

    void open_device(int freq, int channels)
    {
        ctx->sample_rate = freq;
        av_channel_layout_default(&ctx->ch_layout, channels);
        ASSERT_EQ(orva_soundOpen(&mdata), 0) << SDL_GetError();
    }

    // The device paused and the buffer empty: the test drives the callback.
    void open_halted(int freq, int channels)
    {
        open_device(freq, channels);
        orva_soundHalt();
        ASSERT_EQ(sound.dlen.load(), 0u);
    }

    std::vector<unsigned char> take(int len)
    {
        std::vector<unsigned char> block(size_t(len), 0x55);
        mixaudio(nullptr, block.data(), len);
        return block;
    }
};

// The walker appends while the queue is at most its limit and waits once it
// is over it, until a take brings it back. The limit, per format: 1024 device
// blocks, or 12 s of sound when that is more (a full picture ring lasts
// 10.6 s, and must fill while the device is paused), but never so much that
// one more append and a take's overread leave the buffer.
TEST_F(SoundTest, EachFormatAppendsUpToItsLimitAndOneAppendMoreWaits)
{
    struct Case {
        int freq, channels;
        uint32_t size, limit;
    } cases[] = {
        {32000, 2, 2048, 2048 * 1024},
        {48000, 2, 2048, 48000 * 4 * 12},
        {48000, 6, 6144, 48000 * 12 * 12},
        {192000, 8, 8192, BD_SOUND_BUFFER - BD_PCM_BYTES - 2 * 8192},
    };
    const std::vector<unsigned char> extra = {1, 2, 3, 4};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz, " << c.channels << " channels");
        free(pcm[0x1100]);
        pcm[0x1100] = nullptr;
        open_halted(c.freq, c.channels);
        EXPECT_EQ(s_fmt.size, c.size);
        EXPECT_EQ(s_fmt.format, AUDIO_S16LSB);
        EXPECT_EQ(s_fmt.silence, 0);
        EXPECT_TRUE(sound_open.load());
        ASSERT_NE(pcm[0x1100], nullptr);
        EXPECT_TRUE(std::all_of(pcm[0x1100], pcm[0x1100] + BD_PCM_BYTES / 2,
                                [](short s) { return s == 0; }));

        append_all(pattern_bytes(0, c.limit / 4));
        ASSERT_EQ(sound.dlen.load(), c.limit);
        // At exactly the limit the append goes through.
        orva_soundAppend(extra.data(), 4);
        ASSERT_EQ(sound.dlen.load(), c.limit + 4);
        EXPECT_EQ(memcmp(sound.data + c.limit, extra.data(), 4), 0);

        // Over it, the next append waits until a take brings the count down:
        // the appending thread is found asleep with nothing appended.
        std::atomic<bool> done{false};
        std::atomic<pid_t> tid{0};
        std::thread appender([&] {
            tid.store(thread_id());
            orva_soundAppend(extra.data(), 4);
            done.store(true);
        });
        EXPECT_TRUE(wait_until([&] { return done.load() || (tid.load() && thread_sleeps(tid.load())); }, 30, 0.001))
            << "the append neither waits nor ends";
        EXPECT_FALSE(done.load()) << "appended over the limit";
        EXPECT_EQ(sound.dlen.load(), c.limit + 4);
        take(int(c.size));
        EXPECT_TRUE(wait_until([&] { return done.load(); }, 30, 0.001)) << "the append still waits after a take";
        appender.join();
        ASSERT_TRUE(done.load());
        const uint32_t expected = c.limit + 8 - c.size;
        ASSERT_EQ(sound.dlen.load(), expected);
        EXPECT_EQ(memcmp(sound.data + expected - 8, extra.data(), 4), 0);
        EXPECT_EQ(memcmp(sound.data + expected - 4, extra.data(), 4), 0);
        SDL_CloseAudio();
    }
}

TEST_F(SoundTest, OpenRefusesAStreamWithoutAFormat)
{
    ctx->sample_rate = 0;
    av_channel_layout_default(&ctx->ch_layout, 2);
    EXPECT_EQ(orva_soundOpen(&mdata), -1);
    ctx->sample_rate = 48000;
    av_channel_layout_uninit(&ctx->ch_layout);
    EXPECT_EQ(orva_soundOpen(&mdata), -1);
    contexts[0x1100] = nullptr;
    EXPECT_EQ(orva_soundOpen(&mdata), -1);
    contexts[0x1100] = ctx;
    EXPECT_FALSE(sound_open.load());
}

TEST_F(SoundTest, TakeNeedsAWholeBlockAndMovesTheRestDown)
{
    open_halted(48000, 2);
    const int len = int(s_fmt.size);
    struct Case {
        uint32_t queued;     // bytes appended
        bool taken;
    } cases[] = {
        {uint32_t(len), true},
        {uint32_t(len) - 1, false},
        {3 * uint32_t(len) + 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "queued " << c.queued);
        orva_soundHalt();
        // A whole number of words, cut to the exact count.
        std::vector<unsigned char> stream = pattern_bytes(1, (c.queued + 3) / 4);
        stream.resize(c.queued);
        append_all(stream);
        ASSERT_EQ(sound.dlen.load(), c.queued);

        const std::vector<unsigned char> block = take(len);
        if (c.taken) {
            EXPECT_TRUE(std::equal(block.begin(), block.end(), stream.begin()));
            ASSERT_EQ(sound.dlen.load(), c.queued - uint32_t(len));
            EXPECT_EQ(memcmp(sound.data, stream.data() + len, c.queued - len), 0);
        } else {
            EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0; }));
            EXPECT_EQ(sound.dlen.load(), c.queued);
            EXPECT_EQ(memcmp(sound.data, stream.data(), c.queued), 0);
        }
    }
}

// While an append holds the buffer for its copy, the halt on the clock
// thread sleeps (it uses next to no processor time) and empties the buffer
// once the copy is done.
TEST_F(SoundTest, HaltSleepsWhileAnAppendHoldsTheBuffer)
{
    open_halted(48000, 2);
    append_all(pattern_bytes(0, 1000));
    sound.datalock.store(1);  // an append in the middle of its copy
    std::atomic<bool> done{false};
    std::atomic<pid_t> tid{0};
    std::atomic<double> cpu{-1.0}, wall{-1.0};
    std::thread clock_thread([&] {
        tid.store(thread_id());
        timespec a{}, b{};
        const auto from = std::chrono::steady_clock::now();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        orva_soundHalt();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        cpu.store(double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9);
        wall.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
        done.store(true);
    });
    // Asleep in its wait, then held there for 0.3 s.
    EXPECT_TRUE(wait_until([&] { return done.load() || (tid.load() && thread_sleeps(tid.load())); }, 30, 0.001))
        << "the halt neither sleeps nor ends";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load()) << "cleared the buffer under an append";
    EXPECT_EQ(sound.dlen.load(), 4000u);
    sound.datalock.store(0);
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 30, 0.001)) << "the halt still waits after the copy";
    clock_thread.join();
    EXPECT_EQ(sound.dlen.load(), 0u);
    // A loaded machine makes the wait longer than 0.3 s: the bound is per
    // second of it (a spinning wait uses all the processor time it is given).
    EXPECT_LT(cpu.load(), 0.05 * wall.load() / 0.3)
        << "processor seconds the halt used in " << wall.load() << " s of waiting";
}

// The callback waits only briefly for the buffer: while an append holds it,
// the block plays as silence at once, before the append lets go, and the
// queue is kept for the next one.
TEST_F(SoundTest, CallbackHeldOffByAnAppendPlaysSilenceAndKeepsTheQueue)
{
    open_halted(48000, 2);
    const int len = int(s_fmt.size);
    const std::vector<unsigned char> stream = pattern_bytes(1, uint32_t(len) / 4);
    append_all(stream);
    sound.datalock.store(1);
    std::atomic<bool> done{false};
    std::vector<unsigned char> silent;
    std::thread device([&] {
        silent = take(len);
        done.store(true);
    });
    // The append holds the buffer all along: a callback that waited for it
    // would never return.
    const bool returned = wait_until([&] { return done.load(); }, 30, 0.001);
    sound.datalock.store(0);
    device.join();
    EXPECT_TRUE(returned) << "the callback waited for the append to let go";
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(sound.dlen.load(), uint32_t(len));
    EXPECT_EQ(take(len), stream);
}

TEST_F(SoundTest, HaltDiscardsWhatWasQueued)
{
    open_halted(48000, 2);
    append_all(pattern_bytes(0, 500000));  // 2,000,000 bytes
    ASSERT_EQ(sound.dlen.load(), 2000000u);
    orva_soundHalt();
    EXPECT_EQ(sound.dlen.load(), 0u);

    // Sound after the halt begins with what came after it.
    const std::vector<unsigned char> after = pattern_bytes(7000000, uint32_t(s_fmt.size) / 4);
    append_all(after);
    EXPECT_EQ(take(int(s_fmt.size)), after);
}

// Two threads take while one appends: put back in order by their first words,
// the taken blocks are exactly the appended stream, nothing lost or repeated.
TEST_F(SoundTest, TakesRacingAnAppendKeepTheStreamInOrder)
{
    open_halted(48000, 2);
    const int len = int(s_fmt.size);
    const uint32_t words = 3000000;  // 12 MB, more than the buffer holds
    const std::vector<unsigned char> stream = pattern_bytes(0, words);

    std::atomic<bool> appended{false};
    std::thread appender([&] {
        std::mt19937 rng(7);
        size_t off = 0;
        while (off < stream.size()) {
            const uint32_t piece = uint32_t(std::min<size_t>(4 * (1 + rng() % (BD_PCM_BYTES / 4)),
                                                             stream.size() - off));
            orva_soundAppend(stream.data() + off, piece);
            off += piece;
        }
        appended.store(true);
    });
    std::vector<std::vector<unsigned char>> taken[2];
    auto taker = [&](int t) {
        for (;;) {
            const bool last = appended.load() && sound.dlen.load() < uint32_t(len);
            std::vector<unsigned char> block(static_cast<size_t>(len));
            mixaudio(nullptr, block.data(), len);
            uint32_t first;
            memcpy(&first, block.data(), 4);
            if (first != 0)
                taken[t].push_back(std::move(block));
            if (last)
                return;
        }
    };
    std::thread t0(taker, 0), t1(taker, 1);
    appender.join();
    t0.join();
    t1.join();

    std::map<uint32_t, const std::vector<unsigned char> *> by_start;
    for (auto &list : taken)
        for (auto &block : list) {
            uint32_t first;
            memcpy(&first, block.data(), 4);
            ASSERT_TRUE(by_start.emplace(first & 0xFFFFFFu, &block).second) << "block taken twice";
        }
    const size_t blocks = stream.size() / size_t(len);
    ASSERT_EQ(by_start.size(), blocks);
    size_t off = 0;
    for (auto &[start, block] : by_start) {
        ASSERT_EQ(size_t(start) * 4, off);
        ASSERT_EQ(memcmp(block->data(), stream.data() + off, size_t(len)), 0) << "at byte " << off;
        off += size_t(len);
    }
    EXPECT_EQ(sound.dlen.load(), uint32_t(stream.size() - off));
}

// The device's own callback plays the stream while the walker appends: the
// file the disk driver wrote holds the stream in order between silences.
TEST_F(SoundTest, DevicePlaysTheAppendedStream)
{
    open_halted(48000, 2);
    const std::vector<unsigned char> stream = pattern_bytes(0, 400000);  // 1.6 MB
    orva_soundResume();
    std::thread appender([&] {
        size_t off = 0;
        while (off < stream.size()) {
            const uint32_t piece = uint32_t(std::min<size_t>(60000, stream.size() - off));
            orva_soundAppend(stream.data() + off, piece);
            off += piece;
        }
    });
    appender.join();
    ASSERT_TRUE(wait_until([&] { return sound.dlen.load() < s_fmt.size; }, 60, 0.005)) << "the device stopped playing";
    SDL_CloseAudio();

    const std::vector<uint8_t> played = read_file(disk_file);
    std::vector<unsigned char> heard;
    for (size_t i = 0; i + 4 <= played.size(); i += 4) {
        uint32_t w;
        memcpy(&w, played.data() + i, 4);
        if (w != 0)
            heard.insert(heard.end(), played.begin() + long(i), played.begin() + long(i) + 4);
    }
    const size_t whole = stream.size() / s_fmt.size * s_fmt.size;
    ASSERT_EQ(heard.size(), whole);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), stream.begin()));
}

}  // namespace

// The queue keeps each stretch of sound on its own time line: the head's
// time stamp and play item follow the sound that is played, across a join
// whose stamps go back or forward and across appends without a stamp.
TEST_F(SoundTest, SegmentsGiveTheHeadsTimeAndItem)
{
    open_halted(48000, 2);
    const uint32_t second = 48000 * 4;  // bytes of one second
    const std::vector<unsigned char> bytes = pattern_bytes(1, second / 4);
    const struct {
        int64_t pts;
        int epoch;
    } appends[] = {
        {900000, 0},  // item 0 at 10 s
        {-1, 0},      // follows on: 11 s
        {810000, 1},  // item 1 goes back to 9 s
        {900000, 1},  // and carries on at 10 s
        {2000000, 1}, // a jump in its stamps
    };
    for (const auto &a : appends)
        orva_soundAppend(bytes.data(), second, a.pts, a.epoch);
    const struct {
        uint32_t take;  // bytes played before the head is read
        int64_t pts;
        int epoch;
    } heads[] = {
        {0, 900000, 0},
        {second / 2, 945000, 0},
        {second, 1035000, 0},  // inside the stretch without a stamp
        {second / 2, 810000, 1},
        {second + second / 4, 922500, 1},
        {second * 3 / 4, 2000000, 1},
    };
    for (const auto &h : heads) {
        SCOPED_TRACE(testing::Message() << "after " << h.take << " more bytes");
        orva_soundTaken(h.take);
        int64_t pts = -2;
        int epoch = -1;
        orva_soundHead(&pts, &epoch);
        EXPECT_EQ(pts, h.pts);
        EXPECT_EQ(epoch, h.epoch);
    }
    // Emptied, the queue has no time until the next append.
    orva_soundHalt();
    int64_t pts = -2;
    int epoch = -1;
    orva_soundHead(&pts, &epoch);
    EXPECT_EQ(pts, -1);
    orva_soundAppend(bytes.data(), 4, 450000, 2);
    orva_soundHead(&pts, &epoch);
    EXPECT_EQ(pts, 450000);
    EXPECT_EQ(epoch, 2);
}
