// Control operations: each posts a request and returns at once; the walker
// serves it before its next source packet.
//
// The default player has one request box, pb_status, and a request not yet
// served is replaced by the next. With control that answers at once
// (answers_at_once) every request has its own slot (BD_Requests), pb_status
// keeps only the resting state (paused or playing), and each seek counts up
// place_serial, so that the pictures and sound still queued for the old place
// are dropped. A change of the video or audio track is then followed by a
// seek to the picture on screen, so the new track is seen or heard from that
// picture on, not after the ring has played out; a subtitle change takes
// effect with the pictures decoded after it and leaves sound and pictures
// alone. Seeks and changes keep the player paused or playing as it was, and
// a title that has ended stays ended.
#include "engine.h"

std::atomic<int> tracksaver{0};
BD_Requests requests;
std::atomic<unsigned> place_serial{0};
unsigned decode_serial = 0;
// Written by the walker (or the start-up before it) with release, read by
// the console's status with acquire.
static std::atomic<int> served_tracks[3] = {BD_PID_NONE, BD_PID_NONE, BD_PID_NONE};

std::mutex &orva_decoderTableLock()
{
    static std::mutex lock;
    return lock;
}

int orva_trackServed(int kind)
{
    return served_tracks[kind].load(std::memory_order_acquire);
}

void orva_tracksServed(const BD_MovieData *mdata)
{
    for (int k = 0; k < 3; k++)
        served_tracks[k].store(mdata->pids[k], std::memory_order_release);
}

std::atomic<bool> still_held{false};

void orva_playback(BD_MovieData *mdata)
{
    mdata->pb_status.store(BD_PLAYING, std::memory_order_release);
    // Playing on lets go of a play item's still (extended mode holds them).
    if (still_held.load(std::memory_order_acquire))
        requests.still_off.store(true, std::memory_order_release);
    orva_wake();
}

void orva_pause(BD_MovieData *mdata)
{
    mdata->pb_status.store(BD_PAUSED, std::memory_order_release);
}

void orva_postSeek(BD_MovieData *mdata)
{
    if (!orva_policy(mdata->opt).answers_at_once) {
        mdata->pb_status.store(BD_SEEKED, std::memory_order_release);
        orva_wake();
        return;
    }
    place_serial.fetch_add(1, std::memory_order_release);
    requests.seek.store(true, std::memory_order_release);
    requests.pending.fetch_add(1, std::memory_order_release);
    orva_wake();
}

// Seeks to the picture on screen, so that what the walker decodes from now on
// (with a changed track) replaces what is queued. Nothing is on screen yet at
// start-up: then the queue is short and is played as it is.
static void reseek_shown(BD_MovieData *mdata)
{
    // On the seek's own scale, so the seek lands on that very picture.
    const BD_Status st = orva_statusNow(mdata);
    if (st.shown)
        orva_seekItem(mdata, st.item, st.time);
}

int orva_seekShown(BD_MovieData *mdata)
{
    const BD_Status st = orva_statusNow(mdata);
    if (st.shown)
        return orva_seekItem(mdata, st.item, st.time);
    uint64_t title_time = 0;
    return orva_seekStart(mdata, -1, -1, -1, &title_time);
}

// The track is stored before the status (or the pending count), so the walker
// that sees the request also sees its track.
static void post_track_change(BD_MovieData *mdata, int track, char request, std::atomic<int> &slot)
{
    if (!orva_policy(mdata->opt).answers_at_once) {
        tracksaver.store(track, std::memory_order_relaxed);
        mdata->pb_status.store(request, std::memory_order_release);
        orva_wake();
        return;
    }
    slot.store(track, std::memory_order_relaxed);
    requests.pending.fetch_add(1, std::memory_order_release);
    orva_wake();
    // Once the decoding has reached the end of the title there is nothing
    // left to decode again with the new track.
    if (request != BD_SUB_CHANGE && !pipeline_ended.load(std::memory_order_acquire))
        reseek_shown(mdata);
}

void orva_changeVideoTrack(BD_MovieData *mdata, int track)
{
    post_track_change(mdata, track, BD_VIDEO_CHANGE, requests.video);
}

void orva_changeAudioTrack(BD_MovieData *mdata, int track)
{
    post_track_change(mdata, track, BD_AUDIO_CHANGE, requests.audio);
}

void orva_changeSubpictureTrack(BD_MovieData *mdata, int track)
{
    post_track_change(mdata, track, BD_SUB_CHANGE, requests.subtitle);
}

BD_PlayState orva_playState(const BD_MovieData *mdata)
{
    const bool drained = setframe.load(std::memory_order_acquire) == viewframe.load(std::memory_order_acquire);
    if (pipeline_ended.load(std::memory_order_acquire) && drained)
        return BD_STATE_ENDED;
    const char status = mdata->pb_status.load(std::memory_order_acquire);
    if (status == BD_SEEKED ||
        shown_serial.load(std::memory_order_acquire) != place_serial.load(std::memory_order_acquire))
        return BD_STATE_SEEKING;
    if (still_held.load(std::memory_order_acquire))
        return BD_STATE_STILL;
    return status == BD_PAUSED ? BD_STATE_PAUSED : BD_STATE_PLAYING;
}

bool orva_trackPlayable(const BD_MovieData *mdata, char request, int track)
{
    if (request == BD_SUB_CHANGE)
        return (track >= 0 && track < BD_PID_COUNT) || track == BD_PID_NONE;
    if (track < 0 || track >= BD_PID_COUNT || !mdata->pCodecCtx)
        return false;
    // The walker replaces and frees contexts between play items (title_open.cpp).
    std::lock_guard<std::mutex> hold(orva_decoderTableLock());
    const AVCodecContext *ctx = mdata->pCodecCtx[track];
    if (!ctx || !avcodec_is_open(const_cast<AVCodecContext *>(ctx)))
        return false;
    AVMediaType want = request == BD_VIDEO_CHANGE ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    return ctx->codec_type == want;
}
