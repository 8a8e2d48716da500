// The sound level: a volume from 0 to 130 % and a mute, applied to each
// block the device takes, with the gain above 100 % held down where a block's
// loudest sample would pass full scale, so that nothing is clipped.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "engine.h"
#include "present.h"

namespace {

// Written by the console thread (relaxed: each is a value of its own, read
// whole), read by the device's callback thread and the console.
std::atomic<int> volume{100};
std::atomic<bool> muted{false};

}  // namespace

void orva_setVolume(int percent)
{
    volume.store(std::clamp(percent, 0, BD_VOLUME_MAX), std::memory_order_relaxed);
}

int orva_volume()
{
    return volume.load(std::memory_order_relaxed);
}

void orva_setMuted(bool on)
{
    muted.store(on, std::memory_order_relaxed);
}

bool orva_muted()
{
    return muted.load(std::memory_order_relaxed);
}

void orva_applyVolume(int16_t *samples, size_t count)
{
    const int percent = muted.load(std::memory_order_relaxed) ? 0 : volume.load(std::memory_order_relaxed);
    if (percent == 100)
        return;
    int64_t gain = int64_t(percent) * 65536 / 100;  // 16.16 fixed point
    if (percent > 100) {
        int peak = 1;
        for (size_t k = 0; k < count; ++k)
            peak = std::max(peak, std::abs(int(samples[k])));
        gain = std::min<int64_t>(gain, int64_t(32767) * 65536 / peak);
    }
    for (size_t k = 0; k < count; ++k)
        samples[k] = int16_t(std::clamp<int64_t>((samples[k] * gain) >> 16, -32768, 32767));
}
