// The picture ring and the frame clock.
//
// The walker converts each decoded picture into the next slot of a ring of
// 256 window-sized BGR pictures; the clock thread shows one slot per tick of
// a periodic timer. Ready pictures are the slots from viewframe up to, not
// including, setframe; one slot always stays free so full and empty differ.
// A window that draws the picture on screen again keeps it in its slot
// (heldframe) until the next one is shown, instead of copying each picture.
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "engine.h"

SDL_Surface *scr = nullptr;
AVFrame *pFrameBGR[BD_RING_SLOTS];
unsigned char *buffer[BD_RING_SLOTS];
int ring_buffers = BD_RING_SLOTS;
std::atomic<int> setframe{0};   // walker writes (release), clock reads (acquire)
std::atomic<int> viewframe{0};  // clock writes (release), walker reads (acquire)
std::atomic<int> viewsleep{0};  // clock only; atomic so tests and tools may look
std::atomic<int> heldframe{-1};  // clock writes (release), walker reads (acquire)
std::atomic<bool> pipeline_ended{false};
BD_RingSlot ring_info[BD_RING_SLOTS];
std::atomic<int64_t> shown_pts{-1};
std::atomic<int> shown_item{0};  // the walker sets it when the clip has ended

// With KINORO_SHOWN_LOG naming a file, the clock writes the play item and
// time stamp of every picture it shows there, one line each: tests follow
// what reaches the screen picture by picture. Opened before the clock runs.
static FILE *shown_log = nullptr;

// The sound device is paused and starts with the next picture shown: it is
// opened paused and the clock's halt pauses it. Clock thread only.
static bool sound_waits = true;

int orva_framePeriod(int rate_code)
{
    switch (rate_code) {
    case 1: return 41708;  // 23.976 Hz
    case 2: return 41667;  // 24 Hz
    case 3: return 40000;  // 25 Hz
    case 4: return 33367;  // 29.97 Hz
    case 6: return 20000;  // 50 Hz
    case 7: return 16683;  // 59.94 Hz
    default: return 0;
    }
}

bool orva_ringFull(int set, int view)
{
    return (set - view + BD_RING_SLOTS) % BD_RING_SLOTS >= ring_buffers - 1;
}

bool orva_ringRoom(int set, int view, int held)
{
    return !orva_ringFull(set, view) && (held < 0 || held % ring_buffers != set % ring_buffers);
}

// Walker: whether slot set may be converted into now. viewframe is read
// first: the clock moves heldframe before it hands back the slots behind.
static bool ring_room(int set)
{
    const int view = viewframe.load(std::memory_order_acquire);
    return orva_ringRoom(set, view, heldframe.load(std::memory_order_acquire));
}

// Walker only: slot setframe holds no picture yet (the ring is new, the last
// conversion into it failed, the picture before it was published by
// orva_ringPublish, or a seek left the place while the walker waited for
// room), so the next picture is converted into it without advancing: the
// clock is never given a slot that was not converted.
static bool slot_unfilled = true;

// The matrix of the picture's conversion: its own when tagged; untagged
// pictures of 720 lines and more are HD (BT.709), smaller ones SD (BT.601).
static int colour_matrix(const AVFrame *picture)
{
    switch (picture->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE170M: return SWS_CS_SMPTE170M;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return picture->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// What the converter and its colour details were made for. The scaler may
// give a new converter the old one's address, so the address tells nothing.
struct BD_ConverterKey {
    int width = -1, height = -1, format = -1, matrix = -1, full = -1, out_w = -1, out_h = -1;
    bool operator==(const BD_ConverterKey &) const = default;
};

// Sets the converter for the picture's size, format, matrix and range; false
// when the scaler refuses them.
static bool set_converter(BD_MovieData *mdata, const AVFrame *picture)
{
    static BD_ConverterKey detailed;  // walker only
    int out_w = 0, out_h = 0;
    orva_conversionSize(&out_w, &out_h);

    // The converter follows the picture's own size and format, so a track of
    // another size or a decoder that outputs another layout never makes the
    // scaler read outside the picture.
    mdata->imgConvertCtx = sws_getCachedContext(
        mdata->imgConvertCtx, picture->width, picture->height,
        static_cast<AVPixelFormat>(picture->format), out_w, out_h, orva_windowPixelFormat(),
        SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!mdata->imgConvertCtx) {
        detailed = BD_ConverterKey{};
        return false;
    }
    const int matrix = colour_matrix(picture);
    const int full = picture->color_range == AVCOL_RANGE_JPEG || picture->format == AV_PIX_FMT_YUVJ420P ||
                     picture->format == AV_PIX_FMT_YUVJ422P || picture->format == AV_PIX_FMT_YUVJ444P;
    const BD_ConverterKey key{picture->width, picture->height, picture->format, matrix, full, out_w, out_h};
    if (!(key == detailed)) {
        // Output is full-range RGB, whatever the input's range.
        sws_setColorspaceDetails(mdata->imgConvertCtx, sws_getCoefficients(matrix), full,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        detailed = key;
    }
    return true;
}

// A picture that cannot be converted is dropped; the first one says so.
static void report_unconverted(const AVFrame *picture)
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format));
    fprintf(stderr, "kinoro: pictures of %dx%d %s cannot be converted for the window: they are not shown\n",
            picture->width, picture->height, name ? name : "(unknown format)");
}

