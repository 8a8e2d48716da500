// The present layer's cost per picture: a 2160p 10-bit picture converted to
// its size in a 1200 x 675 window, plainly and tone mapped from PQ, and a
// queued two-line subtitle (composed for 1080 lines) composited over it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine.h"
#include "pgs_writer.h"

namespace {

constexpr int OUT_W = 1200, OUT_H = 675;

// A 3840 x 2160 yuv420p10 picture of smooth ramps, tagged HDR10 when pq;
// textured adds a fine pseudo-random pattern over them, so that neighbouring
// pixels look up far-apart entries of the tables as a film's picture does.
AVFrame *uhd_picture(bool pq, bool textured = false)
{
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P10;
    f->width = 3840;
    f->height = 2160;
    if (av_frame_get_buffer(f, 0) < 0)
        return nullptr;
    for (int p = 0; p < 3; p++) {
        const int w = p ? f->width / 2 : f->width, h = p ? f->height / 2 : f->height;
        for (int y = 0; y < h; y++) {
            auto *row = reinterpret_cast<uint16_t *>(f->data[p] + ptrdiff_t(y) * f->linesize[p]);
            for (int x = 0; x < w; x++) {
                const int ramp = p ? 512 + (x - w / 2) * 200 / w : 64 + (x + y) * 876 / (w + h);
                const uint32_t hash = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 22;  // 0..1023
                const int grain = textured ? int(hash % 193) - 96 : 0;
                row[x] = uint16_t(std::clamp(ramp + (p ? grain / 2 : grain), 64, 940));
            }
        }
    }
    f->colorspace = AVCOL_SPC_BT2020_NCL;
    f->color_primaries = AVCOL_PRI_BT2020;
    f->color_trc = pq ? AVCOL_TRC_SMPTE2084 : AVCOL_TRC_BT2020_10;
    return f;
}

void BM_ConvertUhdIntoWindow(benchmark::State &state)
{
    AVFrame *f = uhd_picture(false);
    SwsContext *ctx = sws_getContext(f->width, f->height, AVPixelFormat(f->format), OUT_W, OUT_H, AV_PIX_FMT_BGR24,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(size_t(OUT_W) * OUT_H * 3);
    uint8_t *dst[4] = {out.data()};
    const int stride[4] = {OUT_W * 3};
    for (auto _ : state) {
        sws_scale(ctx, f->data, f->linesize, 0, f->height, dst, stride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
    av_frame_free(&f);
}
BENCHMARK(BM_ConvertUhdIntoWindow)->Unit(benchmark::kMillisecond);

// Into four-byte pixels, as extended mode's window holds them. With several
// pictures in turn, into as many window pictures (more than the processor's
// caches hold), each is read from memory and written to it as a decoded
// picture is into a slot of the ring in playback.
void tone_map_uhd(benchmark::State &state, bool textured, int pictures = 1)
{
    std::vector<AVFrame *> f;
    std::vector<std::vector<uint8_t>> out;
    for (int k = 0; k < pictures; ++k) {
        f.push_back(uhd_picture(true, textured));
        out.emplace_back(size_t(OUT_W) * OUT_H * 4);
    }
    orva_toneMapEnable(true);
    size_t next = 0;
    for (auto _ : state) {
        if (!orva_toneMap(f[next], out[next].data(), OUT_W * 4, OUT_W, OUT_H, 4))
            state.SkipWithError("not converted");
        next = (next + 1) % f.size();
        benchmark::ClobberMemory();
    }
    for (AVFrame *p : f)
        av_frame_free(&p);
}

void BM_ToneMapUhdIntoWindow(benchmark::State &state)
{
    tone_map_uhd(state, false);
}
BENCHMARK(BM_ToneMapUhdIntoWindow)->Unit(benchmark::kMillisecond);

void BM_ToneMapTexturedUhdIntoWindow(benchmark::State &state)
{
    tone_map_uhd(state, true);
}
BENCHMARK(BM_ToneMapTexturedUhdIntoWindow)->Unit(benchmark::kMillisecond);

void BM_ToneMapTexturedUhdFromMemory(benchmark::State &state)
{
    tone_map_uhd(state, true, 8);
}
BENCHMARK(BM_ToneMapTexturedUhdFromMemory)->Unit(benchmark::kMillisecond);

void BM_ComposeQueuedSubtitle(benchmark::State &state)
{
    const int w = 1920, h = 1080, sub_w = 1920, sub_h = 140;
    if (orva_subInit(w, h) != 0) {
        state.SkipWithError("no memory for the overlay");
        return;
    }
    orva_subQueueEnable(true);
    const std::vector<PgsSegment> set = pgs_striped_set(w, h, sub_w, sub_h, uint16_t(h - sub_h - 40));
    for (const PgsSegment &s : set)
        orva_subSegment(s.data(), long(s.size()), 1000);
    SDL_Surface *surface = SDL_CreateRGBSurface(SDL_SWSURFACE, OUT_W, OUT_H, 24, 0, 0, 0, 0);
    const BD_PictureRect rect{0, 0, OUT_W, OUT_H};
    for (auto _ : state) {
        orva_subCompose(surface, rect, 2000, 0, 0);
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(surface);
    orva_subQueueEnable(false);
}
BENCHMARK(BM_ComposeQueuedSubtitle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
