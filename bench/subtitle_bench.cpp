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
    // Stripes of opaque and half-transparent entries, like anti-aliased text.
    std::vector<uint8_t> bitmap(static_cast<size_t>(sub_w) * sub_h);
    for (size_t i = 0; i < bitmap.size(); i++)
        bitmap[i] = (i / 7) % 2 ? 1 : (i / 3) % 2 ? 2 : 0;
    const uint16_t top = h - sub_h - 40;
    std::vector<PgsSegment> set = {pgs_composition(w, h, 0, {{0, 0, 0, top}}), pgs_window(0, top, sub_w, sub_h),
                                   pgs_palette({{1, 235, 128, 128, 255}, {2, 16, 128, 128, 128}})};
    // The object's data is larger than one segment holds, as on discs.
    for (PgsSegment &piece : pgs_object_split(0, 0, sub_w, sub_h, pgs_rle_encode(bitmap, sub_w, sub_h), 60000))
        set.push_back(piece);
    set.push_back(pgs_end());
    for (const PgsSegment &s : set)
        orva_subSegment(s.data(), static_cast<long>(s.size()));
    if (sub.nullpict != 0) {
        state.SkipWithError("the subtitle is not shown");
        return;
    }

    std::vector<uint8_t> y(static_cast<size_t>(w) * h, 80), u(w * h / 4, 128), v(w * h / 4, 128);
    uint8_t *planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {w, w / 2, w / 2};
    for (auto _ : state) {
        orva_subDraw(planes, strides, w, h);
        benchmark::ClobberMemory();
    }
    state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlendTwoLineSubtitle)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
