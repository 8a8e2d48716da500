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
