// Playback engine: the movie record, title loading, seek and playback.
//
// Threads that touch the movie record:
//   console  - main: start-up, control operations, orva_seek
//   walker   - one section of the decode pipeline (serves pb_status requests)
//   reader   - the other section (reads aligned units through the pipeline's stream)
// A writer stores its argument fields first and pb_status last with release
// order; the walker loads pb_status with acquire order before reading them.
// With control that answers at once (the policy's answers_at_once) requests go to one slot
// per kind instead (BD_Requests, engine.h) and pb_status only rests: paused
// or playing.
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

// Tables indexed by PID cover every 13-bit value.
constexpr int BD_PID_COUNT = 8192;
// PID that matches no packet ("no track").
constexpr int BD_PID_NONE = 0xffff;
using BD_ClipName = std::array<char, 6>;  // 5 characters and a NUL: used in paths
using BD_Chars5 = std::array<char, 5>;    // file bytes, not terminated
using BD_Chars4 = std::array<char, 4>;
using BD_Lang = std::array<char, 3>;

// The parsed movie playlist. Filled once by the playlist reader; read-only after.
// Tables indexed by play item have playlength elements, by sub-path sublength
// elements, by mark mark_length elements; stream tables have the kind's count.
// Every inner table has as many elements as the count it belongs to: angles
// max(1, angleEntries[i]) (1 without angles), sub-play items sub_length[s],
// clip entries max(1, sub_clipEntries[s][t]), references the list's *_ref_len.
struct BD_PlayList {
    BD_Chars4 version{};
    uint8_t appinf_pl_type = 0;
    uint16_t appinf_pl_count = 0;
    uint32_t appinf_pl_uomask = 0;
    uint32_t appinf_pl_uomask2 = 0;
    uint8_t appinf_pl_flags = 0;
    uint16_t playlength = 0;
    uint16_t sublength = 0;

    // [i][a]: play item i, angle a (0 = the play item's own clip)
    std::vector<std::vector<BD_ClipName>> clipname;
    std::vector<std::vector<BD_Chars4>> codecId;
    std::vector<uint8_t> multiangle;
    std::vector<uint8_t> c_condition;
    std::vector<std::vector<uint8_t>> stcId;
    std::vector<uint32_t> intime;   // 45 kHz
    std::vector<uint32_t> outtime;  // 45 kHz
    std::vector<uint32_t> pl_uomask;
    std::vector<uint32_t> pl_uomask2;
    std::vector<uint8_t> pl_RAflag;
    std::vector<uint8_t> stillmode;
    std::vector<uint16_t> stilltime;
    std::vector<uint8_t> angleEntries;
    std::vector<uint8_t> angleDiffAudio;
    std::vector<uint8_t> angleSeamlessChange;

    // stream counts per play item
    std::vector<uint8_t> p_vs_length;
    std::vector<uint8_t> p_as_length;
    std::vector<uint8_t> pgtxs_length;
    std::vector<uint8_t> igs_length;
    std::vector<uint8_t> s_vs_length;
    std::vector<uint8_t> s_as_length;
    std::vector<uint8_t> pip_pgtxs_length;

    // [i][j]: stream j of its kind in play item i. The *_stream_t fields keep
    // the stream entry type: 1 is a stream of the play item's own clip, 2 to 4
    // one that a sub-path carries; *_pid is the stream's PID in either case.
    std::vector<std::vector<uint8_t>> vs_stream_t;
    std::vector<std::vector<uint32_t>> vs_pid;
    std::vector<std::vector<uint8_t>> vs_coding;
    std::vector<std::vector<uint8_t>> vs_format;
    std::vector<std::vector<uint8_t>> vs_framerate;

    std::vector<std::vector<uint8_t>> as_stream_t;
    std::vector<std::vector<uint32_t>> as_pid;
    std::vector<std::vector<uint8_t>> as_coding;
    std::vector<std::vector<uint8_t>> as_ptype;
    std::vector<std::vector<uint8_t>> as_samplerate;
    std::vector<std::vector<BD_Lang>> as_lang;

    std::vector<std::vector<uint8_t>> pgtxs_stream_t;
    std::vector<std::vector<uint32_t>> pgtxs_pid;
    std::vector<std::vector<uint8_t>> pgtxs_coding;
    std::vector<std::vector<BD_Lang>> pgtxs_lang;

