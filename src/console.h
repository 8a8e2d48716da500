// Console line reader and command handling (console thread only).
#pragma once

#include <cstddef>
#include <cstdio>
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

// Plays title N in place of what plays now, answering the command itself
// (an ERROR line when it cannot); returns only when it could not.
using ConsoleTitleHandler = void (*)(uint32_t title);
// The title playing, which status names ("" none), and the handler of the
// title command (null: there is no such command). Before playback starts.
void console_setTitle(const std::string &name, ConsoleTitleHandler handler);

// Runs one command line (its newline included) and prints its one answer
// line. Commands from the console and the window's controls take turns.
ConsoleOutcome console_command(BD_MovieData *mdata, const char *line);

// Carries out a window control as the console command it stands for, with
// that command's answer line: space is pause or playback, the arrows are
// relative seeks, Page Up and Page Down chapters, a and s the next audio and
// subtitle track (subtitles off is one step).
ConsoleOutcome console_control(BD_MovieData *mdata, BD_WindowControl control);
