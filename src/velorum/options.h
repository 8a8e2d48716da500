// What the user asked for on the command line (BD_Options) and how the
// engine behaves for it (BD_Policy): resolved once, read by every layer.
#pragma once

#include <array>
#include <cstdint>

// Tables indexed by PID cover every 13-bit value.
constexpr int BD_PID_COUNT = 8192;
// PID that matches no packet ("no track").
constexpr int BD_PID_NONE = 0xffff;
using BD_ClipName = std::array<char, 6>;  // 5 characters and a NUL: used in paths
using BD_Chars5 = std::array<char, 5>;    // file bytes, not terminated
using BD_Chars4 = std::array<char, 4>;
using BD_Lang = std::array<char, 3>;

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

