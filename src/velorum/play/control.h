// The play layer's control and status operations: what the console and the
// window ask of playback, and what they read back. Each posts a request or
// reads published state and returns at once.
#pragma once

#include <atomic>
#include <cstdint>

struct BD_MovieData;

// pb_status values: two resting states and four requests.
enum : char {
    BD_PAUSED = 0,
    BD_PLAYING = 1,
    BD_SEEKED = 2,        // pli, fp, block, packet describe a new place
    BD_VIDEO_CHANGE = 3,  // tracksaver holds the new video PID
    BD_AUDIO_CHANGE = 4,
    BD_SUB_CHANGE = 5,
};

// The PID of the latest track-change request; stored before its pb_status.
extern std::atomic<int> tracksaver;

// Control operations: post a request and return at once (console thread).
void orva_playback(BD_MovieData *mdata);
void orva_pause(BD_MovieData *mdata);
void orva_changeVideoTrack(BD_MovieData *mdata, int track);
void orva_changeAudioTrack(BD_MovieData *mdata, int track);
void orva_changeSubpictureTrack(BD_MovieData *mdata, int track);
// Whether a track change may be served: a video or audio PID needs an opened
// decoder of that kind on pCodecCtx[track]; a subtitle PID must lie in the PID
// range or be BD_PID_NONE (subtitles off). request is BD_VIDEO_CHANGE,
// BD_AUDIO_CHANGE or BD_SUB_CHANGE.
bool orva_trackPlayable(const BD_MovieData *mdata, char request, int track);
// The video, audio and subtitle track (kind 0, 1, 2) the walker serves now:
// the start tracks, then each change once the walker has made it (a change
// that fails, such as a sound device that cannot be opened, leaves the old
// one). Any thread.
int orva_trackServed(int kind);
// Walker (or the start-up before it): mdata->pids[0..2] are served now.
void orva_tracksServed(const BD_MovieData *mdata);

// Finds the place of time pos (45 kHz) and posts it (orva_postSeek); -1 when none.
int orva_seek(BD_MovieData *mdata, uint32_t pos);
// The same inside play item `item` alone (its playlist clock may repeat the
// times of other items); -1 when pos is outside the item or it has no place.
int orva_seekItem(BD_MovieData *mdata, int item, uint32_t pos);
// Seeks to playlist mark k (0 <= k < mark_length): to its time, or in
// extended mode to its time inside its own play item (mark_idRef), since
// items' clocks may repeat each other's times. -1 when it has no place.
int orva_seekMark(BD_MovieData *mdata, int k);
// Units read by the last orva_seek (console thread; for tests and benchmarks).
extern unsigned orva_seek_units_read;
// Pauses and seeks to the first playlist mark.
void orva_stop(BD_MovieData *mdata);
// The PTS (90 kHz, modulo 2^32) that the seek takes to stand for play item
// item's in time: the first PES header's of its clip, or in extended mode the
// in time itself (doubled); -1 when the clip cannot be read or holds none.
// Reads the file (console side).
int64_t orva_clipFirstPts(const BD_MovieData *mdata, int item);

// Where playback stands.
enum BD_PlayState : char {
    BD_STATE_PLAYING,
    BD_STATE_PAUSED,
    BD_STATE_SEEKING,  // a new place is asked for and not yet taken up
    BD_STATE_ENDED,    // the pipeline has ended and its last picture is shown
    BD_STATE_STILL,    // a play item's still holds its last picture
};
const char *orva_playStateName(BD_PlayState state);
// The state now; any thread. A seek or track change of control that answers
// at once is "seeking" until its first picture is on screen. Reads pb_status
// (written by the console and, in the default player, the walker),
// place_serial (console) and shown_serial (frame clock), pipeline_ended
// (playback thread) and the ring's indexes (walker, frame clock), each with
// acquire order. Pictures dropped and repeated to keep to the sound are
// frames_dropped and frames_repeated (engine.h; frame clock).
BD_PlayState orva_playState(const BD_MovieData *mdata);
struct BD_Status {
    BD_PlayState state = BD_STATE_PLAYING;
    bool shown = false;       // a picture is on screen; the fields below describe it
    int item = 0;             // its play item
    uint32_t time = 0;        // its time on the playlist clock (45 kHz)
    uint64_t title_time = 0;  // 45 kHz ticks from the start of the title
    // Pictures dropped and repeated so far to keep to the sound device.
    unsigned dropped = 0, repeated = 0;
};
// The state and the picture on screen now. Reads the clip's first PTS once
// per play item, so callers take turns (the console's lock orders them).
BD_Status orva_statusNow(const BD_MovieData *mdata);

