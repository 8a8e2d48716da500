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

// The windows of the items before item, laid end to end.
uint64_t offset_of(const BD_PlayList &pl, int item)
{
    uint64_t t = 0;
    const size_t n = std::min(items(pl), static_cast<size_t>(std::max(item, 0)));
    for (size_t i = 0; i < n; i++)
        t += window(pl, i);
    return t;
}

}  // namespace

uint64_t orva_titleTime(const BD_PlayList &pl, int item, uint32_t pos)
{
    uint64_t t = offset_of(pl, item);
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

namespace {

constexpr uint64_t circle = uint64_t(1) << 33;

// Ticks of stamp pts after item i's in time (negative before it), see orva_lineTime.
int64_t stamp_ahead(const BD_PlayList &pl, size_t i, int64_t pts)
{
    const uint64_t w = 2 * window(pl, i);
    const uint64_t ahead = (static_cast<uint64_t>(pts) - 2 * uint64_t(pl.intime[i])) & (circle - 1);
    return ahead < w + (circle - w) / 2 ? int64_t(ahead) : int64_t(ahead) - int64_t(circle);
}

}  // namespace

BD_TimeLine orva_timeLine(const BD_MovieData *mdata, int item)
{
    const BD_PlayList &pl = mdata->pl;
    BD_TimeLine line{&pl, item, orva_policy(mdata->opt).title_time_line, 0};
    if (line.title)
        line.in = BD_LINE_ORIGIN + int64_t(2 * offset_of(pl, item));
    else if (item >= 0 && static_cast<size_t>(item) < items(pl))
        line.in = 2 * int64_t(pl.intime[size_t(item)]);
    return line;
}

int64_t orva_lineTime(const BD_TimeLine &line, int64_t pts)
{
    if (pts < 0 || !line.title || line.item < 0 || static_cast<size_t>(line.item) >= items(*line.pl))
        return pts;
    return line.in + stamp_ahead(*line.pl, size_t(line.item), pts);
}

int64_t orva_lineStamp(const BD_TimeLine &line, int64_t t)
{
    if (t < 0 || !line.title || line.item < 0 || static_cast<size_t>(line.item) >= items(*line.pl))
        return t;
    return (2 * int64_t(line.pl->intime[size_t(line.item)]) + (t - line.in)) & int64_t(circle - 1);
}

int64_t orva_lineAhead(const BD_TimeLine &line, int64_t t)
{
    if (line.title || line.item < 0 || static_cast<size_t>(line.item) >= items(*line.pl))
        return t - line.in;
    return stamp_ahead(*line.pl, size_t(line.item), t);
}
