// Where playback stands: the state, and the picture on screen placed on the
// playlist's clock and on the title's.
//
// With the title time line (the policy's) the clock records the picture's
// time on that line, held inside its item's window. Otherwise: the clock records the time stamp of the
// picture it shows (90 kHz, on the clip's clock). The seek measures a play
// item's times from the PTS that stands for the item's in time (orva_clipFirstPts); the same origin turns a
// shown time stamp back into playlist time, so a status after a seek reports
// the seek's own scale.
#include <algorithm>
#include <vector>

#include "engine.h"

namespace {

// First PTS of each play item's clip, read on first use; -2 not read yet.
// Callers of orva_statusNow take turns, so no other thread touches it.
std::vector<int64_t> first_pts;

int64_t clip_origin(const BD_MovieData *mdata, int item)
{
    if (first_pts.size() != mdata->pl.intime.size())
        first_pts.assign(mdata->pl.intime.size(), -2);
    int64_t &pts = first_pts[size_t(item)];
    if (pts == -2)
        pts = orva_clipFirstPts(mdata, item);
    return pts;
}

}  // namespace

const char *orva_playStateName(BD_PlayState state)
{
    switch (state) {
    case BD_STATE_PAUSED: return "paused";
    case BD_STATE_SEEKING: return "seeking";
    case BD_STATE_ENDED: return "ended";
    case BD_STATE_STILL: return "still";
    default: return "playing";
    }
}

BD_Status orva_statusNow(const BD_MovieData *mdata)
{
    BD_Status st;
    st.state = orva_playState(mdata);
    st.dropped = frames_dropped.load(std::memory_order_relaxed);
    st.repeated = frames_repeated.load(std::memory_order_relaxed);
    // pts is released after item: the acquire load pairs them.
    const int64_t pts = shown_pts.load(std::memory_order_acquire);
    st.item = shown_item.load(std::memory_order_relaxed);
    if (pts < 0 || st.item < 0 || static_cast<size_t>(st.item) >= mdata->pl.intime.size())
        return st;
    // A picture of the playlist before this one has no place in it.
    const unsigned since = shown_serial.load(std::memory_order_acquire) -
                           playlist_serial.load(std::memory_order_acquire);
    if (mdata->playlist_opened && int(since) <= 0)
        return st;
    st.shown = true;
    const uint32_t in = mdata->pl.intime[size_t(st.item)];
    if (orva_policy(mdata->opt).title_time_line) {
        const size_t i = size_t(st.item);
        const int64_t window = i < mdata->pl.outtime.size() ? 2 * int64_t(orva_itemWindow(mdata->pl, i)) : 0;
        const int64_t ahead = std::clamp<int64_t>(orva_lineAhead(orva_timeLine(mdata, st.item), pts), 0, window);
        st.time = in + static_cast<uint32_t>(ahead / 2);
        st.title_time = orva_titleTime(mdata->pl, st.item, in) + uint64_t(ahead / 2);
        return st;
    }
    const int64_t origin = clip_origin(mdata, st.item);
    // The distance along the 32-bit clock circle, as the seek measures it;
    // a picture before the origin counts as at the in time.
    int64_t ahead = origin < 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(pts) - static_cast<uint32_t>(origin));
    if (ahead < 0)
        ahead = 0;
    st.time = in + static_cast<uint32_t>(ahead / 2);
    st.title_time = orva_titleTime(mdata->pl, st.item, st.time);
    return st;
}
