// The engine's event lines on standard output ("EVENT: ..."), printed from
// the walker, the clock and the console alike.

#include <cstdarg>
#include <cstdio>

#include "engine.h"

void orva_event(const char *format, ...)
{
    // One locked write of the whole line, so that an answer printed by the
    // console meanwhile never lands inside it.
    flockfile(stdout);
    fputs("EVENT: ", stdout);
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fputc('\n', stdout);
    funlockfile(stdout);
}
