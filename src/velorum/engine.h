// Interfaces shared by the files of the playback engine (not used outside it).
#pragma once

#include <SDL/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "disc/disc.h"
#include "present.h"
#include "velorum.h"

// ---- waits (wake.cpp) ------------------------------------------------------
// A wait for a state another thread changes: read orva_wakeCount, check the
// state, and if it is not there yet orva_waitWake with the count read, then
// check again. Any thread calls orva_wake after a change a wait may be
// waiting for: the ring's view moving on, a new place or request, the
// pipeline's hand-over and its end.
unsigned orva_wakeCount();
void orva_wake();
void orva_waitWake(unsigned seen);
// The same wait, ending at the latest at time until.
void orva_waitWakeUntil(unsigned seen, std::chrono::steady_clock::time_point until);

// ---- disc files (files.cpp) -------------------------------------------------
// Opens path for reading when it names a regular file (a directory, FIFO or
// device never is: reading one would fail or block). Null otherwise; then
// *not_regular, when given, tells whether the file exists but is of another
// type.
FILE *orva_openRegular(const char *path, bool *not_regular = nullptr);

// ---- time stamps -----------------------------------------------------------
// PES time stamps are 33-bit counts of the 90 kHz clock that wrap.
constexpr int64_t BD_PTS_MASK = (int64_t(1) << 33) - 1;
// a - b on the circle of 33-bit stamps: negative when a comes before b
// (stamps less than 2^32 ticks, 13 h, apart).
inline int64_t orva_ptsDiff(int64_t a, int64_t b)
{
    const int64_t d = (a - b) & BD_PTS_MASK;
    return d >= (int64_t(1) << 32) ? d - (int64_t(1) << 33) : d;
}

// ---- seek (seek.cpp) -------------------------------------------------------
// Moves *block / *packet, the place a seek found in fp, back to the nearest
// earlier start of a PES packet of pid where decoding can begin (the packet
// is flagged a random access point, or its payload begins a key picture of
// codec) and whose picture comes at or before target_pts (-1: any); when
// only later ones are there (the target lies before them), the earliest of
// those. Looks at most BD_RAP_SCAN_UNITS units back; -1 with the place
// unchanged when there is none or a unit cannot be read. Reads through fp
// with positioned reads.
constexpr long BD_RAP_SCAN_UNITS = 2048;  // 12 MiB: two groups of pictures at 48 Mbit/s
// The stamps of fp are compared with target_pts on line (the item's).
int orva_randomAccessPlace(FILE *fp, int pid, AVCodecID codec, int64_t target_pts, long *block, int *packet,
                           const BD_TimeLine &line = BD_TimeLine{});

// ---- play-item sequence (item_sequence.cpp) --------------------------------
// A place in a play item's clip: the stream, searched and positioned, the
// aligned unit and the byte offset of the source packet to start from, and
// the time searched for (33-bit PTS, -1 none).
struct BD_ItemPlace {
    FILE *fp = nullptr;
    long block = 0;
    int packet = 0;
    int item = 0;
    int64_t target_pts = -1;
    // The source packet where the item's sequence of the clip's clock ends
    // (the next one begins), -1 none: the item is played no further.
    int64_t end_spn = -1;
};
// The walker's side of a seek's hand-over: takes the place the latest seek
// published (its stream is the caller's from then on) into *out; false when
// no place waits. The place's fields always belong to the stream with them.
bool orva_takePlace(BD_MovieData *mdata, BD_ItemPlace *out);
// The clip a play item plays: its own, or in extended mode with --angle N
// the clip of angle N of a multi-angle item that has that angle.
const BD_ClipName &orva_itemClip(const BD_MovieData *mdata, int item);
// Opens the clip of item and finds target in it (90 kHz): ticks after the
// clip's first PTS when from_first_pts, else a time on the item's line
// (orva_lineTime: a title time, or a PTS of the clip's clock).
// 0 with *out holding the open stream; -1 when the clip cannot be opened or
// searched (nothing is left open). Units read are counted in *units_read
// when given. seek.cpp.
int orva_findPlace(const BD_MovieData *mdata, int item, int64_t target, bool from_first_pts, BD_ItemPlace *out,
                   unsigned *units_read = nullptr);

