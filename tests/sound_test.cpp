// Sound output on a real SDL device (the disk driver writes what the device
// plays into a file) and direct calls of the callback for exact-byte cases:
// the queue is a ring, so the cases run across its wrap too.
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

// n queued bytes from the from-th on, none taken.
std::vector<unsigned char> queued_bytes(uint32_t from, uint32_t n)
{
    std::vector<unsigned char> out(n);
    out.resize(orva_soundPeek(from, out.data(), n));
    return out;
}

std::vector<unsigned char> slice(const std::vector<unsigned char> &v, size_t from, size_t n)
{
    return std::vector<unsigned char>(v.begin() + long(from), v.begin() + long(from + n));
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
        EXPECT_EQ(queued_bytes(c.limit, 4), extra);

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
        EXPECT_EQ(queued_bytes(expected - 8, 4), extra);
        EXPECT_EQ(queued_bytes(expected - 4, 4), extra);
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

// A take copies out the block it plays and nothing else: the rest of the
// queue stays where it lies in the ring (moving 12 s of sound down at every
// block would cost the device thread milliseconds).
TEST_F(SoundTest, TakeNeedsAWholeBlockAndLeavesTheRestInPlace)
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

        // Where the queue lies in the ring's memory, as one stretch.
        const uint32_t at = uint32_t(sound.head.load() % BD_SOUND_BUFFER);
        ASSERT_LE(at + c.queued, BD_SOUND_BUFFER);
        const std::vector<unsigned char> block = take(len);
        if (c.taken) {
            EXPECT_TRUE(std::equal(block.begin(), block.end(), stream.begin()));
            ASSERT_EQ(sound.dlen.load(), c.queued - uint32_t(len));
            EXPECT_EQ(queued_bytes(0, c.queued), slice(stream, size_t(len), c.queued - len));
            EXPECT_EQ(memcmp(sound.data + at + len, stream.data() + len, c.queued - len), 0)
                << "the rest of the queue was moved";
        } else {
            EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0; }));
            EXPECT_EQ(sound.dlen.load(), c.queued);
            EXPECT_EQ(queued_bytes(0, c.queued), stream);
        }
    }
}

