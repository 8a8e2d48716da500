// The play-item sequence of extended mode: each play item of the title plays
// from its in time to its out time, then the next one follows in playlist
// order, to the end of the title. The walker asks it where to go next and
// which decoded frames to present; the seek asks it which clip an item plays.
//
// Times of a play item. Its in and out times (45 kHz) doubled are time
// stamps on its clip's own 90 kHz clock, as on discs, where a clip may hold
// pictures and sound before the in time and after the out time. Only the
// pictures whose time stamp lies in [in, out) are presented, and of the sound
// only the samples in it: a sound frame the window cuts is cut with it, so
// each item's sound is as long as its pictures and lip sync holds over any
// number of items. (The default player's
// seek lays a time onto the clip from the clip's first time stamp instead;
// both agree for a clip that starts at its item's in time.)
//
// The end of an item: the walker has passed its out time by BD_PASS_MARGIN
// on each selected video and audio stream that the item's table lists
// (pictures are stored out of order, so the last ones before the out time
// may come after later ones), or the clip has ended.
//
// Joins. The connection condition of the next item tells how it joins the
// one before: 5 and 6 are seamless, so its clip begins at its in time with a
// random access point and continues the pictures and sound before it. There
// the decoders go on as they are: only the frame the parsers hold (past the
// out time) is handed on first. Other joins, and any join over a skipped
// item, drain the decoders, so nothing decoded is lost, and enter the next
// clip BD_PREROLL before its in time, so that decoding starts from the random
// access point before the in time; what lies before it is decoded but not
// shown.
//
// Frames carry the item they were decoded from in reordered_opaque (the
// walker sets it on every decoder context when it enters an item), so the
// frames a decoder still holds from the item before, which come out while
// the next item is fed, are judged by their own item's window.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "engine.h"

namespace {

// Half a second of the 90 kHz clock: longer than any reordering delay of
// the video codings and than the distance of sound from pictures in the
// multiplex of a clip.
constexpr int64_t BD_PASS_MARGIN = 45000;
// A little more than the longest distance of random access points on discs.
constexpr int64_t BD_PREROLL = 99000;

// The walker's state.
struct BD_Sequence {
    int item = 0;
    bool video_passed = false;
    bool audio_passed = false;
    // The time of the sound frame expected next (90 kHz), or -1.
    int64_t next_sound = -1;
    int64_t end_spn = -1;
    BD_TimeLine line;  // the item's
};
BD_Sequence seq;

// What the disc masks while the item plays: see orva_userOpMask.
std::atomic<uint64_t> user_op_mask{0};

size_t item_count(const BD_PlayList &pl)
{
    return std::min({static_cast<size_t>(pl.playlength), pl.intime.size(), pl.outtime.size(), pl.clipname.size(),
                     pl.c_condition.size()});
}

// Whether play item i's stream table of a kind lists pid: only such a
// stream of the clip is waited for at the item's end.
bool item_lists(const std::vector<std::vector<uint32_t>> &table, size_t i, int pid)
{
    return pid != BD_PID_NONE && i < table.size() &&
           std::find(table[i].begin(), table[i].end(), uint32_t(pid)) != table[i].end();
}

// Where time t (on the item's line) lies: ticks after item i's in time.
int64_t ahead_of_in(const BD_MovieData *mdata, size_t i, int64_t t)
{
    return orva_lineAhead(i == size_t(seq.item) ? seq.line : orva_timeLine(mdata, int(i)), t);
}

// The item's window in 90 kHz ticks.
int64_t window_ticks(const BD_PlayList &pl, size_t i)
{
    return 2 * int64_t(orva_itemWindow(pl, i));
}

}  // namespace

const BD_ClipName &orva_itemClip(const BD_MovieData *mdata, int item)
{
    const BD_PlayList &pl = mdata->pl;
    const size_t i = static_cast<size_t>(item);
    const int angle = mdata->opt.angle - 1;
    if (orva_policy(mdata->opt).whole_title && angle > 0 && i < pl.multiangle.size() && i < pl.angleEntries.size() &&
        pl.multiangle[i] == 1 && angle < pl.angleEntries[i] && static_cast<size_t>(angle) < pl.clipname[i].size())
        return pl.clipname[i][static_cast<size_t>(angle)];
    return pl.clipname[i][0];
}

int orva_seekMark(BD_MovieData *mdata, int k)
{
    const BD_PlayList &pl = mdata->pl;
    if (k < 0 || k >= pl.mark_length || static_cast<size_t>(k) >= pl.mark_timestamp.size())
        return -1;
    const uint32_t time = pl.mark_timestamp[static_cast<size_t>(k)];
    if (!orva_policy(mdata->opt).whole_title || static_cast<size_t>(k) >= pl.mark_idRef.size())
        return orva_seek(mdata, time);
    return orva_seekItem(mdata, pl.mark_idRef[static_cast<size_t>(k)], time);
}

void orva_sequenceEnter(BD_MovieData *mdata, int item, int64_t end_spn)
{
    seq = {item, false, false, -1, end_spn, orva_timeLine(mdata, item)};
    const BD_PlayList &pl = mdata->pl;
    uint64_t mask = uint64_t(pl.appinf_pl_uomask) << 32 | pl.appinf_pl_uomask2;
    if (item >= 0 && size_t(item) < pl.pl_uomask.size() && size_t(item) < pl.pl_uomask2.size())
        mask |= uint64_t(pl.pl_uomask[size_t(item)]) << 32 | pl.pl_uomask2[size_t(item)];
    user_op_mask.store(mask, std::memory_order_release);
    // Read back by the decoders into every frame they start from here on.
    if (mdata->pCodecCtx)
        for (int pid = 0; pid < BD_PID_COUNT; pid++)
            if (AVCodecContext *ctx = mdata->pCodecCtx[pid])
                ctx->reordered_opaque = item;
}