    std::vector<std::vector<uint8_t>> igs_stream_t;
    std::vector<std::vector<uint32_t>> igs_pid;
    std::vector<std::vector<uint8_t>> igs_coding;
    std::vector<std::vector<BD_Lang>> igs_lang;

    std::vector<std::vector<uint8_t>> s_vs_stream_t;
    std::vector<std::vector<uint32_t>> s_vs_pid;
    std::vector<std::vector<uint8_t>> s_vs_coding;
    std::vector<std::vector<uint8_t>> s_vs_format;
    std::vector<std::vector<uint8_t>> s_vs_framerate;
    std::vector<std::vector<uint32_t>> s_vs_sa_ref_len;
    std::vector<std::vector<std::vector<uint8_t>>> s_vs_sa_ref;
    std::vector<std::vector<uint32_t>> s_vs_pip_ref_len;
    std::vector<std::vector<std::vector<uint8_t>>> s_vs_pip_ref;

    std::vector<std::vector<uint8_t>> s_as_stream_t;
    std::vector<std::vector<uint32_t>> s_as_pid;
    std::vector<std::vector<uint8_t>> s_as_coding;
    std::vector<std::vector<uint8_t>> s_as_ptype;
    std::vector<std::vector<uint8_t>> s_as_samplerate;
    std::vector<std::vector<BD_Lang>> s_as_lang;
    std::vector<std::vector<uint32_t>> s_as_pa_ref_len;
    std::vector<std::vector<std::vector<uint8_t>>> s_as_pa_ref;

    // [s][t][c]: sub-path s, sub-play item t (sub_length[s] of them), clip entry c
    std::vector<std::vector<std::vector<BD_Chars5>>> sub_clipname;
    std::vector<std::vector<std::vector<BD_Chars4>>> sub_codecId;
    std::vector<std::vector<std::vector<uint8_t>>> sub_stcId;
    std::vector<uint8_t> sub_type;
    std::vector<uint8_t> sub_isrepeat;
    std::vector<uint8_t> sub_length;
    // [s][t]
    std::vector<std::vector<uint8_t>> sub_c_condition;
    std::vector<std::vector<uint8_t>> sub_multiClip;
    std::vector<std::vector<uint32_t>> sub_intime;
    std::vector<std::vector<uint32_t>> sub_outtime;
    std::vector<std::vector<uint32_t>> sub_syncPlayID;
    std::vector<std::vector<uint32_t>> sub_startPTS;
    std::vector<std::vector<uint8_t>> sub_clipEntries;

    uint16_t mark_length = 0;
    std::vector<uint8_t> mark_type;
    std::vector<uint16_t> mark_idRef;
    std::vector<uint32_t> mark_timestamp;  // 45 kHz
    std::vector<uint16_t> mark_entry_es_pid;
    std::vector<uint32_t> mark_duration;
};

// pb_status values: two resting states and four requests.
enum : char {
    BD_PAUSED = 0,
    BD_PLAYING = 1,
    BD_SEEKED = 2,        // pli, fp, block, packet describe a new place
    BD_VIDEO_CHANGE = 3,  // tracksaver holds the new video PID
    BD_AUDIO_CHANGE = 4,
    BD_SUB_CHANGE = 5,
};

// A start-up choice of an audio or subtitle track (--audio, --subtitles).
enum BD_TrackChoiceKind : char {
    BD_CHOICE_DEFAULT = 0,  // the mode's own start-up track
    BD_CHOICE_PID,          // the stream of this PID
    BD_CHOICE_LANG,         // the first stream of this language
    BD_CHOICE_OFF,          // none
};
struct BD_TrackChoice {
    BD_TrackChoiceKind kind = BD_CHOICE_DEFAULT;
    int pid = BD_PID_NONE;
    BD_Lang lang{};
};

