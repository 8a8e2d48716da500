// The present layer: the queues between the walker and what is shown and
// heard (the picture ring, the sound queue, subtitle and menu display sets),
// the clocks that take from them, what is drawn into the window picture after
// the converted video picture, where the picture lies in the window, the
// window's events and the sound device.
#pragma once

#include <SDL/SDL.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

struct BD_MovieData;
struct BD_TimeLine;

// Where the video picture lies in the window picture (black bars around it).
struct BD_PictureRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// ---- picture ring and frame clock (frame_clock.cpp) ------------------------
constexpr int BD_RING_SLOTS = 256;
constexpr int BD_WINDOW_W = 1200;
constexpr int BD_WINDOW_H = 675;

extern SDL_Surface *scr;
extern AVFrame *pFrameBGR[BD_RING_SLOTS];
extern unsigned char *buffer[BD_RING_SLOTS];
// Pixel buffers behind the ring's slots: slot i shows buffer[i % ring_buffers].
// The walker keeps at most ring_buffers - 1 pictures ready, so the slots
// from viewframe to setframe never share a buffer. BD_RING_SLOTS unless a
// shorter ring was asked for; set with the ring, before the clock starts.
extern int ring_buffers;
// Extended mode shows its first picture after a short prefill, so a ring of
// about 0.67 s at 23.976 Hz (more than the prefill) is enough against slow
// stretches; a divisor of BD_RING_SLOTS, so slot and buffer indexes wrap
// together.
constexpr int BD_SHORT_RING = 16;
// setframe: written by the walker (release), read by the clock (acquire).
// viewframe, viewsleep: written by the clock, read by the walker.
extern std::atomic<int> setframe;
extern std::atomic<int> viewframe;
extern std::atomic<int> viewsleep;
// The slot whose pixels the window keeps on screen, for a redraw without a
// new picture; -1 when the window keeps a copy or none. Written by the clock
// (release, before it hands back the slots behind it), read by the walker
// (acquire, after viewframe), which converts into no slot of its buffer.
extern std::atomic<int> heldframe;
// Set once the decode pipeline has ended: the pictures left in the ring are
// shown even though it will never be full again.
extern std::atomic<bool> pipeline_ended;

// Frame period in microseconds for a playlist frame-rate code; 0 when the
// code has no period.
int orva_framePeriod(int rate_code);
// Full: ring_buffers - 1 pictures wait (with the whole ring, setframe one
// slot behind viewframe).
bool orva_ringFull(int set, int view);
// Whether the walker may convert into slot set: the ring is not full and the
// slot's buffer is not the one of slot held (-1: none), which stays on
// screen. Behind view only after pictures were dropped or left by a seek.
bool orva_ringRoom(int set, int view, int held);
// What is known of the picture in each slot: its time stamp (90 kHz, -1
// unknown) and its play item. Written by the walker before its setframe
// release, read by the clock after its acquire.
struct BD_RingSlot {
    int64_t pts = -1;  // on the walker's time line (orva_lineTime)
    int item = 0;
    unsigned serial = 0;  // the place's serial (place_serial) it was decoded for
    int64_t stamp = -1;   // pts as its clip's stamp, for the shown log
};
extern BD_RingSlot ring_info[BD_RING_SLOTS];
// Time (on the walker's line) and play item of the picture on screen (pts -1 before the
// first); written by the clock after the window shows it (item first, then
// pts with release), read by any thread (pts with acquire, then item).
extern std::atomic<int64_t> shown_pts;
extern std::atomic<int> shown_item;
// The walker's side: advances setframe, waits while the ring is full, then
// converts picture into the new slot. pts is the picture's time stamp.
void orva_ringPut(BD_MovieData *mdata, const AVFrame *picture, int64_t pts = -1);
// Makes the picture converted last visible to the clock (advancing setframe
// past it, waiting for room), which otherwise happens with the next picture;
// the next orva_ringPut then fills the new slot without advancing. Nothing
// happens when that slot holds no picture yet.
void orva_ringPublish();
// Empties the ring: both indexes to 0, the clock running, and slot 0 waiting
// for the next picture.
void orva_ringReset();
// One tick of the frame clock.
void orva_count();
// Shows slot view in the window, records it as the picture on screen and
// hands it back (viewframe moves past it); a window that draws it again
// later holds it (heldframe) until the next picture shown. Frame clock only.
void orva_showSlot(int view);
// Clock, after each tick: when it handed back slots behind the one on screen
// without showing a new picture (a seek's, dropped ones), the window keeps a
// copy of the held picture and lets go of its slot, so that the walker never
// waits for a slot that only a picture it has yet to convert would free.
void orva_ringLetGo();
// With KINORO_SHOWN_LOG naming a file, one line per picture of slot view the
// clock shows ("item pts") or drops to keep to the sound ("item pts
// dropped"): tests follow what reaches the screen. Frame clock only.
void orva_logPicture(int view, bool shown);
// Starts the clock thread, which runs tick once per period. After a tick
// for which idle (when given) is true, the thread sleeps until a wake
// (orva_wake) instead. -1 on failure.
int orva_clockStart(int period_us, void (*tick)() = orva_count, bool (*idle)() = nullptr);
// Stops the clock thread after its tick and joins it; nothing when it was
// not started. Not from the clock thread.
void orva_clockStop();