// The walker's side of the sequence; everything below runs on the walker's
// thread. The item whose clip the walker feeds now; frames decoded from it
// carry it on (see orva_frameItem).
void orva_sequenceEnter(BD_MovieData *mdata, int item, int64_t end_spn = -1);
int orva_sequenceItem();
// The time line of that item's stamps: the walker puts each payload's
// stamp on it as the demultiplexer hands it on.
const BD_TimeLine &orva_sequenceLine();
// Whether the walker has reached the end of the item's sequence of the
// clip's clock with source packet spn (counted from the clip's start).
bool orva_sequenceEndsAt(int64_t spn);
// Called for every delivered payload: true once the walker, in extended mode,
// has passed the current item's out time on the video and the audio stream
// (by a margin that covers the decoders' reordering).
bool orva_sequencePassed(const BD_MovieData *mdata, int pid, int64_t pts);
// The play item a decoded frame came from.
int orva_frameItem(const AVFrame *frame);
// Whether a decoded picture is presented: in extended mode only those inside
// its play item's window (in time inside, out time not).
bool orva_sequencePresents(const BD_MovieData *mdata, const AVFrame *frame);
// The same for a sound frame, to the sample: the count of its samples that
// are presented, from sample *skip on (all of them, from 0, outside
// extended mode or without a time stamp). *time receives the frame's time
// stamp: its own, or where the frame before ended (-1 unknown). Called once
// per decoded sound frame, in order.
int orva_sequenceSound(const BD_MovieData *mdata, const AVFrame *frame, int *skip, int64_t *time);
// How the walker goes on after the current item.
enum BD_Join {
    BD_JOIN_END,       // the title has ended
    BD_JOIN_SEAMLESS,  // the next item continues without a decoder restart
    BD_JOIN_RESTART,   // the decoders are drained before the next item
};
// Finds the next play item that can be played (missing or unreadable clips
// are reported on standard error and skipped) and the place of its in time.
BD_Join orva_sequenceNext(BD_MovieData *mdata, BD_ItemPlace *place);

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

// ---- requests that answer at once (control.cpp) ----------------------------
// Requests of the control operations when they must all be carried out: one
// slot per kind, so requests of different kinds never replace each other,
// and within a kind the latest wins. The console stores a slot, then counts
// pending up with release order; the walker loads pending with acquire order,
// then empties each slot with an exchange.
constexpr int BD_NO_REQUEST = -1;
struct BD_Requests {
    std::atomic<int> video{BD_NO_REQUEST};
    std::atomic<int> audio{BD_NO_REQUEST};
    std::atomic<int> subtitle{BD_NO_REQUEST};  // BD_PID_NONE: subtitles off
    std::atomic<bool> seek{false};             // a place is published in mdata
    // Another playlist or title to go to (orva_postNavigation).
    std::atomic<bool> navigation{false};
    // A still held is let go (orva_playback); looked at only while one is.
    std::atomic<bool> still_off{false};
    std::atomic<unsigned> pending{0};
};
extern BD_Requests requests;
// Serial number of the latest place asked for: counted up by the console
// (release) for every seek before its request is posted; read by the walker,
// the frame clock and the sound callback (acquire). Pictures and sound of an
// older place are dropped wherever they are. It stays 0 when seeks wait for
// the ring, so then nothing is ever dropped.
extern std::atomic<unsigned> place_serial;
// The serial of the place the walker decodes (walker thread only).
extern unsigned decode_serial;
// Set when the pipeline is stopped (orva_pipelineStop, any thread; release)
// until its next run, read by the walker and the reader (acquire).
extern std::atomic<bool> pipeline_stopped;
// Whether what the walker decodes now belongs to a place already left, or
// to a pipeline that is stopping (its waits for room end then).
inline bool orva_decodeStale()
{
    return decode_serial != place_serial.load(std::memory_order_acquire) ||
           pipeline_stopped.load(std::memory_order_acquire);
}
// Posts the place a seek has published (pli, fp, block, packet).
void orva_postSeek(BD_MovieData *mdata);
// Whether the walker holds a play item's still: written by the walker
// (release), read by orva_playState (acquire).
extern std::atomic<bool> still_held;
// The latest place serial of the playlist before the one open: pictures of
// that serial or older belong to another playlist than mdata->pl. Written by
// the walker when it opens a playlist (release), read by orva_statusNow
// (acquire).
extern std::atomic<unsigned> playlist_serial;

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

// ---- decode pipeline (pipeline.cpp) ----------------------------------------
// Reads unit mdata->block of fp (the stream the last seek published, now owned
// by the pipeline) and runs the unit reader and the walker until the clip ends.
void orva_pipeline(BD_MovieData *mdata, FILE *fp);
// Ends the walk: both sections return soon (any thread). Extended mode's
// pipeline waits at the end of the title for a seek until then.
void orva_pipelineStop();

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

