// Playing a disc by its titles (console front end): which playlist the
// start-up opens, the title command, and a title's playlists one after
// another as its movie objects direct.
#pragma once

#include <cstdint>
#include <string>

#include "console.h"
#include "velorum.h"

// What the start-up plays: a playlist and, when a title chose it, the title
// and the item or mark the title's command starts from (-1: the start).
struct StartChoice {
    int playlist = 0;
    bool by_title = false;
    uint32_t title = 0;
    int item = -1, mark = -1;
};

// What the command line asked for.
struct TitleRequest {
    const char *disc_root = nullptr;
    BD_Options player;
    int playlist = 0;
    bool playlist_given = false;
    bool title_given = false;
    uint32_t title = 1;
    bool list = false;
    int carried_fd = -1;  // a title going on from its last playlist
    bool menu_start = false;  // First Play, and the Top Menu when it plays nothing
};

// The command line, kept for starting the program again (main, first).
void titleplay_keepCommandLine(int argc, char **argv);
// --playlist, --title, a title carried over, or with the disc's navigation
// title 1 as the disc directs, else the disc's longest playlist. Reads the
// disc's navigation for what follows. false, with the reason in *why, when
// a title asked for plays nothing (the program ends).
bool titleplay_choose(const TitleRequest &req, StartChoice *choice, std::string *why);
// Once the title is open, before the start-up tracks are chosen and the
// playback thread starts: the streams the title's commands chose, what the
// console knows of the title, and what follows the end of its playlist.
void titleplay_begin(BD_MovieData *mdata, const StartChoice &start);
// On the console thread between command lines: when the title's next
// playlist is waiting and no line is half read, the program starts again on
// it (returns only when it cannot).
void titleplay_betweenCommands(const ConsoleLine &line);
