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
// A wait for a state another thread changes: read orva_wakeCount of the
// waiting thread's channel, check the state, and if it is not there yet
// orva_waitWake with the count read, then check again. Any thread calls
// orva_wake after a change a wait may be waiting for, naming the channels of
// the threads that wait for it: the walker (ring and sound room, requests,
// the reader's hand-over, the pictures shown), the reader (the walker's
// hand-over), the clock at rest (requests, the display's changes). A change
// whose waiters are not known wakes them all.
enum BD_WakeChannel : unsigned {
    BD_WAKE_WALKER = 1,
    BD_WAKE_READER = 2,
    BD_WAKE_CLOCK = 4,
    BD_WAKE_ALL = 7,
};
unsigned orva_wakeCount(BD_WakeChannel channel);
void orva_wake(unsigned channels = BD_WAKE_ALL);
void orva_waitWake(BD_WakeChannel channel, unsigned seen);
// The same wait, ending at the latest at time until.
void orva_waitWakeUntil(BD_WakeChannel channel, unsigned seen, std::chrono::steady_clock::time_point until);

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

// ---- decode pipeline (pipeline.cpp) ----------------------------------------
// Reads unit mdata->block of fp (the stream the last seek published, now owned
// by the pipeline) and runs the unit reader and the walker until the clip ends.
void orva_pipeline(BD_MovieData *mdata, FILE *fp);
// Ends the walk: both sections return soon (any thread). Extended mode's
// pipeline waits at the end of the title for a seek until then.
void orva_pipelineStop();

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