// Options of the command line. Filled once by the console before the title is
// opened and read-only afterwards, so every thread may read them without
// synchronisation (the thread start orders the writes before the reads).
// Each extension of extended mode reads its own field; the default player
// is what all fields at their defaults give.
struct BD_Options {
    // --extended: every coding FFmpeg decodes, the whole title, control that
    // answers at once.
    bool extended = false;
    BD_TrackChoice audio;      // --audio
    BD_TrackChoice subtitles;  // --subtitles
    // --angle: 1 is the play item's own clip; 2 and up the further angles of
    // multi-angle play items, which extended mode plays (orva_itemClip).
    int angle = 1;
    // -v: the probe's dump and library notices on standard error.
    bool verbose = false;
    // Without --playlist, play title 1 as the disc's navigation directs
    // (extended mode), the longest playlist when it has none.
    bool disc_navigation = false;
    // --region: the player's region the disc may test (1 A, 2 B, 4 C).
    uint32_t region = 1;
    // Subtitle display sets shown by the clock over the window picture, read
    // back to their start after a seek, instead of drawn into decoded pictures.
    bool subtitles_by_clock = false;
    // A resizable window at the picture's display aspect, the picture scaled
    // to fit with black bars, full screen by key and double click.
    bool window_fits_picture = false;
    // The window's first size (KINORO_WINDOW_SIZE=WxH); 0: as the picture fits the screen.
    int window_w = 0, window_h = 0;
    // The program ends (status 0) once the end of the title has played.
    bool end_with_title = false;
    // volume N, mute and their keys; status names the level.
    bool sound_level_control = false;
    // The position bar and track texts drawn over the window picture (--no-osd: off).
    bool on_screen_display = false;
    // Console forms users expect: seek m:ss, chapter alone answered as chapter.
    bool console_short_forms = false;
    // The menus of a title's interactive graphics shown over the picture and
    // driven by keys, mouse and console commands (with disc_navigation).
    bool disc_menus = false;
    // HDR (PQ, HLG) pictures tone mapped and BT.2020 ones converted to SDR BT.709.
    bool tone_map_hdr = false;
    // --audio and --subtitles take comma lists of preferences: the first
    // choice the title can play, else its default track with a note.
    bool track_preference_lists = false;
};

// How the engine behaves where the default player and extended mode differ:
// every such choice, resolved from the options in one place (policy.cpp).
// The engine reads these fields; it never asks which mode it runs in.
struct BD_Policy {
    // Codings: every primary coding FFmpeg decodes, a stream no decoder
    // plays skipped with a line; else the default set, and such a stream
    // refuses the title.
    bool every_coding;
    // Standard output carries only answers and events: the probe's marks
    // and dump go to standard error with -v, library notices are silenced.
    bool quiet_output;
    // Tracks at start-up: the first playable stream of each kind, instead of
    // 0x1100 and 0x1200.
    bool first_playable_tracks;
    // The whole title: every play item's window in playlist order, angles,
    // marks inside their own items, an event at the end; else the first
    // item's clip, whole, and playback ends with it.
    bool whole_title;
    // Play item times are stamps of the clip's own clock; else they are laid
    // onto the clip from its first time stamp.
    bool item_times_on_clip_clock;
    // Stamps are queued, compared and reported on one 64-bit title time
    // line through the 2^33 circle of the stamps (orva_lineTime); else on the 32-bit
    // playlist clock, from the clip's first stamp.
    bool title_time_line;
    // Requests: one slot per kind, served before each packet, with serials
    // that drop what an older place decoded; else the one status box.
    bool answers_at_once;
    // Pictures decoded ahead (a divisor of the ring's 256 slots).
    int ring_pictures;
    // Pictures shown by the sound device's clock (dropped and repeated to
    // keep to it, counted in status); else by the fixed frame clock.
    bool clock_follows_sound;
    // Sound of a place plays once its video has decoded, through later
    // video errors; else only while the latest video decode succeeded.
    bool sound_gated_by_place;
    // The sound device: stereo, more channels mixed down with the centre at
    // -3 dB (full level, limited rather than clipped); else the start track's
    // own channels.
    bool stereo_device;
    // The window: keys, a caption naming the disc, events read on the thread
    // that made it while the pipeline runs on its own.
    bool window_keys;
    // A quit stops the reader, the walker, the clock and the window thread
    // and joins them, then the program returns from main with status 0;
    // else the program ends at once from the quitting thread.
    bool threads_joined_at_quit;
    // status names the tracks being served (orva_trackServed); else the ones
    // asked for last.
    bool status_names_served_tracks;
    // On the way to a seek's target, pictures no other picture refers to
    // are not decoded (none of them is shown).
    bool seek_skips_unreferenced;
    // The window and the ring's pictures have four bytes a pixel (B, G, R,
    // unused), the window system's own layout: the walker converts straight
    // into it, and the window library's own pass over each update is four
    // bytes to four rather than three to four.
    bool window_four_byte_pixels;
    // Units of the clip the reader hands the walker at a time (at most 32):
    // each hand-over wakes the other thread.
    int units_per_hand_over;
};
// The policy for these options.
const BD_Policy &orva_policy(const BD_Options &opt);
// The features of the mode the options ask for (extended or not), set in
// the options once the command line is read; the user's own choices that
// turn one off (--keep-open, --no-osd) are applied afterwards.
void orva_modeFeatures(BD_Options *opt);
// These options with extended mode's policy and features, for messages that
// say what extended mode would play.
BD_Options orva_extendedOptions(const BD_Options &opt);

