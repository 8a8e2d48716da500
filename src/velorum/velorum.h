// Playback engine: the movie record, title loading, the title's time line and
// the start of playback. The disc layer's playlist record (playlist.h), the
// options and policy (options.h) and the control operations (control.h) are
// included for the engine's users.
//
// Threads that touch the movie record:
//   console  - main: start-up, control operations, orva_seek
//   walker   - one section of the decode pipeline (serves pb_status requests)
//   reader   - the other section (reads aligned units through the pipeline's stream)
// A writer stores its argument fields first and pb_status last with release
// order; the walker loads pb_status with acquire order before reading them.
// With control that answers at once (the policy's answers_at_once) requests go to one slot
// per kind instead (BD_Requests, engine.h) and pb_status only rests: paused
// or playing. With the disc's navigation the walker also replaces the
// playlist in the record (orva_playlistOpen) while it holds the console's
// commands off (console_hold), so the record's playlist has one reader or
// writer at a time: the walker, or the console (and the window's controls).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "codings.h"
#include "control.h"
#include "options.h"
#include "playlist.h"

// The movie record: the player's one record. The playlist in it changes with
// the disc's navigation (orva_playlistOpen); the decoders, the window and the
// sound device go on.
struct BD_MovieData {
    // Where playback resumes; written by orva_seek (console) before pb_status 2,
    // read by the walker after it has seen 2.
    std::atomic<long> block{0};
    std::atomic<int> packet{0};
    // The time the seek looked for (33-bit PTS of the clip's 90 kHz clock, -1
    // none); pictures and sound before it are decoded but not presented.
    // Written and read like block and packet.
    std::atomic<int64_t> target_pts{-1};
    // The source packet where the place's sequence of the clip's clock ends
    // (the item plays no further), -1 none. Written and read like block.
    std::atomic<int64_t> end_spn{-1};
    char disc_root[512] = {};
    // The number of the playlist open (NNNNN.mpls). Set where pl is.
    int playlist = 0;
    // Whether pl was opened in place of another one (orva_playlistOpen).
    bool playlist_opened = false;
    // Video, audio, subtitle and a fourth PID. Set by the console before the
    // playback thread starts; afterwards written and read by the walker only.
    int pids[4] = {BD_PID_NONE, BD_PID_NONE, BD_PID_NONE, BD_PID_NONE};
    std::atomic<int> pli{0};
    // The play item the title opens with, whose clip was probed and whose
    // tables gave the decoders and the start-up tracks: 0, or with the whole
    // title the first item whose clip can be opened. Set by orva_setMovie.
    int first_item = 0;
    AVFormatContext *pFormatCtx = nullptr;
    AVCodecContext **pCodecCtx = nullptr;  // [BD_PID_COUNT]
    AVFrame **pFrame = nullptr;            // [BD_PID_COUNT]
    short **pPCM = nullptr;                // [BD_PID_COUNT]
    // [p_vs_length[0]], [p_as_length[0]]: the decoder opened for each
    // primary stream; null for one that extended mode skipped.
    const AVCodec **pvCodec = nullptr;
    const AVCodec **paCodec = nullptr;
    // A stream positioned by a successful seek and not yet taken by the
    // pipeline (null once taken). The seek and the pipeline hand it over with
    // atomic exchanges, so each stream has exactly one owner at any time.
    std::atomic<FILE *> fp{nullptr};
    std::atomic<char> pb_status{BD_PAUSED};
    BD_PlayList pl;
    SwsContext *imgConvertCtx = nullptr;
    BD_Options opt;
};

// Reads the movie playlist "%s/BDMV/PLAYLIST/%05d.mpls" into mdata->pl and
// copies disc_root into mdata->disc_root. 0 on success, -1 on failure (file
// missing, wrong magic, any count/length/address past the end of the file,
// a clip name with "/", a path that does not fit in 512 bytes).
int orva_readPlayList(BD_MovieData *mdata, const char *disc_root, int playlist_num);
// The same reader with the reason of a failure: orva_readPlayList returns 0
// exactly when this returns BD_PL_OK.
BD_PlayListResult orva_readPlayListWhy(BD_MovieData *mdata, const char *disc_root, int playlist_num);

// The PID a start-up choice selects for request (BD_AUDIO_CHANGE or
// BD_SUB_CHANGE), from the first play item's table and the opened decoders:
// a PID or the first stream of a language must be one the title has and can
// play (audio with an opened decoder, subtitles presentation graphics); off
// is BD_PID_NONE. Without a choice the default player takes 0x1100 (when
// its decoder is open, else none) and 0x1200; extended mode the first
// playable stream of the kind, or none. 0, or -1 with the reason in why.
int orva_resolveTrack(const BD_MovieData *mdata, char request, const BD_TrackChoice &choice, int *pid,
                      std::string *why);