// ---- frame clock that follows the sound (sync_clock.cpp) -------------------
// Presentation for control that answers at once: the clock shows a picture
// when the sound device (or, without sound, the system clock) reaches its
// time stamp, drops the pictures of places left by a seek, shows the first
// picture of a new place at once, starts after a short prefill and stands
// still while paused. Tick period for a frame period; starts its thread.
int orva_syncClockStart(BD_MovieData *mdata, int frame_period_us);
// The sound callback that goes with it (the device's callback thread).
void orva_syncMixaudio(void *userdata, Uint8 *stream, int len);
// The same clock without its thread, for a caller that keeps the time: the
// state of a new start, then one tick at monotonic time now_ns.
void orva_syncClockReset(BD_MovieData *mdata, int frame_period_us);
void orva_syncClockTick(int64_t now_ns);
// What the device reports after each block it took (callback): the block's
// first sample is of time stamp block_pts, taken at at_ns, of place serial
// and play item epoch.
void orva_syncSoundHeard(int64_t block_pts, int64_t at_ns, unsigned serial, int epoch);
// Pictures dropped and repeated to keep to the sound; written by the clock
// (relaxed), read by any thread (relaxed: counters only).
extern std::atomic<unsigned> frames_dropped;
extern std::atomic<unsigned> frames_repeated;
// The serial of the picture on screen; written by the clock (release) after
// the window shows it, read by the console (acquire).
extern std::atomic<unsigned> shown_serial;

// ---- sound output (sound.cpp) ----------------------------------------------
// The sample queue: a ring of BD_SOUND_BUFFER bytes between one appender (the
// walker) and one taker (the device callback). Positions count bytes since
// the device was opened; byte k lives at data[k % BD_SOUND_BUFFER]. A take
// copies only the block it plays, and neither side ever waits for the other
// while it holds anything: the walker waits only for room, on the wake count.
struct sample {
    unsigned char *data = nullptr;
    // Bytes queued (appended - head), for any thread to load (acquire). Added
    // to by the walker before it publishes a piece, taken from by whoever
    // moves head, so it never falls below what is queued.
    std::atomic<uint32_t> dlen{0};
    // Bytes appended: stored by the walker (release) once the bytes and
    // their segment are in place; loaded by the taker and the clears.
    std::atomic<uint64_t> appended{0};
    // The first queued byte: before it all was played or dropped. Moved on
    // by compare-and-swap, never back: by the taker after its copy, and by a
    // clear (the walker's change of place, the halt, the taker's drop of a
    // place left) up to a mark at most `appended`.
    std::atomic<uint64_t> head{0};
    // The taker reads no byte before this again, so the walker may overwrite
    // up to it + BD_SOUND_BUFFER. Moved on (never back) to head by the taker
    // after each take, and by a clear that finds no take running.
    std::atomic<uint64_t> freed{0};
    // A take copies from the ring: set and cleared by the taker, loaded by
    // the clears. Sequentially consistent with head: either a clear sees the
    // take running, or the take sees the clear's head.
    std::atomic<bool> taking{false};
    // The place (place_serial) of the queued samples: stored by the walker
    // after its clear of the place before (release), loaded by the clock and
    // the taker (acquire), who then see that clear's head.
    std::atomic<unsigned> serial{0};
    // The mark of the last clear: a time line begun before it ends there.
    // Raised (never lowered) by the clears before they move head; loaded by
    // the walker and the taker.
    std::atomic<uint64_t> cut{0};
    // The queue in segments, each on one time line: sound from byte `at` has
    // time stamp pts there (-1 unknown) and belongs to play item epoch. A
    // join or a jump in the stamps starts one. A ring too: the walker fills
    // seg[in % SEGMENTS] and then stores in (release); the taker lets go of
    // those it has passed by storing out (release). Entries from out to in
    // are not changed while published.
    struct Segment {
        uint64_t at = 0;
        int64_t pts = -1;
        int epoch = 0;
    };
    static constexpr unsigned SEGMENTS = 256;
    Segment seg[SEGMENTS];
    std::atomic<unsigned> seg_in{0}, seg_out{0};
};
constexpr uint32_t BD_SOUND_BUFFER = 0xa00000;  // 10 MiB
constexpr int BD_PCM_BYTES = 384000;            // one decoder output block