// The movie record: one instance for the life of the process.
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

// The most angles any play item of pl has (1 for a title without angles).
unsigned orva_angleCount(const BD_PlayList &pl);

// Reads the movie playlist "%s/BDMV/PLAYLIST/%05d.mpls" into mdata->pl and
// copies disc_root into mdata->disc_root. 0 on success, -1 on failure (file
// missing, wrong magic, any count/length/address past the end of the file,
// a clip name with "/", a path that does not fit in 512 bytes).
int orva_readPlayList(BD_MovieData *mdata, const char *disc_root, int playlist_num);
// Parses a playlist already in memory (the reader's second half).
int orva_parsePlayList(BD_PlayList *pl, const unsigned char *data, size_t size);

// Why a playlist could not be read; BD_PL_OK when it was.
enum BD_PlayListResult {
    BD_PL_OK = 0,
    BD_PL_PATH_TOO_LONG,  // the playlist path does not fit in 512 bytes
    BD_PL_CANT_OPEN,      // missing, or the open failed
    BD_PL_NOT_A_FILE,     // a directory, FIFO or device of that name
    BD_PL_TOO_LARGE,      // larger than any playlist file
    BD_PL_TOO_SHORT,      // shorter than the 4 magic bytes
    BD_PL_WRONG_MAGIC,    // does not start with MPLS
    BD_PL_DAMAGED,        // a count, length or address leads past the end of the file
    BD_PL_BAD_CLIP_NAME,  // a play item clip name with "/" or NUL
};
// The same readers as above with the reason of a failure: orva_readPlayList
// and orva_parsePlayList return 0 exactly when these return BD_PL_OK.
BD_PlayListResult orva_readPlayListWhy(BD_MovieData *mdata, const char *disc_root, int playlist_num);
BD_PlayListResult orva_parsePlayListWhy(BD_PlayList *pl, const unsigned char *data, size_t size);
// A short text for a result, e.g. "not a movie playlist (wrong magic)".
const char *orva_playListReason(BD_PlayListResult result);

// The name of a stream coding type ("h264", "ac3", "pg", ...); null for a
// value the format does not define.
const char *orva_codingName(uint8_t coding);
// Writes file bytes meant as text: printable characters as they are, any
// other byte and the backslash as \xHH, so the text stays on its line.
void orva_printChars(FILE *out, const char *bytes, size_t n);
// Lists every movie playlist NNNNN.mpls in disc_root/BDMV/PLAYLIST, one line
// each, sorted by number; unreadable ones with the reason. -1, with the cause
// on err, when the folder cannot be opened; 0 otherwise. A title that a
// player with opt cannot play is marked with "(plays with --extended)" or
// "(can't play: ...)".
int orva_printTitles(FILE *out, FILE *err, const char *disc_root, const BD_Options &opt);
// The longest movie playlist of disc_root (the lower number of two equally
// long ones), as --titles marks it; -1 when none is readable and non-empty.
int orva_longestPlaylist(const char *disc_root);
// Prints the parsed playlist, one line per item, stream and mark (--list).
void orva_printPlayList(FILE *out, const BD_PlayList &pl, int playlist_num);

// How a primary stream coding type is decoded: the FFmpeg decoder, the kind
// of stream, and whether the default player decodes it (the others only in
// extended mode).
struct BD_Coding {
    uint8_t coding;
    AVCodecID codec;
    AVMediaType kind;
    bool default_mode;  // played without --extended
};
// The row of a primary video or audio coding type; null for a coding no
// decoder is known for (subtitles and graphics included).
const BD_Coding *orva_codingDecoder(uint8_t coding);
// Whether a player with these options decodes the coding.
bool orva_codingPlayable(const BD_Options &opt, uint8_t coding);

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

// Sets the sound and window library's variables the player relies on (the
// user's own settings win). setenv is not safe while other threads run, so
// main calls this first, before any thread starts.
void orva_prepareEnv();
// Start routine of the playback thread; returns -1 when playback has ended.
int orva_playloopf(BD_MovieData *mdata);