// Sets mdata->pids for the start of playback from mdata->opt (video 0x1011,
// the audio and subtitle choices, none) and checks opt.angle against the
// title. -1, after one line on err naming the refused option, when a choice
// names what the title does not have.
int orva_chooseStartTracks(BD_MovieData *mdata, FILE *err);

// Title time: 45 kHz ticks from the start of the title, the play items'
// windows (in to out time) laid end to end in playlist order.
// The length of item i's window (i < the playlist's items): its out time
// after its in time on the circle of the 45 kHz clock, wrap included; 0 for
// an item whose out time lies before its in time.
uint32_t orva_itemWindow(const BD_PlayList &pl, size_t i);
// The title time of playlist time pos inside play item item (pos clamped to
// the item's window).
uint64_t orva_titleTime(const BD_PlayList &pl, int item, uint32_t pos);
// The play item and its playlist time at title time t; false when t lies at
// or past the end of the title (or the title has no play items).
bool orva_titlePlace(const BD_PlayList &pl, uint64_t t, int *item, uint32_t *pos);
// The whole title's length in 45 kHz ticks.
uint64_t orva_titleLength(const BD_PlayList &pl);
// The time line the engine queues and compares a play item's stamps on.
// With the policy's title time line, a stamp becomes a title time: 90 kHz
// ticks on one 64-bit line through every item, the item's window laid after
// the windows before it, plus BD_LINE_ORIGIN so that what lies before the
// title's first in time stays positive (-1 is "no time" everywhere). Else
// the stamps themselves, compared on their 2^33 circle.
constexpr int64_t BD_LINE_ORIGIN = int64_t(1) << 32;
struct BD_TimeLine {
    const BD_PlayList *pl = nullptr;
    int item = 0;
    bool title = false;  // the title time line; else the stamps
    int64_t in = 0;      // the item's in time: 90 kHz, as a stamp or on the title line
};
BD_TimeLine orva_timeLine(const BD_MovieData *mdata, int item);
// Stamp pts (90 kHz, modulo 2^33) of the line's item on the line; -1 stays
// -1. A stamp lies after the in time by its forward distance on the 2^33
// circle when that is nearer the window than the way back to the in time,
// else before it: each side takes half of the circle outside the window.
int64_t orva_lineTime(const BD_TimeLine &line, int64_t pts);
// A time on the line back to the item's stamp (modulo 2^33), for the logs.
int64_t orva_lineStamp(const BD_TimeLine &line, int64_t t);
// Ticks of a time on the line after the item's in time (negative before it).
int64_t orva_lineAhead(const BD_TimeLine &line, int64_t t);

// Opens a title: reads the playlist, probes the first clip and opens the
// decoders of play item 0. 0 on success, -1 on failure.
int orva_setMovie(BD_MovieData *mdata, const char *disc_root, int playlist_num);
// Extended mode's navigation, on the walker's thread with the console's
// commands held off: reads playlist `playlist` of the disc into mdata in
// place of the one playing and opens the decoders of its first play item;
// the window, the sound device and the walker go on. -1, with the reason in
// *why and the playlist playing unchanged, when it cannot be read.
int orva_playlistOpen(BD_MovieData *mdata, int playlist, std::string *why);
// Control that answers at once: posts the track of each kind (video, audio,
// subtitle PID) that differs from the one served and can be played.
void orva_postTracks(BD_MovieData *mdata, int video, int audio, int subtitle);
// Seeks to where a playlist starts: mark `mark` when it has it, else play
// item `item` at playlist time `time` (45 kHz; -1 its in time), else the
// title's start (its first mark, or the in time of its first play item).
// *title_time receives the place on the title's clock. -1 when it has no place.
int orva_seekStart(BD_MovieData *mdata, int item, int mark, int64_t time, uint64_t *title_time);
// Seeks to the picture on screen (the playlist's start when none is), so
// that what the walker decodes from now on replaces what is queued.
int orva_seekShown(BD_MovieData *mdata);
// After a failed opening: writes one line on err naming the path at fault and
// why (no such folder, no BDMV folder, the BDMV folder itself, no such
// playlist, a damaged playlist, a missing first clip). Writes nothing when the
// opening has named the cause itself (a coding it refuses). root_given false:
// disc_root is the default one, and a missing one hints at the argument.
void orva_explainOpenFailure(FILE *err, const char *disc_root, int playlist_num, bool root_given);

// Sets the sound and window library's variables the player relies on (the
// user's own settings win). setenv is not safe while other threads run, so
// main calls this first, before any thread starts.
void orva_prepareEnv();
// Start routine of the playback thread; returns -1 when playback has ended.
int orva_playloopf(BD_MovieData *mdata);
