// The decode pipeline run in the test process on clips of null packets with no
// PID selected: only its hand-over, seeks and ending run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine.h"
#include "m2ts.h"
#include "testutil.h"
#include "ts_writer.h"

namespace {

// A stream over bytes in memory whose reads wait while the gate is shut, so
// that a test can hold the walker inside a seek.
struct GatedStream {
    std::vector<uint8_t> bytes;
    off64_t pos = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool shut = false;
    bool reader_waits = false;

    static ssize_t read(void *cookie, char *buf, size_t size)
    {
        auto *g = static_cast<GatedStream *>(cookie);
        std::unique_lock<std::mutex> held(g->lock);
        g->reader_waits = g->shut;
        g->changed.notify_all();
        g->changed.wait(held, [g] { return !g->shut; });
        g->reader_waits = false;
        const size_t left = g->pos < off64_t(g->bytes.size()) ? g->bytes.size() - size_t(g->pos) : 0;
        const size_t n = std::min(size, left);
        memcpy(buf, g->bytes.data() + g->pos, n);
        g->pos += off64_t(n);
        return ssize_t(n);
    }
    static int seek(void *cookie, off64_t *offset, int whence)
    {
        auto *g = static_cast<GatedStream *>(cookie);
        std::lock_guard<std::mutex> held(g->lock);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? g->pos : off64_t(g->bytes.size());
        if (base + *offset < 0)
            return -1;
        g->pos = *offset = base + *offset;
        return 0;
    }
    FILE *open()
    {
        cookie_io_functions_t io{};
        io.read = read;
        io.seek = seek;
        FILE *f = fopencookie(this, "r", io);
        if (f)
            setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }
    void set_shut(bool value)
    {
        std::lock_guard<std::mutex> held(lock);
        shut = value;
        changed.notify_all();
    }
    bool wait_reader(double seconds)
    {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::duration<double>(seconds), [this] { return reader_waits; });
    }
};

void post_seek(BD_MovieData *mdata, FILE *fp, long block)
{
    mdata->block.store(block, std::memory_order_relaxed);
    mdata->packet.store(0, std::memory_order_relaxed);
    if (FILE *old = mdata->fp.exchange(fp, std::memory_order_acq_rel))
        fclose(old);
    mdata->pb_status.store(BD_SEEKED, std::memory_order_release);
}

// A seek posted while the walker serves one that ends playback (its target
// is the clip's last unit) is never served: its stream is closed, not left
// open for nobody.
TEST(Pipeline, SeekLeftUnservedAtTheEndClosesItsStream)
{
    ASSERT_EQ(m2tsInitialize(), 0);
    TempDir dir;
    std::vector<uint8_t> clip;
    clip.resize(2 * M2TS_UNIT_SIZE);
    for (size_t at = 0; at < clip.size(); at += M2TS_PACKET_SIZE) {
        clip[at + 4] = 0x47;
        clip[at + 5] = 0x1f;
        clip[at + 6] = 0xff;
        clip[at + 7] = 0x10;
    }
    const std::string path = dir.path + "/clip.m2ts";
    write_file(path, clip);

    static BD_MovieData mdata;
    for (int &pid : mdata.pids)
        pid = BD_PID_NONE;
    mdata.pb_status.store(BD_PAUSED);
    FILE *first = fopen(path.c_str(), "rb");
    ASSERT_NE(first, nullptr);
    std::thread playback([&] { orva_pipeline(&mdata, first); });

    GatedStream gated;
    gated.bytes = clip;
    gated.set_shut(true);
    post_seek(&mdata, gated.open(), 1);
    // The walker now reads the target unit through the gated stream.
    ASSERT_TRUE(gated.wait_reader(60.0));
    const int fds = open_fds();
    post_seek(&mdata, fopen(path.c_str(), "rb"), 1);
    ASSERT_EQ(open_fds(), fds + 1);
    gated.set_shut(false);
    playback.join();

    EXPECT_EQ(mdata.fp.load(), nullptr);
    EXPECT_EQ(open_fds(), fds) << "the unserved seek's stream is still open";
}

}  // namespace
