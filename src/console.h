// Console line reader and command handling (console thread only).
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#include "velorum.h"

// One command line and where its reading stands. The state survives an
// end-of-file result, so a line typed in pieces is read as one line.
struct ConsoleLine {
    // The line's characters, its newline and a NUL.
    char scaned[1024] = {};
    // Bytes of the last whole line, newline included.
    size_t length = 0;
    size_t pos = 0;     // where the next character goes
    bool fits = true;   // false while the excess of a long line is dropped
};

// Results of console_read_line.
enum {
    CONSOLE_LINE = 0,       // scaned holds a whole line of length bytes
    CONSOLE_TOO_LONG = -1,  // a line did not fit; its answer has been printed
    CONSOLE_NO_INPUT = -2,  // end-of-file result; call again for the rest of the line
};

// Reads characters of in until a line ends or an end-of-file result. A line
// of more than 1022 characters before its newline is never stored past the
// buffer: its excess is dropped up to the newline, and "ERROR: line too long"
// is its answer.
int console_read_line(FILE *in, ConsoleLine *line);

// Waits after an end-of-file result, unless the read was only cut short by a
// signal, and clears the stream's end-of-file and error states so that the
// next read asks the input again.
void console_wait_input(FILE *in);

// What a command leaves for the caller to do.
enum ConsoleOutcome {
    CONSOLE_ANSWERED = 0,  // nothing
    CONSOLE_PLACE_SET,     // a seek set a place to play from: start playback
                           // unless it runs already
    CONSOLE_QUIT,          // end the program (orva_quit)
};

// Takes note of the tracks the title starts on, which status reports until
// they are changed. Before the playback thread starts.
void console_start(const BD_MovieData *mdata);

// The disc's navigation behind the commands that extended mode adds, on the
// title player's session: title N plays title N in place of what plays now,
// answering the command itself; psr reads player status register n into
// *value (false: no such register); title_search tells whether the title
// playing allows the title command. Set before playback starts; null: no
// such commands.
struct ConsoleNavigation {
    void *session = nullptr;
    void (*title)(void *session, uint32_t title) = nullptr;
    bool (*psr)(void *session, uint32_t n, uint32_t *value) = nullptr;
    bool (*title_search)(void *session) = nullptr;
};
void console_setNavigation(const ConsoleNavigation *navigation);

// Holds the commands and the window's controls off while another playlist
// is opened (the walker's thread): they read the playlist record.
std::unique_lock<std::mutex> console_hold();
// With the hold: the title playing, which status names ("" none), and the
// tracks and chapters of the playlist just opened.
void console_titleOpened(const BD_MovieData *mdata, const std::string &name, uint64_t start_time);

// Runs one command line (its newline included) and prints its one answer
// line. Commands from the console and the window's controls take turns.
ConsoleOutcome console_command(BD_MovieData *mdata, const char *line);

// Carries out a window control as the console command it stands for, with
// that command's answer line: space is pause or playback, the arrows are
// relative seeks, Page Up and Page Down chapters, a and s the next audio and
// subtitle track (subtitles off is one step).
ConsoleOutcome console_control(BD_MovieData *mdata, BD_WindowControl control);