// ---- video and audio decoding (decode.cpp) ---------------------------------
// Prepares parsers and converters for the selected PIDs. -1 on failure.
int orva_decodeInit(BD_MovieData *mdata);
// Decodes one PES payload of the video / audio PID; returns when it is used up.
// pts: the PES packet's time stamp (90 kHz), -1 when it had none; decoded
// frames carry it on in their best_effort_timestamp.
void orva_videoPath(BD_MovieData *mdata, int pid, unsigned char *stream, long length, int64_t pts = -1);
void orva_audioPath(BD_MovieData *mdata, int pid, unsigned char *stream, long length, int64_t pts = -1);
// A new audio PID: its converter is made on its first frame.
void orva_audioTrackChanged();
// 1 after the latest video decoding step succeeded, 0 after one failed (0 at
// start); audio payloads are dropped while it is 0. Walker thread only.
extern char videook;
// Forgets decoder and parser state after a seek, so the pictures after it are
// not built on references from the old place.
void orva_decodeFlush();
// Presents nothing before target_pts (33-bit PTS; -1: everything): pictures
// and sound decoded from the key picture a seek starts at up to the target
// only serve as references. Holds until each kind has presented a frame.
void orva_decodeFrom(int64_t target_pts);
// The end of a stream: presents the pictures and sound the parsers and
// decoders still hold, makes the last picture visible to the clock, and
// leaves the decoders ready for a new stream.
void orva_decodeDrain();
// A seamless join: the parsers hand on the frame they hold, which belongs to
// the clip before, and start afresh; the decoders keep their references.
void orva_decodeParsersFlush();
// The decoder context of pid was replaced: its parser is made anew.
void orva_decodeReopened(int pid);

// ---- decoders of a play item (title_open.cpp) ------------------------------
// Whether the decoders open on the PIDs of item's primary video and audio
// streams decode the codings it gives them.
bool orva_itemCodingsKept(const BD_MovieData *mdata, int item);
// Opens a decoder of the right coding on every primary video and audio PID
// of item whose decoder decodes another (walker thread, between clips).
// 0 when every stream has one, -1 when some could not be opened.
int orva_openItemDecoders(BD_MovieData *mdata, int item);
// Held by the walker while it replaces a context in pCodecCtx, and by any
// other thread that looks at one during playback (orva_trackPlayable): a
// replaced context is freed once the walker has let it go.
std::mutex &orva_decoderTableLock();
// A track change to pid: its decoder and parser may still hold the place
// where the track was left (seeks flush only the PIDs in play), so they
// forget it.
void orva_decodeTakeUp(int pid);

// ---- presentation graphics subtitles (subtitles.cpp) -----------------------
// Subtitle state; the walker's thread alone reads and writes it.
struct BD_SubState {
    int sub_x = 0, sub_y = 0;
    int subpict_left = 0, subpict_top = 0;
    int subpict_width = 0, subpict_height = 0;
    unsigned char subpict_p_y[256] = {};
    unsigned char subpict_p_cr[256] = {};
    unsigned char subpict_p_cb[256] = {};
    unsigned char subpict_p_a[256] = {};
    unsigned char *subpict_data = nullptr;  // Y, Cr, Cb, alpha per pixel
    size_t capacity = 0;                    // bytes of subpict_data
    long subpict_datalength = 0;
    int video_w = 0, video_h = 0;  // the size the composition was made for
    int64_t set_pts = -1;          // the display set's time stamp (90 kHz)
    char nullpict = 2;  // 0 shown, 1 decoded and waiting for the end segment, 2 hidden
};
extern BD_SubState sub;

// Allocates the overlay for a width x height picture; state to its start values.
int orva_subInit(int width, int height);
// Handles the segment at the start of one PES payload of the subtitle PID;
// pts: the PES packet's time stamp (90 kHz), -1 none.
void orva_subSegment(const unsigned char *stream, long length, int64_t pts = -1);
// A move to a new place (a seek, a stop, a join that restarts the decoders):
// the overlay is hidden and an unfinished object dropped.
void orva_subReset();
// A subtitle track change: the overlay is hidden until an end segment.
void orva_subTrackChange();
// Blends the overlay into a planar YUV 4:2:0 picture of width x height.
void orva_subDraw(uint8_t *const planes[3], const int strides[3], int width, int height);