// The taker's side: the device callback, or any thread while no callback
// runs (device paused or closed). One taker at a time.
// The time stamp and epoch of the first queued byte (pts -1 unknown), once
// the segments before it have been let go.
void orva_soundHead(int64_t *pts, int *epoch);
// Bytes queued now; appends only add to it until the next take or clear.
uint32_t orva_soundQueued();
// Copies the first n queued bytes to out and lets them go. False, with out
// undefined and nothing taken, when fewer are queued or a clear came between.
bool orva_soundTake(unsigned char *out, uint32_t n);
// n bytes at the head were dropped unplayed (at most what is queued).
void orva_soundTaken(uint32_t n);
// Copies up to n queued bytes from the from-th on, taking none; the count.
uint32_t orva_soundPeek(uint32_t from, unsigned char *out, uint32_t n);
// Any thread: everything appended so far is dropped, and the time lines end.
void orva_soundDrop();

extern sample sound;
extern SDL_AudioSpec s_fmt;
// Whether a sound device is open (an audio PID was selected at set-up).
extern std::atomic<bool> sound_open;

// Opens the device for the audio stream of mdata->pids[1], paused, and
// allocates the sample buffer and the PID's PCM block. -1 on failure.
int orva_soundOpen(BD_MovieData *mdata);
void mixaudio(void *userdata, Uint8 *stream, int len);
// Bytes queued above which the walker waits before appending; at least
// 1024 device blocks. The frame clock also ends a halt when the queue is over
// it, since the walker can then add no picture until sound is played.
uint32_t orva_soundLimit();
// Appends n bytes (walker thread), waiting while the queue is over its
// limit. pts: time stamp (90 kHz) of the first sample, -1 when unknown. A
// wait ends, dropping the rest, when the walker's place has been left
// (orva_decodeStale).
void orva_soundAppend(const unsigned char *pcm, uint32_t n, int64_t pts = -1, int epoch = 0);
// The frame clock's halt (empty and pause) and restart.
void orva_soundHalt();
void orva_soundResume();

// ---- the window's life and events (window_events.cpp) ----------------------
// Held around the library's window and sound calls that different threads
// make: the playback thread's set-up, each clock tick, the window thread's
// polls; a quit takes it for good.
std::mutex &orva_windowLock();
// The window's caption: the disc's folder and the program's name in extended
// mode. Points to storage that stays valid.
const char *orva_windowCaption(const BD_MovieData *mdata);
// Extended mode, while the pipeline runs on a thread of its own: reads the
// window's events on the calling thread (the one that made the window) until
// a quit, turning keys and the close button into controls for the handler.
void orva_windowRun(BD_MovieData *mdata);

