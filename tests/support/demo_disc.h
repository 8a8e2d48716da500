// The demo disc of scripts/play.sh: a 40 s title (1280 x 720 H.264 test
// picture, AC-3 tones) with four chapter marks and presentation-graphics
// subtitles on PID 0x1200 that name each chapter.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "nav_writer.h"

// Chapter marks of the demo title, in seconds from its start.
extern const std::vector<double> demo_marks;
// Each chapter's subtitle is shown from this long after its mark ...
constexpr double DEMO_SUB_FROM = 1.0;
// ... until this long after it.
constexpr double DEMO_SUB_TO = 6.0;

// Writes the demo disc tree at root. Throws on failure.
void make_demo_disc(const std::string &root);

// A subtitle shown from `from` to `to` seconds after the clip's first picture.
// Its text may use the letters of CHAPTER, the digits 1 to 4 and spaces.
struct TextCue {
    std::string text;
    double from, to;
};
// Adds to the clip at clip_path a display set for each cue on PID 0x1200
// (white letters on a dark band near the bottom), composed for a video of
// video_w x video_h, and one that clears it.
void add_text_subtitles(const std::string &clip_path, int video_w, int video_h, const std::vector<TextCue> &cues);

// A menu disc built on the sample menu of ig_writer.h (96 x 64, over a
// black 320 x 180 picture): First Play and the Top Menu (movie object 0) play
// playlist 0, whose clip 00000 carries the always-on sample menu on PID
// 0x1400 from its first picture; title 1 (object 1) plays playlist 11.
// Playlists 11, 12, 13 and 99, the ones the menu's buttons play, show clip
// 00001, which carries the pop-up sample menu. Each clip lasts seconds.
// The time-outs, when given, replace the sample's: seconds after the first
// picture for the selection and the composition, seconds of no key for the user.
// BDMV/AUXDATA/sound.bdmv gives buttons 1, 2 and 3 (their selected states'
// sounds 1, 2, 3) a mono tone of MENU_SOUND_HZ times the button's number,
// lasting MENU_SOUND_SECONDS.
constexpr int MENU_SOUND_HZ = 1000;
constexpr double MENU_SOUND_SECONDS = 0.4;
struct MenuTimeouts {
    double selection = 0, composition = 0, user = 0;
};
// Buttons of the always-on menu's first page whose commands replace the sample's.
using MenuCommands = std::map<uint16_t, std::vector<NavCmd>>;
void make_menu_disc(const std::string &root, double seconds, const MenuTimeouts &timeouts = {},
                    const MenuCommands &commands = {});

// The same disc with more of it chosen: the pop-up menu's buttons' commands,
// title 1's resume flag, and the feature title 1 plays (clip 00001) with more
// than one AC-3 stream (0x1100, 0x1101, ...; stream k adds k * 110 Hz to the
// tones, as media.h encodes them) and subtitles on PID 0x1200. The defaults
// make the disc of make_menu_disc.
struct MenuDiscDesc {
    double seconds = 20.0;              // each clip's length
    MenuTimeouts timeouts;
    MenuCommands commands;              // the always-on menu's first page
    MenuCommands popup_commands;        // the pop-up menu's first page
    bool title_resume = false;          // title 1's movie object has the resume flag
    int feature_audio_streams = 1;
    std::vector<TextCue> feature_subtitles;  // none: no subtitle stream in the clip
};
void make_menu_disc(const std::string &root, const MenuDiscDesc &desc);