void orva_ringPut(BD_MovieData *mdata, const AVFrame *picture, int64_t pts)
{
    // A picture of a place already left never takes a slot.
    if (orva_decodeStale())
        return;
    if (!set_converter(mdata, picture)) {
        report_unconverted(picture);
        return;
    }
    int slot = setframe.load(std::memory_order_relaxed);
    if (!slot_unfilled) {
        slot = (slot + 1) % BD_RING_SLOTS;
        // Publishing the advance makes the slot converted last visible to the clock.
        setframe.store(slot, std::memory_order_release);
        slot_unfilled = true;
    }
    // Also for a slot left unfilled: the advance after a full ring would
    // make it look empty.
    for (;;) {
        const unsigned seen = orva_wakeCount(BD_WAKE_WALKER);
        if (ring_room(slot))
            break;
        if (orva_decodeStale())
            return;
        orva_waitWake(BD_WAKE_WALKER, seen);
    }
    // Like the pixels, published with the next advance.
    const int item = orva_frameItem(picture);
    ring_info[slot] = {pts, item, decode_serial, orva_lineStamp(orva_timeLine(mdata, item), pts)};
    // The slot takes the size the window has for the picture now.
    AVFrame *out = pFrameBGR[slot];
    int out_w = 0, out_h = 0;
    orva_conversionSize(&out_w, &out_h);
    if (out->width != out_w || out->height != out_h) {
        out->width = out_w;
        out->height = out_h;
        out->linesize[0] = av_image_get_linesize(orva_windowPixelFormat(), out_w, 0);
    }
    if (orva_toneMapWanted(picture))
        slot_unfilled = !orva_toneMap(picture, out->data[0], out->linesize[0], out_w, out_h,
                                      av_image_get_linesize(orva_windowPixelFormat(), 1, 0));
    else
        slot_unfilled = sws_scale(mdata->imgConvertCtx, picture->data, picture->linesize, 0, picture->height,
                                  pFrameBGR[slot]->data, pFrameBGR[slot]->linesize) <= 0;
    if (slot_unfilled)
        report_unconverted(picture);
}

void orva_ringPublish()
{
    if (slot_unfilled)
        return;
    const int slot = (setframe.load(std::memory_order_relaxed) + 1) % BD_RING_SLOTS;
    setframe.store(slot, std::memory_order_release);
    slot_unfilled = true;
    for (;;) {
        const unsigned seen = orva_wakeCount(BD_WAKE_WALKER);
        if (ring_room(slot) || orva_decodeStale())
            break;
        orva_waitWake(BD_WAKE_WALKER, seen);
    }
}

void orva_ringReset()
{
    setframe.store(0, std::memory_order_relaxed);
    viewframe.store(0, std::memory_order_relaxed);
    viewsleep.store(0, std::memory_order_relaxed);
    heldframe.store(-1, std::memory_order_relaxed);
    slot_unfilled = true;
}

void orva_count()
{
    int view = viewframe.load(std::memory_order_relaxed);
    int set = setframe.load(std::memory_order_acquire);

    if (viewsleep.load(std::memory_order_relaxed) == 1) {
        // A full ring ends the halt. So does a full sample buffer, since the
        // walker can then add no picture until sound is played, and the end
        // of the clip, since no picture will come to fill the ring.
        bool sound_full = sound_open.load(std::memory_order_acquire) &&
                          sound.dlen.load(std::memory_order_acquire) > orva_soundLimit();
        bool last_pictures = pipeline_ended.load(std::memory_order_acquire) && view != set;
        if (orva_ringFull(set, view) || sound_full || last_pictures)
            viewsleep.store(0, std::memory_order_relaxed);
        return;
    }
    if (view == set) {
        viewsleep.store(1, std::memory_order_relaxed);
        if (sound_open.load(std::memory_order_acquire) && !sound_waits) {
            orva_soundHalt();
            sound_waits = true;
        }
        return;
    }

    orva_showSlot(view);
}