// ---- subtitle display sets shown by the clock (subqueue.cpp) ---------------
// With the queue on, each display set the subtitle decoder completes is
// queued with its time stamp, play item and the walker's place serial, and
// the clock shows it over the pictures from that time on; the decoder then
// never draws into decoded pictures. Off (the default player) nothing is
// queued and the decoder draws as it always did. Set before the walker starts.
void orva_subQueueEnable(bool on);
bool orva_subQueueOn();
// Walker: the decoder has ended a display set; shows (an object was decoded)
// or clears. pts: the set's time stamp (90 kHz), -1 at once.
void orva_subQueueSet(bool shows, int64_t pts);
// Walker: after a move to unit walk_block of fp for target_pts, reads the
// subtitle PID back from there to the display set the target's subtitle
// starts with (an epoch start or acquisition point) and hands those
// segments to the decoder, so the subtitle on screen at the target is shown
// at once. Nothing when the queue is off or pid is none.
void orva_subReadBack(FILE *fp, long walk_block, int64_t target_pts, int pid, const BD_TimeLine &line);
// Clock: draws the subtitle due with the picture of (pts, item, serial) into
// the window surface, the composition scaled from its own video size to the
// picture's rectangle. Takes the sets that have come due off the queue.
void orva_subCompose(SDL_Surface *surface, const BD_PictureRect &pic, int64_t pts, int item, unsigned serial);

// An overlay of w x h straight-alpha BGRA pixels at (x, y) of a composition
// made for a video_w x video_h picture.
struct BD_OverlayPicture {
    int video_w = 0, video_h = 0;
    int x = 0, y = 0, w = 0, h = 0;
    const uint8_t *bgra = nullptr;
};
// Blends ov into surface, scaled from its composition to the picture's
// rectangle; *scaled (*scaled_w x *scaled_h, 0 x 0 when ov changed) is the
// caller's copy scaled for the picture, remade when the size differs.
void orva_overlayBlend(SDL_Surface *surface, const BD_PictureRect &pic, const BD_OverlayPicture &ov,
                       std::vector<uint8_t> *scaled, int *scaled_w, int *scaled_h);
// One palette colour (limited-range Y, Cr, Cb, alpha; BT.709 when hd, else
// BT.601) as B, G, R, alpha.
void orva_yccToBgra(const unsigned char *ycrcba, uint8_t *out, bool hd);

// ---- disc menus shown by the clock (menu_live.cpp) ---------------------------
// Clock: draws the menu shown now into the picture's rectangle, at the time
// pts of the picture (90 kHz, -1 unknown), the time-outs applied.
void orva_menuCompose(SDL_Surface *surface, const BD_PictureRect &pic, int64_t pts);
// Clock: whether the menu differs from what was drawn last.
bool orva_menuChanged();
// Window thread: a key or mouse event for the menu shown (arrows, Enter,
// pointer, click; m and p whenever menus are on); true when the menu took
// it. pic: where the picture lies in the window.
bool orva_menuEvent(const SDL_Event &ev, const BD_PictureRect &pic);

// ---- the window (window.cpp) -------------------------------------------------
// Opens the window (playback thread, window lock held): the fixed window of
// the default player, or with opt.window_fits_picture one at the display
// aspect of pic_w x pic_h pictures of sample aspect sar, as large as the
// screen allows up to their own size (opt.window_w x window_h when given),
// resizable. Null when the library refuses.
SDL_Surface *orva_windowOpen(const BD_MovieData *mdata, int pic_w, int pic_h, AVRational sar);
// The largest picture a ring buffer must hold.
void orva_windowCapacity(int *w, int *h);
// The layout of the window's and the ring's pixels: AV_PIX_FMT_BGR24, or
// AV_PIX_FMT_BGRA in a window of four-byte pixels, whose fourth byte the
// window ignores (not BGR0: the scaler takes that for BGRA, so a cached
// converter asked for BGR0 would be made anew for every picture). Set when
// the window opens.
AVPixelFormat orva_windowPixelFormat();
// Walker: the size to convert pictures to, the picture's rectangle in the window.
void orva_conversionSize(int *w, int *h);
// Clock: shows a converted picture (BGR) of the ring with the subtitle due
// with it (pts, item, serial), in the picture's rectangle of the window.
// True when the window draws the picture's pixels again later (a window
// that fits the picture): the clock must leave them alone until the next
// picture is shown or orva_windowKeepCopy.
bool orva_windowShow(const AVFrame *pic, int64_t pts, int item, unsigned serial);
// Clock: the window copies the picture on screen, after which it no longer
// reads the ring slot it came from.
void orva_windowKeepCopy();
// Window thread, window lock held: handles the window's own events (resize,
// full screen, double click, the pointer); true when ev was one. *quit: the
// event asks for the program's end (Escape in a window).
bool orva_windowEvent(const SDL_Event &ev, bool *quit);
// Window thread, window lock held, at each poll: hides a pointer left still.
void orva_windowIdle();
// Window lock held, after a drawing call of the window library: the library
// may have read the window system's events into its queue meanwhile, where
// the window thread's sleep on the connection no longer sees them; it is
// woken to read them (window_events.cpp).
void orva_windowEventsRead();

