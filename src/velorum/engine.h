// Interfaces shared by the files of the playback engine (not used outside it).
#pragma once

#include <SDL/SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "velorum.h"

// ---- events (playback.cpp) ------------------------------------------------
// Prints "EVENT: " and the formatted text as one line on standard output: the
// way the engine tells of something that happens on its own (not an answer
// to a command; no answer begins so).
void orva_event(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- disc files (files.cpp) ------------------------------------------------
// Opens path for reading when it names a regular file (a directory, FIFO or
// device never is: reading one would fail or block). Null otherwise; then
// *not_regular, when given, tells whether the file exists but is of another
// type.
FILE *orva_openRegular(const char *path, bool *not_regular = nullptr);

// ---- picture ring and frame clock (clock.cpp) -----------------------------
constexpr int BD_RING_SLOTS = 256;
constexpr int BD_WINDOW_W = 1200;
constexpr int BD_WINDOW_H = 675;

extern SDL_Surface *scr;
extern AVFrame *pFrameBGR[BD_RING_SLOTS];
extern unsigned char *buffer[BD_RING_SLOTS];
// setframe: written by the walker (release), read by the clock (acquire).
// viewframe, viewsleep: written by the clock, read by the walker.
extern std::atomic<int> setframe;
extern std::atomic<int> viewframe;
extern std::atomic<int> viewsleep;
// Set once the decode pipeline has ended: the pictures left in the ring are
// shown even though it will never be full again.
extern std::atomic<bool> pipeline_ended;

// Frame period in microseconds for a playlist frame-rate code; 0 when the
// code has no period.
int orva_framePeriod(int rate_code);
// Full: 255 pictures wait (setframe one slot behind viewframe).
bool orva_ringFull(int set, int view);
// What is known of the picture in each slot: its time stamp (90 kHz, -1
// unknown) and its play item. Written by the walker before its setframe
// release, read by the clock after its acquire.
struct BD_RingSlot {
    int64_t pts = -1;
    int item = 0;
};
extern BD_RingSlot ring_info[BD_RING_SLOTS];
// Time stamp and play item of the picture on screen (pts -1 before the
// first); written by the clock after the window shows it (item first, then
// pts with release), read by any thread (pts with acquire, then item).
extern std::atomic<int64_t> shown_pts;
extern std::atomic<int> shown_item;
// The walker's side: advances setframe, waits while the ring is full, then
// converts picture into the new slot. pts is the picture's time stamp.
void orva_ringPut(BD_MovieData *mdata, const AVFrame *picture, int64_t pts = -1);
// One tick of the frame clock.
void orva_count();
// Starts the clock thread, which runs orva_count once per period. -1 on failure.
int orva_clockStart(int period_us);

// ---- the window's life and events (events.cpp) ------------------------------
// Held around the library's window and sound calls that different threads
// make: the playback thread's set-up, each clock tick, the window thread's
// polls; a quit takes it for good.
std::mutex &orva_windowLock();
// The window's caption: the disc's folder and the program's name in extended
// mode. Points to storage that stays valid.
const char *orva_windowCaption(const BD_MovieData *mdata);
// Extended mode: starts the pipeline on fp on a thread of its own, then reads
// the window's events on the calling thread (the one that made the window)
// for the life of the process, turning keys and the close button into
// controls for the handler.
void orva_windowRun(BD_MovieData *mdata, FILE *fp);

// ---- decode pipeline (pipeline.cpp) --------------------------------------
// Reads unit mdata->block of fp (the stream the last seek published, now owned
// by the pipeline) and runs the unit reader and the walker until the clip ends.
void orva_pipeline(BD_MovieData *mdata, FILE *fp);

// ---- sound output (sound.cpp) ---------------------------------------------
// The sample buffer: the first dlen bytes of data are queued.
struct sample {
    unsigned char *data = nullptr;
    std::atomic<uint32_t> dlen{0};
    // 1 while a take or an append owns the buffer; taken by compare-and-swap.
    std::atomic<char> datalock{0};
};
constexpr uint32_t BD_SOUND_BUFFER = 0xa00000;  // 10 MiB
constexpr int BD_PCM_BYTES = 384000;            // one decoder output block

extern sample sound;
extern SDL_AudioSpec s_fmt;
// Whether a sound device is open (an audio PID was selected at set-up).
extern std::atomic<bool> sound_open;

// Opens the device for the audio stream of mdata->pids[1], allocates the
// sample buffer and the PID's PCM block, starts the device. -1 on failure.
int orva_soundOpen(BD_MovieData *mdata);
void mixaudio(void *userdata, Uint8 *stream, int len);
// Bytes queued above which the walker waits before appending; at least
// 1024 device blocks. The frame clock also ends a halt when the queue is over
// it, since the walker can then add no picture until sound is played.
uint32_t orva_soundLimit();
// Appends n bytes (n <= BD_PCM_BYTES), waiting while the buffer is over its
// limit or owned by a take.
void orva_soundAppend(const unsigned char *pcm, uint32_t n);
// The frame clock's halt (empty and pause) and restart.
void orva_soundHalt();
void orva_soundResume();

// ---- video and audio decoding (decode.cpp) --------------------------------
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
// A track change to pid: its decoder and parser may still hold the place
// where the track was left (seeks flush only the PIDs in play), so they
// forget it.
void orva_decodeTakeUp(int pid);

// ---- presentation graphics subtitles (subtitles.cpp) ----------------------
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
    char nullpict = 2;  // 0 shown, 1 decoded and waiting for the end segment, 2 hidden
};
extern BD_SubState sub;

// Allocates the overlay for a width x height picture; state to its start values.
int orva_subInit(int width, int height);
// Handles the segment at the start of one PES payload of the subtitle PID.
void orva_subSegment(const unsigned char *stream, long length);
// A subtitle track change: the overlay is hidden until an end segment.
void orva_subTrackChange();
// Blends the overlay into a planar YUV 4:2:0 picture of width x height.
void orva_subDraw(uint8_t *const planes[3], const int strides[3], int width, int height);
