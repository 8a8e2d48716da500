// Disc navigation: the index of titles (BDMV/index.bdmv), the movie objects
// (BDMV/MovieObject.bdmv) and the command machine that runs them.
//
// The readers run on the console thread at the start and for listings. A
// machine belongs to its caller: the title player's session runs it on the
// walker's, the console's and the window's threads in turn, under its lock.
// The machine does not play anything itself: it returns events that its
// caller carries out and then resumes it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "options.h"

// Why a navigation file could not be read; BD_NAV_OK when it was.
enum BD_NavResult {
    BD_NAV_OK = 0,
    BD_NAV_CANT_OPEN,  // missing, or the open failed
    BD_NAV_NOT_A_FILE,
    BD_NAV_TOO_LARGE,
    BD_NAV_TOO_SHORT,
    BD_NAV_WRONG_MAGIC,
    BD_NAV_DAMAGED,  // a count, length or address leads past the end of the file
};
const char *orva_navReason(BD_NavResult result);

// Reads the whole file disc_root/name (name relative to the disc root, e.g.
// "BDMV/index.bdmv") into *bytes when it is a regular file of at most
// max_size bytes. The one place navigation reads disc files.
BD_NavResult orva_readDiscFile(const char *disc_root, const char *name, size_t max_size,
                               std::vector<unsigned char> *bytes);
// The start every navigation file shares, read through the disc layer's
// bounded reader: four magic bytes and a version of four characters, copied
// to version.
struct BD_ByteReader;
BD_NavResult orva_navHead(BD_ByteReader &r, const char *magic, BD_Chars4 *version);

// ---- index.bdmv ------------------------------------------------------------
enum BD_NavObjectType : uint8_t {
    BD_OBJ_NONE = 0,  // a value the format does not define
    BD_OBJ_HDMV = 1,
    BD_OBJ_BDJ = 2,
};
// First Play, the Top Menu or a title: what object plays it.
struct BD_IndexEntry {
    BD_NavObjectType type = BD_OBJ_NONE;
    uint8_t playback_type = 0;  // HDMV: 0 movie, 1 interactive; BD-J: 2 movie, 3 interactive
    uint8_t access_type = 0;    // titles only
    uint16_t object = 0xffff;   // HDMV: the movie object's number (0xffff: none)
    std::array<char, 6> bdj_name{};  // BD-J: the object file's five characters and a NUL
};
struct BD_Index {
    BD_Chars4 version{};
    BD_IndexEntry first_play, top_menu;
    std::vector<BD_IndexEntry> titles;  // title 1 is titles[0]
};
BD_NavResult orva_parseIndex(BD_Index *index, const unsigned char *data, size_t size);

// ---- MovieObject.bdmv ------------------------------------------------------
// One navigation command as stored: the operation word and two operands.
struct BD_NavCommand {
    uint32_t op = 0, dst = 0, src = 0;
};
struct BD_MovieObject {
    bool resume = false;             // resume intention: a call may return to it
    bool menu_call_mask = false;     // the menu key is refused while it runs
    bool title_search_mask = false;  // title search is refused while it runs
    std::vector<BD_NavCommand> commands;
};
struct BD_MovieObjects {
    BD_Chars4 version{};
    std::vector<BD_MovieObject> objects;
};
BD_NavResult orva_parseMovieObjects(BD_MovieObjects *mobj, const unsigned char *data, size_t size);

// ---- the command machine ----------------------------------------------------
constexpr int BD_GPR_COUNT = 4096;
constexpr int BD_PSR_COUNT = 128;
// Title numbers of the player status register 4 for the two special entries.
constexpr uint32_t BD_TITLE_TOP_MENU = 0;
constexpr uint32_t BD_TITLE_FIRST_PLAY = 0xffff;
// Commands run between two events before the machine gives up: far more than
// the register loops of real discs take, and a few milliseconds of work.
constexpr unsigned BD_HDMV_MAX_STEPS = 1000000;

// The player's settings the disc may read (player status registers 13-31).
struct BD_NavSettings {
    uint32_t audio_lang = 0xffffff;     // ISO 639-2 code as three bytes; 0xffffff none
    uint32_t subtitle_lang = 0xffffff;
    uint32_t menu_lang = 0xffffff;
    uint32_t region = 1;  // 1 A, 2 B, 4 C
};

enum BD_HdmvEventKind {
    BD_HDMV_PLAY,        // play playlist from item or mark; resume the machine when it ends
    BD_HDMV_END,         // the object ended (its last command, Break, or nothing to resume)
    BD_HDMV_BDJ_TITLE,   // a jump into a BD-J title: title holds its number
    BD_HDMV_STEP_LIMIT,  // max_steps commands without a playlist
    BD_HDMV_FAILED,      // nothing to run: a missing title or object; why says which
    // Button commands only (orva_hdmvStartButton):
    BD_HDMV_MENU,        // a command for the menu itself (menu_action); resume the machine after it
    BD_HDMV_BUTTON_END,  // the button's commands ended; its playlist and menu go on
};
enum BD_HdmvMenuAction {
    BD_MENU_SET_BUTTON_PAGE,  // button and/or page (-1: unchanged) to select
    BD_MENU_ENABLE_BUTTON,    // button
    BD_MENU_DISABLE_BUTTON,   // button
    BD_MENU_POPUP_OFF,
    BD_MENU_STILL_ON,
    BD_MENU_STILL_OFF,
};
struct BD_HdmvEvent {
    BD_HdmvEventKind kind = BD_HDMV_END;
    int playlist = -1;
    int item = -1;  // -1: from the start
    int mark = -1;  // -1: none; else the playlist mark to start from
    uint32_t title = 0;
    BD_HdmvMenuAction menu_action = BD_MENU_POPUP_OFF;  // BD_HDMV_MENU only
    int button = -1, page = -1;
    std::string why;
    int64_t time = -1;     // playlist time (45 kHz) to start from, -1 none
    bool resumed = false;  // the play brings back a suspended title at its place
};
// The object number of the machine while it runs a button's commands.
constexpr int BD_HDMV_BUTTON_OBJECT = -2;

