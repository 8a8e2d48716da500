// The playback thread: window, picture ring, frame clock, sound, converter,
// working memory, then the decode pipeline until the clip ends.
#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "engine.h"

// The ring's pixel memory, allocated once and kept for the life of the
// process: a buffer per slot, or in extended mode a short ring's worth.
static int alloc_ring(const BD_MovieData *mdata)
{
    int cap_w = 0, cap_h = 0;
    orva_windowCapacity(&cap_w, &cap_h);
    int size = av_image_get_buffer_size(orva_windowPixelFormat(), cap_w, cap_h, 1);
    if (size <= 0)
        return -1;
    ring_buffers = orva_policy(mdata->opt).ring_pictures;
    for (int i = 0; i < BD_RING_SLOTS; i++) {
        pFrameBGR[i] = av_frame_alloc();
        if (i < ring_buffers)
            buffer[i] = static_cast<unsigned char *>(av_malloc(size));
        if (!pFrameBGR[i] || !buffer[i % ring_buffers])
            return -1;
        av_image_fill_arrays(pFrameBGR[i]->data, pFrameBGR[i]->linesize, buffer[i % ring_buffers],
                             orva_windowPixelFormat(), scr->w, scr->h, 1);
        pFrameBGR[i]->width = scr->w;
        pFrameBGR[i]->height = scr->h;
    }
    orva_ringReset();
    return 0;
}

void orva_prepareEnv()
{
    // SIGINT and SIGTERM end the process as usual: the library must not turn
    // them into quit events, which the default player never reads.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 0);
    // The window only shows finished pictures, so it is presented by the
    // software renderer straight into the window system's framebuffer; an
    // OpenGL renderer or framebuffer would load a GL library (tens of MB
    // resident) for nothing. The user's environment still decides.
    setenv("SDL_RENDER_DRIVER", "software", 0);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
}

// The window, the ring, the frame clock and the sound device. A quit may
// come meanwhile: it waits for the lock, so it never finds them half made.
static int open_window_and_sound(BD_MovieData *mdata)
{
    std::lock_guard<std::mutex> hold(orva_windowLock());
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) {
        printf("ERROR：%s\n", SDL_GetError());
        return -1;
    }
    SDL_WM_SetCaption(orva_windowCaption(mdata), nullptr);
    const AVCodecContext *video = mdata->pCodecCtx[mdata->pids[0]];
    scr = orva_windowOpen(mdata, video->width, video->height, video->sample_aspect_ratio);
    if (!scr) {
        fprintf(stderr, "ERROR: SDL initialize failed\n");
        SDL_Quit();
        return -1;
    }
    orva_subQueueEnable(mdata->opt.subtitles_by_clock);
    orva_osdEnable(mdata->opt.on_screen_display);
    orva_toneMapEnable(mdata->opt.tone_map_hdr);
    if (alloc_ring(mdata) != 0) {
        fprintf(stderr, "ERROR: no memory for the picture ring\n");
        return -1;
    }

    int pli = mdata->pli.load(std::memory_order_relaxed);
    int rate = mdata->pl.p_vs_length[pli] > 0 ? mdata->pl.vs_framerate[pli][0] : 0;
    int period = orva_framePeriod(rate);
    if (period == 0) {
        fprintf(stderr, "ERROR: frame rate code %d of play item %d has no frame period\n", rate, pli);
        return -1;
    }
    const int started =
        orva_policy(mdata->opt).clock_follows_sound ? orva_syncClockStart(mdata, period) : orva_clockStart(period);
    if (started != 0) {
        fprintf(stderr, "ERROR: can't start the frame clock\n");
        return -1;
    }
    if (mdata->pids[1] != BD_PID_NONE && orva_soundOpen(mdata) != 0) {
        fprintf(stderr, "ERROR: can't open the sound device: %s\n", SDL_GetError());
        return -1;
    }
    return 0;
}

// Set-up failures the player adds go to standard error: standard output
// carries only answers and the lines of playback itself.
int orva_playloopf(BD_MovieData *mdata)
{
    // Without a decoder on the video PID no picture could ever be shown; a
    // script waiting for pictures or for the clip's end learns it here.
    if (!orva_trackPlayable(mdata, BD_VIDEO_CHANGE, mdata->pids[0])) {
        orva_event("no video decoder for PID 0x%04x: nothing to play", mdata->pids[0]);
        return -1;
    }
    const AVCodecContext *video = mdata->pCodecCtx[mdata->pids[0]];

    if (open_window_and_sound(mdata) != 0)
        return -1;

    mdata->imgConvertCtx = sws_getContext(video->width, video->height, AV_PIX_FMT_YUV420P,
                                          scr->w, scr->h, orva_windowPixelFormat(), SWS_FAST_BILINEAR,
                                          nullptr, nullptr, nullptr);
    mdata->pFrame[mdata->pids[0]] = av_frame_alloc();
    if (!mdata->imgConvertCtx || !mdata->pFrame[mdata->pids[0]] ||
        orva_subInit(video->width, video->height) != 0 || orva_decodeInit(mdata) != 0) {
        fprintf(stderr, "ERROR: no memory for the decoders' working space\n");
        return -1;
    }

    // The stream the start-up seek published; from now on the pipeline owns it.
    FILE *fp = mdata->fp.exchange(nullptr, std::memory_order_acq_rel);
    if (!orva_policy(mdata->opt).window_keys) {
        orva_pipeline(mdata, fp);
        return -1;
    }
    // The window's events are read on this thread, which made the window;
    // the pipeline gets a thread of its own, joined once a quit has stopped it.
    std::thread pipeline_thread;
    try {
        pipeline_thread = std::thread(orva_pipeline, mdata, fp);
    } catch (...) {
        // Without a thread of its own the pipeline runs here, and the window
        // goes unread: playback before controls.
        orva_pipeline(mdata, fp);
        return -1;
    }
    orva_windowRun(mdata);
    pipeline_thread.join();
    return -1;
}