uint64_t orva_userOpMask()
{
    return user_op_mask.load(std::memory_order_acquire);
}

int orva_sequenceItem()
{
    return seq.item;
}

const BD_TimeLine &orva_sequenceLine()
{
    return seq.line;
}

bool orva_sequenceEndsAt(int64_t spn)
{
    return seq.end_spn >= 0 && spn >= seq.end_spn;
}

bool orva_sequencePassed(const BD_MovieData *mdata, int pid, int64_t pts)
{
    const BD_PlayList &pl = mdata->pl;
    const size_t i = static_cast<size_t>(seq.item);
    if (!orva_policy(mdata->opt).whole_title || pts < 0 || i >= item_count(pl))
        return false;
    const bool past = ahead_of_in(mdata, i, pts) >= window_ticks(pl, i) + BD_PASS_MARGIN;
    if (pid == mdata->pids[0])
        seq.video_passed = seq.video_passed || past;
    if (pid == mdata->pids[1])
        seq.audio_passed = seq.audio_passed || past;
    const bool video = item_lists(pl.vs_pid, i, mdata->pids[0]), audio = item_lists(pl.as_pid, i, mdata->pids[1]);
    // With neither selected stream in the clip, the clip's end ends the item.
    return (video || audio) && (seq.video_passed || !video) && (seq.audio_passed || !audio);
}

int orva_frameItem(const AVFrame *frame)
{
    const int64_t item = frame->reordered_opaque;
    return item >= 0 && item <= UINT16_MAX ? static_cast<int>(item) : seq.item;
}

// The time stamp of a decoded frame, -1 when unknown. A PES packet of sound
// holds several frames, and only the first has the packet's time stamp; the
// others follow the frame before without a gap.
static int64_t frame_time(const AVFrame *frame)
{
    int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? -1 : frame->best_effort_timestamp;
    if (frame->sample_rate <= 0)
        return pts;
    if (pts < 0)
        pts = seq.next_sound;
    const int64_t next = pts + int64_t(frame->nb_samples) * 90000 / frame->sample_rate;
    seq.next_sound = pts < 0 ? -1 : seq.line.title ? next : next & BD_PTS_MASK;
    return pts;
}

bool orva_sequencePresents(const BD_MovieData *mdata, const AVFrame *frame)
{
    const BD_PlayList &pl = mdata->pl;
    const size_t i = static_cast<size_t>(orva_frameItem(frame));
    const int64_t time = frame_time(frame);
    if (!orva_policy(mdata->opt).whole_title || time < 0 || i >= item_count(pl))
        return true;
    const int64_t ahead = ahead_of_in(mdata, i, time);
    return ahead >= 0 && ahead < window_ticks(pl, i);
}

int orva_sequenceSound(const BD_MovieData *mdata, const AVFrame *frame, int *skip, int64_t *frame_pts)
{
    const BD_PlayList &pl = mdata->pl;
    const size_t i = static_cast<size_t>(orva_frameItem(frame));
    const int64_t time = frame_time(frame);
    *frame_pts = time;
    const int n = frame->nb_samples;
    *skip = 0;
    if (!orva_policy(mdata->opt).whole_title || time < 0 || i >= item_count(pl) || frame->sample_rate <= 0)
        return n;
    // Distances of the in and out times from the frame's first sample.
    const int64_t to_in = -ahead_of_in(mdata, i, time);
    const int64_t to_out = window_ticks(pl, i) + to_in;
    const int64_t rate = frame->sample_rate;
    // Sample k lies at time + k * 90000 / rate; those at or after the in time
    // and before the out time are presented.
    const auto samples_before = [rate](int64_t ticks) { return ticks <= 0 ? 0 : (ticks * rate + 89999) / 90000; };
    *skip = static_cast<int>(std::min<int64_t>(n, samples_before(to_in)));
    const int64_t end = std::min<int64_t>(n, samples_before(to_out));
    return static_cast<int>(std::max<int64_t>(0, end - *skip));
}

BD_Join orva_sequenceNext(BD_MovieData *mdata, BD_ItemPlace *place)
{
    const BD_PlayList &pl = mdata->pl;
    const int items = static_cast<int>(item_count(pl));
    for (int next = seq.item + 1; next < items; next++) {
        const size_t n = static_cast<size_t>(next);
        const bool seamless = next == seq.item + 1 && (pl.c_condition[n] == 5 || pl.c_condition[n] == 6) &&
                              orva_itemCodingsKept(mdata, next);
        const int64_t in = orva_timeLine(mdata, next).in;
        if (orva_findPlace(mdata, next, seamless ? in : in - BD_PREROLL, false, place) == 0)
            return seamless ? BD_JOIN_SEAMLESS : BD_JOIN_RESTART;
        const BD_ClipName &clip = orva_itemClip(mdata, next);
        fprintf(stderr, "ERROR: clip %.5s of play item %d can't be read: skipped\n", clip.data(), next);
    }
    return BD_JOIN_END;
}
