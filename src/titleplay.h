// Playing a disc by its titles (console front end): which playlist the
// start-up opens, and the session that carries out the disc's navigation
// from then on: a title's playlists one after another, the title command,
// the menus' jumps, the Top Menu and Resume, all in the running player.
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
    bool menu_start = false;  // First Play, and the Top Menu when it plays nothing
};

// The disc's navigation for the life of the player: read at the start,
// closed at the end.
struct TitleSession;

// --playlist, --title, or with the disc's navigation title 1 as the disc
// directs, else the disc's longest playlist, into *choice. Reads the disc's
// navigation into a new session (*session). false, with the reason in *why,
// when a title asked for plays nothing (the program ends).
bool titleplay_open(const TitleRequest &req, TitleSession **session, StartChoice *choice, std::string *why);
// Once the title is open, before the start-up tracks are chosen and the
// playback thread starts: the streams the title's commands chose, what the
// console knows of the title, and the navigation that follows.
void titleplay_begin(TitleSession *session, BD_MovieData *mdata, const StartChoice &start);
// After playback has ended (its threads joined, or none started).
void titleplay_close(TitleSession *session);