// What the window's controls ask for (extended mode).
enum BD_WindowControl : char {
    BD_CONTROL_QUIT,  // q, Escape, the close button
    BD_CONTROL_PAUSE_TOGGLE,
    BD_CONTROL_BACK_10,
    BD_CONTROL_FORWARD_10,
    BD_CONTROL_BACK_60,
    BD_CONTROL_FORWARD_60,
    BD_CONTROL_PREVIOUS_CHAPTER,
    BD_CONTROL_NEXT_CHAPTER,
    BD_CONTROL_NEXT_AUDIO,
    BD_CONTROL_NEXT_SUBTITLE,
    BD_CONTROL_VOLUME_DOWN,  // 9
    BD_CONTROL_VOLUME_UP,    // 0
    BD_CONTROL_MUTE_TOGGLE,  // m
    BD_CONTROL_SHOW_OSD,     // o: the position bar, without an answer
};
// Carries out a control on the thread that reads the window's events.
using BD_ControlHandler = void (*)(BD_MovieData *mdata, BD_WindowControl control);
// Set once, before the playback thread starts.
void orva_setControlHandler(BD_ControlHandler handler);
// Prints "EVENT: " and the formatted text as one line on standard output: the
// way the engine tells of something that happens on its own (not an answer
// to a command; no answer begins so). event_lines.cpp.
void orva_event(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The navigation of a disc's titles, carried out by the walker's thread in
// extended mode. playlist_ended: after "EVENT: end of playlist N" and its
// last picture shown, the title goes on; true when it opened another
// playlist in mdata and posted its start (the walk goes on there), false
// when the title has ended. navigate: a
// navigation posted (orva_postNavigation) is due; the handler opens the
// playlist it goes to and posts its start. Both run with nothing of the
// walker's held, on the session's record.
struct BD_NavigationHooks {
    void *session = nullptr;
    bool (*playlist_ended)(void *session, BD_MovieData *mdata) = nullptr;
    void (*navigate)(void *session, BD_MovieData *mdata) = nullptr;
};
// Set once, before the playback thread starts; hooks outlives playback.
void orva_setNavigation(const BD_NavigationHooks *hooks);
// The user-operation masks of the playlist and of the play item the walker
// plays, or'ed (64 bits, operations counted from the top bit: BD_UserOp in
// menu.h). Written by the walker at each item it enters (release), read by
// any thread (acquire).
uint64_t orva_userOpMask();
// Any thread: the walker leaves the place it plays (what it has queued is
// dropped) and calls the navigate hook before its next packet.
void orva_postNavigation();
// Ends the program with status 0 after closing what can be closed of the
// sound device and the window; any thread may call it. With threads joined
// at quit (orva_quitSetUp) it only asks for the end and returns: the
// threads wind down and the console's thread ends the program
// (orva_quitAsked, orva_playbackEnd).
void orva_quit();
// Chooses how quits end the program; called once by the console's thread
// before any other thread starts. With joined threads a quit asked on
// another thread interrupts the console's read.
void orva_quitSetUp(bool threads_joined);
// Whether a quit was asked (any thread).
bool orva_quitAsked();
// After a quit, on the console's thread once the playback thread is joined:
// stops and joins the clock thread, then closes the sound device and the
// window.
void orva_playbackEnd();

