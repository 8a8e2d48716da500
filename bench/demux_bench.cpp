// Demultiplexing throughput over one clip file (its path is the argument after
// the benchmark flags):
//   kinoro/memory     m2tsSet192Data over the whole file held in memory
//   memcpy/memory     memcpy of the same bytes, unit after unit, into one
//                     reassembly buffer's worth of memory (M2TS_BUFFER_SIZE)
//                     that is written over and over, as the demultiplexer's
//                     buffers are: the speed of touching the bytes once
//   ffmpeg/memory     FFmpeg's mpegts demuxer, av_read_frame until the end,
//                     reading the same bytes from memory
//   kinoro/file       the pipeline's reading (m2tsReadUnitAhead unit after
//                     unit) and m2tsSet192Data over each unit, on one thread
//   plain/file        read(2) of the file in 1 MiB pieces
// Each reports bytes_per_second; scripts/bench.sh turns them into ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "m2ts.h"

namespace {

std::string clip_path;
std::vector<unsigned char> clip;  // the whole file
// The title's PIDs: video, audio, subtitle, none.
const int pids[4] = {0x1011, 0x1100, 0x1200, 0xffff};

// Feeds the packets of one unit as the walker does: a -5 is fetched and the
// packet fed again; every completed payload is fetched. Returns the bytes of
// the payloads completed, so nothing is optimised away.
int64_t demux_unit(const unsigned char *unit)
{
    int64_t got = 0;
    for (int i = 0; i < M2TS_UNIT_SIZE; i += M2TS_PACKET_SIZE) {
        int pid = 0;
        int32_t length = 0;
        const int r = m2tsSet192Data(unit + i, &pid, &length, pids);
        if (r == M2TS_ENDED)
            i -= M2TS_PACKET_SIZE;
        if (r == M2TS_ENDED || r == M2TS_COMPLETE) {
            int32_t len = 0;
            benchmark::DoNotOptimize(get_m2tsStreamData(pid, &len));
            got += len;
        }
    }
    return got;
}

void kinoro_memory(benchmark::State &state)
{
    const size_t units = clip.size() / M2TS_UNIT_SIZE;
    for (auto _ : state) {
        m2tsReset();
        int64_t got = 0;
        for (size_t u = 0; u < units; u++)
            got += demux_unit(clip.data() + u * M2TS_UNIT_SIZE);
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(units) * M2TS_UNIT_SIZE);
}

void memcpy_memory(benchmark::State &state)
{
    const size_t units = clip.size() / M2TS_UNIT_SIZE;
    std::vector<unsigned char> to(M2TS_BUFFER_SIZE);
    const size_t slots = to.size() / M2TS_UNIT_SIZE;
    for (auto _ : state) {
        for (size_t u = 0; u < units; u++)
            memcpy(to.data() + u % slots * M2TS_UNIT_SIZE, clip.data() + u * M2TS_UNIT_SIZE, M2TS_UNIT_SIZE);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(units) * M2TS_UNIT_SIZE);
}

struct MemoryInput {
    const unsigned char *data;
    size_t size, at;
};

int memory_read(void *opaque, uint8_t *buf, int n)
{
    auto *in = static_cast<MemoryInput *>(opaque);
    const size_t left = in->size - in->at;
    if (left == 0)
        return AVERROR_EOF;
    const size_t k = std::min(left, size_t(n));
    memcpy(buf, in->data + in->at, k);
    in->at += k;
    return int(k);
}

int64_t memory_seek(void *opaque, int64_t offset, int whence)
{
    auto *in = static_cast<MemoryInput *>(opaque);
    if (whence == AVSEEK_SIZE)
        return int64_t(in->size);
    int64_t to = (whence & 3) == SEEK_CUR ? int64_t(in->at) + offset
                 : (whence & 3) == SEEK_END ? int64_t(in->size) + offset
                                            : offset;
    if (to < 0 || to > int64_t(in->size))
        return -1;
    in->at = size_t(to);
    return to;
}

void ffmpeg_memory(benchmark::State &state)
{
    const AVInputFormat *mpegts = av_find_input_format("mpegts");
    for (auto _ : state) {
        MemoryInput in{clip.data(), clip.size(), 0};
        const int io_size = 1 << 16;
        auto *io_buf = static_cast<unsigned char *>(av_malloc(io_size));
        AVIOContext *io = avio_alloc_context(io_buf, io_size, 0, &in, memory_read, nullptr, memory_seek);
        AVFormatContext *fmt = avformat_alloc_context();
        fmt->pb = io;
        if (avformat_open_input(&fmt, nullptr, mpegts, nullptr) < 0) {
            state.SkipWithError("FFmpeg cannot open the clip");
            return;
        }
        AVPacket *pkt = av_packet_alloc();
        int64_t got = 0;
        while (av_read_frame(fmt, pkt) >= 0) {
            got += pkt->size;
            av_packet_unref(pkt);
        }
        benchmark::DoNotOptimize(got);
        av_packet_free(&pkt);
        avformat_close_input(&fmt);
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(clip.size()));
}

// The unit reader of the decode pipeline: read-ahead over the stream, one
// unit handed over at a time.
void kinoro_file(benchmark::State &state)
{
    auto ahead = std::make_unique<m2tsReadAhead>();
    int64_t bytes = 0;
    for (auto _ : state) {
        FILE *fp = fopen(clip_path.c_str(), "rb");
        if (!fp) {
            state.SkipWithError("cannot open the clip");
            return;
        }
        m2tsReset();
        m2tsReadAheadReset(ahead.get());
        unsigned char unit[M2TS_UNIT_SIZE];
        int64_t got = 0;
        for (int32_t b = 0; m2tsReadUnitAhead(ahead.get(), fp, b, unit) == 0; b++) {
            got += demux_unit(unit);
            bytes += M2TS_UNIT_SIZE;
        }
        benchmark::DoNotOptimize(got);
        fclose(fp);
    }
    state.SetBytesProcessed(bytes);
}

void plain_file(benchmark::State &state)
{
    std::vector<unsigned char> buf(1 << 20);
    int64_t bytes = 0;
    for (auto _ : state) {
        int fd = open(clip_path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open the clip");
            return;
        }
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            bytes += n;
        close(fd);
    }
    state.SetBytesProcessed(bytes);
}

bool load(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const off_t size = lseek(fd, 0, SEEK_END);
    clip.resize(size_t(size > 0 ? size : 0));
    size_t at = 0;
    while (at < clip.size()) {
        ssize_t n = pread(fd, clip.data() + at, clip.size() - at, off_t(at));
        if (n <= 0)
            break;
        at += size_t(n);
    }
    close(fd);
    clip.resize(at - at % M2TS_UNIT_SIZE);
    return !clip.empty();
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 2 || !load(argv[1])) {
        fprintf(stderr, "usage: %s [benchmark flags] <clip of whole aligned units>\n", argv[0]);
        return 2;
    }
    clip_path = argv[1];
    av_log_set_level(AV_LOG_QUIET);
    m2tsInitialize();
    benchmark::RegisterBenchmark("demux/kinoro/memory", kinoro_memory)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("demux/memcpy/memory", memcpy_memory)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("demux/ffmpeg/memory", ffmpeg_memory)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("demux/kinoro/file", kinoro_file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("demux/plain/file", plain_file)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
