// Title time: where a play item's window lies on the clock of the whole title.
// Item times are 45 kHz counts that wrap at 2^32 (the 90 kHz stamps' 2^33):
// a window is the forward distance from the in to the out time on that
// circle, and an out time up to half the circle before the in time is a
// damaged item with an empty window.
#include <algorithm>

#include "velorum.h"

uint32_t orva_itemWindow(const BD_PlayList &pl, size_t i)
{
    const uint32_t w = pl.outtime[i] - pl.intime[i];
    return w < (uint32_t(1) << 31) ? w : 0;
}

namespace {

uint64_t window(const BD_PlayList &pl, size_t i)
{
    return orva_itemWindow(pl, i);
}

size_t items(const BD_PlayList &pl)
{
    return std::min({static_cast<size_t>(pl.playlength), pl.intime.size(), pl.outtime.size()});
}

}  // namespace

uint64_t orva_titleTime(const BD_PlayList &pl, int item, uint32_t pos)
{
    uint64_t t = 0;
    const size_t n = std::min(items(pl), static_cast<size_t>(std::max(item, 0)));
    for (size_t i = 0; i < n; i++)
        t += window(pl, i);
    if (static_cast<size_t>(std::max(item, 0)) < items(pl)) {
        // Before the in time (on the half circle behind it) holds at the in time.
        const uint32_t ahead = pos - pl.intime[size_t(item)];
        if (ahead < (uint32_t(1) << 31))
            t += std::min<uint64_t>(ahead, window(pl, size_t(item)));
    }
    return t;
}

bool orva_titlePlace(const BD_PlayList &pl, uint64_t t, int *item, uint32_t *pos)
{
    for (size_t i = 0; i < items(pl); i++) {
        const uint64_t w = window(pl, i);
        if (t < w) {
            *item = static_cast<int>(i);
            *pos = pl.intime[i] + static_cast<uint32_t>(t);
            return true;
        }
        t -= w;
    }
    return false;
}

uint64_t orva_titleLength(const BD_PlayList &pl)
{
    uint64_t t = 0;
    for (size_t i = 0; i < items(pl); i++)
        t += window(pl, i);
    return t;
}
