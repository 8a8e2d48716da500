// Seeks to 200 random times over clips of several sizes: orva_seek against
// av_seek_frame of libavformat on the same files and the same targets.
// Arguments after the benchmark flags: disc roots, each holding
// BDMV/STREAM/00000.m2ts. Counters per benchmark: seek (seconds per seek)
// and units (6144-byte units read per seek; for FFmpeg the bytes its I/O
// layer read, in units).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "m2ts.h"
#include "velorum.h"

namespace {

constexpr int SEEKS = 200;

// Filled in by main and probe before any benchmark runs. Both benchmarks then read it through a
// pointer, so they seek to the same targets in the same order.
struct Clip {
    std::string root, path;
    int64_t first_pts = 0, span = 0;  // 90 kHz
    std::vector<int64_t> targets;     // 90 kHz, the clip's own clock
    double megabytes = 0;
};

// First PTS and length of the clip as libavformat sees them.
bool probe(Clip &c)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, c.path.c_str(), nullptr, nullptr) < 0)
        return false;
    // A clip without a start time or a positive duration is refused, since targets could not be
    // placed on its clock.
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->start_time != AV_NOPTS_VALUE &&
              fmt->duration > 0;
    if (ok) {
        // From AV_TIME_BASE microseconds to 90 kHz ticks: a start of 10 s is 10000000 and becomes
        // 900000.
        c.first_pts = av_rescale(fmt->start_time, 90000, AV_TIME_BASE);
        c.span = av_rescale(fmt->duration, 90000, AV_TIME_BASE);
    }
    avformat_close_input(&fmt);
    // The fixed seed gives a clip of the same start and length the same targets on every run, so
    // results can be compared between runs.
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<int64_t> pick(0, c.span - 90000);  // keep a second before the end
    for (int i = 0; i < SEEKS && ok; i++)
        c.targets.push_back(c.first_pts + pick(rng));
    return ok;
}

// Builds by hand a title of one play item that names clip 00000, so orva_seek can run without a
// parsed disc playlist.
void kinoro_seek(benchmark::State &state, const Clip *c)
{
    auto md = std::make_unique<BD_MovieData>();
    snprintf(md->disc_root, sizeof md->disc_root, "%s", c->root.c_str());
    md->pl.playlength = 1;
    // Play item times are in 45 kHz ticks, half the clip's 90 kHz clock; halving also brings a
    // 33-bit time stamp into 32 bits.
    md->pl.intime = {uint32_t(c->first_pts / 2)};
    // The item ends one second (45000 ticks) after the clip's measured end, so every target falls
    // inside it.
    md->pl.outtime = {uint32_t((c->first_pts + c->span) / 2 + 45000)};
    md->pl.clipname.assign(1, std::vector<BD_ClipName>(1));
    snprintf(md->pl.clipname[0][0].data(), md->pl.clipname[0][0].size(), "00000");
    uint64_t units = 0, seeks = 0;
    // One iteration is the whole list of 200 seeks, so the reported time is for all of them; the
    // seek counter gives the time of one.
    for (auto _ : state) {
        for (int64_t t : c->targets) {
            if (orva_seek(md.get(), uint32_t(t / 2)) != 0) {
                state.SkipWithError("orva_seek failed");
                return;
            }
            // Read after each seek and summed here, to be averaged over all seeks below.
            units += orva_seek_units_read;
            seeks++;
        }
    }
    // Takes the file out of md, leaving null there, and closes it if there was one.
    if (FILE *fp = md->fp.exchange(nullptr))
        fclose(fp);
    // The rate is seeks per second and kInvert turns it over: 400 seeks in 2 s are 200 per second,
    // shown as 0.005 s.
    state.counters["seek"] = benchmark::Counter(double(seeks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["units"] = double(units) / double(seeks);
    state.counters["MB"] = c->megabytes;
}

void ffmpeg_seek(benchmark::State &state, const Clip *c)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, c->path.c_str(), nullptr, nullptr) < 0) {
        state.SkipWithError("FFmpeg cannot open the clip");
        return;
    }
    int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        avformat_close_input(&fmt);
        state.SkipWithError("no video stream");
        return;
    }
    const AVRational tb = fmt->streams[video]->time_base;
    uint64_t bytes = 0, seeks = 0;
    for (auto _ : state) {
        for (int64_t t : c->targets) {
            // bytes_read is a running total for the I/O context, so one seek's share is the
            // difference around the call.
            const int64_t before = fmt->pb->bytes_read;
            // With a stream index given, av_seek_frame takes the time in that stream's own time
            // base.
            const int64_t ts = av_rescale_q(t, AVRational{1, 90000}, tb);
            if (av_seek_frame(fmt, video, ts, AVSEEK_FLAG_BACKWARD) < 0) {
                state.SkipWithError("av_seek_frame failed");
                break;
            }
            bytes += uint64_t(fmt->pb->bytes_read - before);
            seeks++;
        }
    }
    avformat_close_input(&fmt);
    // Without a finished seek there is nothing to average, and the division below would be by
    // zero.
    if (seeks == 0)
        return;
    state.counters["seek"] = benchmark::Counter(double(seeks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // 614400 bytes over 10 seeks are 100 units of 6144 bytes, so 10 per seek.
    state.counters["units"] = double(bytes) / M2TS_UNIT_SIZE / double(seeks);
    state.counters["MB"] = c->megabytes;
}

}  // namespace

int main(int argc, char **argv)
{
    // Removes the flags it knows from argv, so what remains after the program name is disc roots.
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s [benchmark flags] <disc root>...\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    m2tsInitialize();
    // Sized once and never grown, because the registered benchmarks keep pointers to its elements
    // until they run.
    static std::vector<Clip> clips(size_t(argc - 1));
    for (int i = 1; i < argc; i++) {
        Clip &c = clips[size_t(i - 1)];
        c.root = argv[i];
        c.path = c.root + "/BDMV/STREAM/00000.m2ts";
        struct stat st;
        if (stat(c.path.c_str(), &st) != 0 || !probe(c)) {
            fprintf(stderr, "%s: no clip with time stamps\n", c.path.c_str());
            return 1;
        }
        c.megabytes = double(st.st_size) / 1e6;
        // Rounded to the nearest megabyte for the benchmark's name: 1234.6 becomes 1235MB.
        const std::string size = std::to_string(int64_t(c.megabytes + 0.5)) + "MB";
        benchmark::RegisterBenchmark(("seek/kinoro/" + size).c_str(), kinoro_seek, &c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("seek/ffmpeg/" + size).c_str(), ffmpeg_seek, &c)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