// ---- the sound level (sound_level.cpp) ---------------------------------------
constexpr int BD_VOLUME_MAX = 130;  // per cent
// Console thread: the volume (clamped to 0..BD_VOLUME_MAX) and the mute.
void orva_setVolume(int percent);
int orva_volume();
void orva_setMuted(bool on);
bool orva_muted();
// Device callback: applies the level to count signed 16-bit samples; above
// 100 % the gain stops where the block's loudest sample reaches full scale.
void orva_applyVolume(int16_t *samples, size_t count);

// ---- the end of the title (play_out.cpp) ---------------------------------------
// Walker, at the end of the title of a player that ends with it: waits (a
// few seconds at most) until the queued pictures and sound have played,
// then quits (orva_quit; with joined threads it returns, the pipeline
// stopped).
void orva_endWhenPlayedOut();

// ---- the on-screen display (osd.cpp) -----------------------------------------
// On with opt.on_screen_display; set before the clock starts.
void orva_osdEnable(bool on);
// The title's length and its chapters' starts (title times, 45 kHz).
void orva_osdTitle(uint64_t length, const std::vector<uint64_t> &chapters);
// Console: shows the position bar at title time title_time, counted on from
// the picture on screen, or with new_place from the first picture of the
// place just asked for; for about 1.5 s, or with held until the next call.
void orva_osdBar(uint64_t title_time, bool new_place, bool held);
// Console: places the time line as orva_osdBar does, showing nothing (the
// start of playback), so that playback into another chapter shows the bar.
void orva_osdFollow(uint64_t title_time);
// Console: one line of text for about 1.5 s.
void orva_osdText(const std::string &text);
// Console: the text for a change to audio or subtitle track pid, e.g.
// "Audio 2/4: deu  DTS-HD MA multi-channel", "Subtitles off".
void orva_osdTrack(const BD_MovieData *mdata, char request, int pid);
// Clock: draws what is due into the picture's rectangle of the surface,
// over the picture of (pts, serial); true when something was drawn.
bool orva_osdDraw(SDL_Surface *s, const BD_PictureRect &pic, int64_t pts, unsigned serial);
// Clock: whether the display differs from what was drawn last.
bool orva_osdChanged();
// Clock: whether what is drawn, or due, goes by itself after its time (a
// bar not held, a line of text): the clock keeps ticking to take it away.
bool orva_osdTimesOut();
// Clock (window lock held): redraws the picture on screen when the display
// changed without a new picture.
void orva_windowRefresh();

// ---- HDR and wide-gamut pictures (tonemap.cpp) --------------------------------
// On with opt.tone_map_hdr; set before the walker starts.
void orva_toneMapEnable(bool on);
// Whether a picture is converted by orva_toneMap: PQ and HLG (tone mapped
// to SDR) and BT.2020 primaries (moved to BT.709).
bool orva_toneMapWanted(const AVFrame *pic);
// Walker: converts pic to w x h BGR (BT.709, SDR) at out, pixel_bytes (3, or
// 4 with the fourth 255) a pixel; false on failure.
bool orva_toneMap(const AVFrame *pic, uint8_t *out, int linesize, int w, int h, int pixel_bytes = 3);