void orva_logPicture(int view, bool shown)
{
    if (shown_log)
        fprintf(shown_log, shown ? "%d %lld\n" : "%d %lld dropped\n", ring_info[view].item,
                static_cast<long long>(ring_info[view].stamp));
}

void orva_showSlot(int view)
{
    const bool held = orva_windowShow(pFrameBGR[view], ring_info[view].pts, ring_info[view].item,
                                      ring_info[view].serial);
    if (sound_waits && sound_open.load(std::memory_order_acquire)) {
        orva_soundResume();
        sound_waits = false;
    }
    shown_item.store(ring_info[view].item, std::memory_order_relaxed);
    shown_pts.store(ring_info[view].pts, std::memory_order_release);
    orva_logPicture(view, true);
    shown_serial.store(ring_info[view].serial, std::memory_order_release);
    // The picture shown before is handed back with this store; this one, if
    // held, with the next.
    heldframe.store(held ? view : -1, std::memory_order_release);
    // Released after the window took the picture: the walker may now convert
    // into this slot, unless it is held.
    viewframe.store((view + 1) % BD_RING_SLOTS, std::memory_order_release);
    orva_wake(BD_WAKE_WALKER);
}

void orva_ringLetGo()
{
    const int held = heldframe.load(std::memory_order_relaxed);
    if (held < 0 || (viewframe.load(std::memory_order_relaxed) - held + BD_RING_SLOTS) % BD_RING_SLOTS <= 1)
        return;
    orva_windowKeepCopy();
    heldframe.store(-1, std::memory_order_release);
    orva_wake(BD_WAKE_WALKER);
}

// The clock thread, its timer and its stop: written by the thread that
// starts or stops it; the stop (release) read by the clock thread (acquire).
// Allocated, so that a program that ends without stopping it never runs a
// destructor on a thread still running.
static std::thread *clock_owner = nullptr;
static int clock_fd = -1;
static std::atomic<bool> clock_stopping{false};

// Runs one tick per expiry of the timer. Expiries that pile up while a tick
// runs count as one, as a pending signal would.
static void clock_thread(int fd, void (*tick)(), bool (*idle)())
{
    for (;;) {
        const unsigned seen = orva_wakeCount(BD_WAKE_CLOCK);
        if (clock_stopping.load(std::memory_order_acquire))
            return;
        uint64_t expirations;
        ssize_t n = read(fd, &expirations, sizeof expirations);
        if (n != sizeof expirations) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        if (clock_stopping.load(std::memory_order_acquire))
            return;
        // A quit holds the lock for good: no tick draws after it.
        bool rest = false;
        {
            std::lock_guard<std::mutex> hold(orva_windowLock());
            tick();
            orva_ringLetGo();
            // A display that times out is taken away by a tick.
            rest = idle && idle() && !orva_osdTimesOut();
        }
        if (rest)
            orva_waitWake(BD_WAKE_CLOCK, seen);
    }
}

int orva_clockStart(int period_us, void (*tick)(), bool (*idle)())
{
    if (const char *log = getenv("KINORO_SHOWN_LOG"); log && *log && !shown_log) {
        shown_log = fopen(log, "we");
        if (shown_log)
            setvbuf(shown_log, nullptr, _IOLBF, 0);
    }
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0)
        return -1;
    itimerspec period = {};
    period.it_interval.tv_sec = period_us / 1000000;
    period.it_interval.tv_nsec = (period_us % 1000000) * 1000L;
    period.it_value = period.it_interval;  // first tick one period from now
    if (timerfd_settime(fd, 0, &period, nullptr) < 0) {
        close(fd);
        return -1;
    }
    try {
        clock_owner = new std::thread(clock_thread, fd, tick, idle);
    } catch (...) {
        close(fd);
        return -1;
    }
    clock_fd = fd;
    return 0;
}

void orva_clockStop()
{
    if (!clock_owner)
        return;
    // A resting clock waits for a wake, a running one for its next tick.
    clock_stopping.store(true, std::memory_order_release);
    orva_wake();
    clock_owner->join();
    delete clock_owner;
    clock_owner = nullptr;
    close(clock_fd);
    clock_fd = -1;
}
