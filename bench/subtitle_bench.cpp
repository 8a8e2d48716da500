// Cost of blending a shown subtitle into a 1080p picture: a full-width
// overlay two text lines high (1920 x 140), half of it opaque letters.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine.h"
#include "pgs_writer.h"

static void BM_BlendTwoLineSubtitle(benchmark::State &state)
{
    const int w = 1920, h = 1080, sub_w = 1920, sub_h = 140;
    if (orva_subInit(w, h) != 0) {
        state.SkipWithError("no memory for the overlay");
        return;
    }
    const uint16_t top = h - sub_h - 40;
    const std::vector<PgsSegment> set = pgs_striped_set(w, h, sub_w, sub_h, top);
    for (const PgsSegment &s : set)
        orva_subSegment(s.data(), static_cast<long>(s.size()));
    // Without a shown subtitle the loop would not time a blend, so the run stops here.
    if (sub.nullpict != 0) {
        state.SkipWithError("the subtitle is not shown");
        return;
    }

    // A flat dark grey 4:2:0 picture: each chroma plane is 960 x 540, a quarter of the luma's
    // size.
    std::vector<uint8_t> y(static_cast<size_t>(w) * h, 80), u(w * h / 4, 128), v(w * h / 4, 128);
    uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {w, w / 2, w / 2};
    // The planes are not refilled between iterations, so each blend starts from what the last one
    // left.
    for (auto _ : state) {
        orva_subDraw(planes, strides, w, h);
        benchmark::ClobberMemory();
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlendTwoLineSubtitle)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