// A clear never waits for the callback: the halt on the clock thread empties
// the queue at once while a take is copying its block (the test stands for
// that take by raising the flag a take raises). The ring's bytes that take
// may still read are not given to the walker until it ends: at the format
// whose limit nearly fills the ring, the walker appends what fits beside
// them and then waits, and the end of a take lets it go on.
TEST_F(SoundTest, ClearsDoNotWaitForATakeAndSpareWhatItReads)
{
    open_halted(192000, 8);
    const uint32_t limit = orva_soundLimit();
    ASSERT_EQ(limit, BD_SOUND_BUFFER - BD_PCM_BYTES - 2 * s_fmt.size);
    append_all(pattern_bytes(0, limit / 4));
    sound.taking.store(true);  // a take in the middle of its copy
    std::atomic<bool> halted{false};
    std::thread clock_thread([&] {
        orva_soundHalt();
        halted.store(true);
    });
    EXPECT_TRUE(wait_until([&] { return halted.load(); }, 30, 0.001)) << "the halt waited for the take";
    clock_thread.join();
    EXPECT_EQ(sound.dlen.load(), 0u);

    // After the halt the walker may queue up to its limit again, but the
    // ring has room for only part of that beside the bytes the take reads.
    const std::vector<unsigned char> after = pattern_bytes(5000000, 2 * BD_PCM_BYTES / 4);
    std::atomic<int> pieces{0};
    std::atomic<pid_t> tid{0};
    std::thread walker([&] {
        tid.store(thread_id());
        for (int i = 0; i < 2; i++) {
            orva_soundAppend(after.data() + size_t(i) * BD_PCM_BYTES, BD_PCM_BYTES);
            pieces.fetch_add(1);
        }
    });
    EXPECT_TRUE(wait_until([&] { return pieces.load() == 2 || (pieces.load() == 1 && thread_sleeps(tid.load())); },
                           30, 0.001));
    EXPECT_EQ(pieces.load(), 1) << "the walker wrote over what a take may be reading";
    EXPECT_EQ(queued_bytes(0, BD_PCM_BYTES), slice(after, 0, BD_PCM_BYTES));
    // The take ends (its block lost to the halt): the room is the walker's.
    sound.taking.store(false);
    take(int(s_fmt.size));
    EXPECT_TRUE(wait_until([&] { return pieces.load() == 2; }, 30, 0.001)) << "the walker still waits";
    walker.join();
    // What was taken is the first block after the halt, the rest follows it.
    EXPECT_EQ(sound.dlen.load(), 2 * BD_PCM_BYTES - s_fmt.size);
    EXPECT_EQ(queued_bytes(0, 2 * BD_PCM_BYTES), slice(after, s_fmt.size, 2 * BD_PCM_BYTES - s_fmt.size));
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

// A stream of several play items, as the walker appends it: pieces of equal
// length, stamped; each item's stamps start again from the same time.
struct StampedStream {
    uint32_t piece;           // bytes per append
    int pieces_per_item;
    uint64_t rate;            // bytes per second
    static constexpr int64_t START = 900000;  // 10 s

    int64_t piece_pts(uint64_t i) const
    {
        return START + int64_t((i % uint64_t(pieces_per_item)) * piece * 90000 / rate);
    }
    int piece_epoch(uint64_t i) const { return int(i / uint64_t(pieces_per_item)); }
    // The head's time stamp and item with byte `at` of the stream first.
    void head_at(uint64_t at, int64_t *pts, int *epoch) const
    {
        const uint64_t item_bytes = uint64_t(piece) * uint64_t(pieces_per_item);
        *epoch = int(at / item_bytes);
        *pts = START + int64_t((at % item_bytes) * 90000 / rate);
    }
    void append(const std::vector<unsigned char> &stream, uint64_t i) const
    {
        orva_soundAppend(stream.data() + i * piece, piece, piece_pts(i), piece_epoch(i));
    }
};

// Blocks taken from a queue of many seconds, through the ring's wrap three
// times: each block is the stream's next one to the byte and the head's time
// stamp and item are those of its first byte. The ring's length is no
// multiple of the block, so blocks are split by the wrap.
TEST_F(SoundTest, TakesAcrossTheWrapGiveTheStreamAndItsTimes)
{
    struct Case {
        int freq, channels;
        uint32_t piece;
    } cases[] = {
        {48000, 2, 60000},     // 0.3125 s pieces
        {192000, 8, 368640},  // 0.12 s pieces, limit near the ring's length
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz, " << c.channels << " channels");
        free(pcm[0x1100]);
        pcm[0x1100] = nullptr;
        open_halted(c.freq, c.channels);
        const uint32_t len = s_fmt.size;
        const StampedStream ss{c.piece, 10, uint64_t(c.freq) * uint64_t(c.channels) * 2};
        const uint64_t pieces = 3 * uint64_t(BD_SOUND_BUFFER) / c.piece + 3;
        const std::vector<unsigned char> stream = pattern_bytes(0, uint32_t(pieces * c.piece / 4));
        uint64_t appended = 0, taken = 0;
        for (uint64_t i = 0; i < pieces; i++) {
            // Kept at its limit, as a walker ahead of the device keeps it.
            while (sound.dlen.load() > orva_soundLimit()) {
                int64_t pts = -2, want_pts = -3;
                int epoch = -1, want_epoch = -2;
                orva_soundHead(&pts, &epoch);
                ss.head_at(taken, &want_pts, &want_epoch);
                ASSERT_EQ(pts, want_pts) << "at byte " << taken;
                ASSERT_EQ(epoch, want_epoch) << "at byte " << taken;
                const std::vector<unsigned char> block = take(int(len));
                ASSERT_EQ(memcmp(block.data(), stream.data() + taken, len), 0) << "at byte " << taken;
                taken += len;
            }
            ss.append(stream, i);
            appended += c.piece;
            ASSERT_EQ(sound.dlen.load(), uint32_t(appended - taken));
        }
        EXPECT_GT(taken, 2 * uint64_t(BD_SOUND_BUFFER));
        // The rest, to the last whole block; then a short queue plays silence.
        while (appended - taken >= len) {
            ASSERT_EQ(take(int(len)), slice(stream, taken, len)) << "at byte " << taken;
            taken += len;
        }
        EXPECT_EQ(take(int(len)), std::vector<unsigned char>(len, 0));
        EXPECT_EQ(queued_bytes(0, len), slice(stream, taken, appended - taken));
        SDL_CloseAudio();
    }
}

// One walker and one taker on their own threads, neither waiting for the
// other but for room: four ring lengths of stamped sound come out of the
// taker whole, in order, each block with the time stamp and item of its
// first byte, whatever the moments the two threads meet.
TEST_F(SoundTest, WalkerAndTakerThreadsAcrossTheWrap)
{
    open_halted(48000, 2);
    const uint32_t len = s_fmt.size;
    const StampedStream ss{60000, 25, 48000 * 4};
    const uint64_t pieces = 4 * uint64_t(BD_SOUND_BUFFER) / ss.piece;
    const std::vector<unsigned char> stream = pattern_bytes(0, uint32_t(pieces * ss.piece / 4));
    std::atomic<bool> appended{false};
    std::thread walker([&] {
        for (uint64_t i = 0; i < pieces; i++)
            ss.append(stream, i);
        appended.store(true);
    });
    uint64_t taken = 0, silent = 0;
    std::string fault;
    std::thread device([&] {
        std::vector<unsigned char> block(len);
        for (;;) {
            const bool last = appended.load();
            int64_t pts = -2, want_pts = -3;
            int epoch = -1, want_epoch = -2;
            orva_soundHead(&pts, &epoch);
            mixaudio(nullptr, block.data(), int(len));
            uint32_t first;
            memcpy(&first, block.data(), 4);
            if (first == 0) {
                if (fault.empty() && !std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0; }))
                    fault = "a block partly silent at byte " + std::to_string(taken);
                silent++;
                if (last)
                    return;
                std::this_thread::yield();
                continue;
            }
            // After a fault the taker only drains, so that the walker ends.
            ss.head_at(taken, &want_pts, &want_epoch);
            if (!fault.empty())
                ;
            else if (taken + len > stream.size() || memcmp(block.data(), stream.data() + taken, len) != 0)
                fault = "other bytes at byte " + std::to_string(taken);
            else if (pts != want_pts || epoch != want_epoch)
                fault = "head " + std::to_string(pts) + " of item " + std::to_string(epoch) + " at byte " +
                        std::to_string(taken) + ", not " + std::to_string(want_pts) + " of " +
                        std::to_string(want_epoch);
            taken += len;
        }
    });
    walker.join();
    device.join();
    EXPECT_EQ(fault, "");
    EXPECT_EQ(taken, stream.size() / len * len) << silent << " silent blocks";
    EXPECT_EQ(sound.dlen.load(), uint32_t(stream.size() - taken));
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
