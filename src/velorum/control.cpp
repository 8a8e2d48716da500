// Control operations: each posts one request in pb_status and returns at once;
// the walker serves it before its next source packet.
#include "velorum.h"

std::atomic<int> tracksaver{0};

void orva_playback(BD_MovieData *mdata)
{
    mdata->pb_status.store(BD_PLAYING, std::memory_order_release);
}

void orva_pause(BD_MovieData *mdata)
{
    mdata->pb_status.store(BD_PAUSED, std::memory_order_release);
}

// The track is stored before the status, so the walker that sees the request
// also sees its track.
static void post_track_change(BD_MovieData *mdata, int track, char request)
{
    tracksaver.store(track, std::memory_order_relaxed);
    mdata->pb_status.store(request, std::memory_order_release);
}

void orva_changeVideoTrack(BD_MovieData *mdata, int track)
{
    post_track_change(mdata, track, BD_VIDEO_CHANGE);
}

void orva_changeAudioTrack(BD_MovieData *mdata, int track)
{
    post_track_change(mdata, track, BD_AUDIO_CHANGE);
}

void orva_changeSubpictureTrack(BD_MovieData *mdata, int track)
{
    post_track_change(mdata, track, BD_SUB_CHANGE);
}

bool orva_trackPlayable(const BD_MovieData *mdata, char request, int track)
{
    if (request == BD_SUB_CHANGE)
        return (track >= 0 && track < BD_PID_COUNT) || track == BD_PID_NONE;
    if (track < 0 || track >= BD_PID_COUNT || !mdata->pCodecCtx)
        return false;
    // The walker may replace the context between play items (title.cpp).
    const AVCodecContext *ctx = std::atomic_ref<AVCodecContext *>(mdata->pCodecCtx[track]).load(std::memory_order_acquire);
    if (!ctx || !avcodec_is_open(const_cast<AVCodecContext *>(ctx)))
        return false;
    AVMediaType want = request == BD_VIDEO_CHANGE ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    return ctx->codec_type == want;
}