// The machine: registers, the running object and the objects suspended by a
// playlist or a call. Plain data: a copy is a saved state.
struct BD_Hdmv {
    const BD_Index *index = nullptr;
    const BD_MovieObjects *mobj = nullptr;
    std::array<uint32_t, BD_GPR_COUNT> gpr{};
    std::array<uint32_t, BD_PSR_COUNT> psr{};
    int object = -1;  // running object, -1 none
    uint32_t pc = 0;
    int playing_object = -1;  // object waiting for its playlist to end
    uint32_t playing_pc = 0;
    int suspended_object = -1;  // object waiting for Resume after a call
    uint32_t suspended_pc = 0;
    // The suspended object was waiting for its playlist (a menu call or a
    // button's call while the title played): suspended_pc is its Play
    // command, and Resume plays that playlist again from the saved place.
    bool suspended_in_playlist = false;
    uint32_t random_state = 1;
    unsigned max_steps = BD_HDMV_MAX_STEPS;  // commands run between two events
    std::set<uint64_t> reported;  // unknown commands already named on stderr
    // While object is BD_HDMV_BUTTON_OBJECT: the commands and the button's id.
    const std::vector<BD_NavCommand> *button_commands = nullptr;
    uint16_t button = 0;
};

// Sets the registers to their initial values and the settings.
void orva_hdmvInit(BD_Hdmv *vm, const BD_Index *index, const BD_MovieObjects *mobj, const BD_NavSettings &settings);
// Starts title (1..N, BD_TITLE_TOP_MENU or BD_TITLE_FIRST_PLAY), as a jump
// does: a suspended title is dropped once it starts. false, with the reason
// in *event, when it has no HDMV object to run.
bool orva_hdmvStartTitle(BD_Hdmv *vm, uint32_t title, BD_HdmvEvent *event);
// The user's menu key: starts the Top Menu. The caller checks the object's
// menu call mask and first sets registers 5-8 to the place playing now. When
// the object waiting for its playlist has the resume flag, the title is
// suspended there with its registers, for a Resume to bring back; otherwise
// it ends as on a jump (no suspension kept). Pressed in the Top Menu itself,
// it restarts the menu and a title suspended before stays so. false, with
// the reason in *event and vm unchanged, when the Top Menu has no HDMV object.
bool orva_hdmvMenuCall(BD_Hdmv *vm, BD_HdmvEvent *event);
// The user's resume key: the suspended title goes on, as the Resume command
// brings it back. Suspended in its playlist, its registers come back and
// *event is the BD_HDMV_PLAY (resumed) of its playlist, item and time;
// that playlist ends into its object as if never left. Suspended by a call
// among its own commands, the object goes on after the call and *event is
// its next event (unknown commands named on err). false, with the reason in
// *event, when no title is suspended.
bool orva_hdmvResume(BD_Hdmv *vm, BD_HdmvEvent *event, FILE *err = stderr);
// Runs the machine to its next event; unknown commands are named once each
// on err and skipped.
BD_HdmvEvent orva_hdmvRun(BD_Hdmv *vm, FILE *err);
// After a BD_HDMV_PLAY event's playlist has ended: the object goes on after
// the command that played it.
void orva_hdmvPlaylistEnded(BD_Hdmv *vm);
// Starts the commands of an activated menu button (commands must outlive the
// run); orva_hdmvRun then runs them. The object waiting for the menu's
// playlist keeps waiting unless the commands jump, call or play elsewhere;
// a playlist they play ends into that object. A call suspends that object in
// its playlist, as a menu call does, when it has the resume flag, and is a
// jump otherwise. A link to an item or mark is a BD_HDMV_PLAY of the playing
// playlist; terminating it lets the waiting object go on at once. Menu-only
// commands come out as BD_HDMV_MENU events; movie objects skip them.
void orva_hdmvStartButton(BD_Hdmv *vm, uint16_t button, const std::vector<BD_NavCommand> *commands);

// ---- a disc's navigation -------------------------------------------------------
struct BD_Navigation {
    BD_Index index;
    BD_MovieObjects mobj;
};
// Reads both files of disc_root, each from BDMV or, when that copy cannot be
// read, from BDMV/BACKUP. BD_NAV_OK when both were read; otherwise the first
// failure (of the copy in BDMV), with the file's name in *file.
BD_NavResult orva_readNavigation(BD_Navigation *nav, const char *disc_root, std::string *file);
// The player's settings from the options (--audio and --subtitles language
// codes) and the locale.
BD_NavSettings orva_navSettings(const BD_Options &opt);
// The first playlist title plays as its objects direct, through the machine
// started on vm (unknown commands named on err); -1, with the reason in
// *why, when it plays none (a BD-J title, a loop cut at the step limit, a
// missing object).
int orva_titleFirstPlaylist(BD_Hdmv *vm, uint32_t title, FILE *err, BD_HdmvEvent *event, std::string *why);
// "title N", "First Play" or "the Top Menu".
std::string orva_titleName(uint32_t title);
