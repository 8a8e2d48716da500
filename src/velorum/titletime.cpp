// Title time: where a play item's window lies on the clock of the whole title.
// A play item whose out time is not after its in time has an empty window.
#include <algorithm>

#include "velorum.h"

namespace {

uint64_t window(const BD_PlayList &pl, size_t i)
{
    return pl.outtime[i] > pl.intime[i] ? pl.outtime[i] - pl.intime[i] : 0;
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
    if (static_cast<size_t>(std::max(item, 0)) < items(pl) && pos > pl.intime[size_t(item)])
        t += std::min<uint64_t>(pos - pl.intime[size_t(item)], window(pl, size_t(item)));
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
