// Console line reader and command handling: turns each command line into a
// control operation or a seek and prints its answer. Runs on the console
// thread, the only thread that calls the control operations and orva_seek.
#include "console.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Pause before reading again after end of input: input that has ended for
// good then costs a wake-up ten times a second, not a spinning core.
constexpr long eof_pause_ns = 100 * 1000 * 1000;

enum NumberResult { NUMBER_OK, NUMBER_MISSING, NUMBER_RANGE };

// Reads the number at text as sscanf's %ld would (leading white space and a
// sign taken, the number ends at the first character that cannot belong to
// it, the rest ignored) and checks that it lies in min..max.
NumberResult read_number(const char *text, long long min, long long max, long long *value)
{
    char *end;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text)
        return NUMBER_MISSING;
    if (errno == ERANGE || v < min || v > max)
        return NUMBER_RANGE;
    *value = v;
    return NUMBER_OK;
}

bool starts_with(const char *line, const char *word)
{
    return strncmp(line, word, strlen(word)) == 0;
}

// Pauses, seeks to pos and reports it; a failed seek leaves the player paused.
bool seek_command(BD_MovieData *mdata, uint32_t pos)
{
    orva_pause(mdata);
    int result = orva_seek(mdata, pos);
    printf("INFO: seek to %lu\n", static_cast<unsigned long>(pos));
    return result == 0;
}

bool mark_command(BD_MovieData *mdata, const char *arg)
{
    const BD_PlayList &pl = mdata->pl;
    long long mark = 0;
    switch (read_number(arg, 0, static_cast<long long>(pl.mark_length) - 1, &mark)) {
    case NUMBER_MISSING:
        printf("ERROR: mark needs a number\n");
        return false;
    case NUMBER_RANGE:
        printf("ERROR: mark out of range (the title has %u marks)\n", static_cast<unsigned>(pl.mark_length));
        return false;
    case NUMBER_OK:
        break;
    }
    orva_pause(mdata);
    int result = orva_seekMark(mdata, static_cast<int>(mark));
    printf("INFO: seek to %lu\n", static_cast<unsigned long>(pl.mark_timestamp[static_cast<size_t>(mark)]));
    return result == 0;
}

bool time_command(BD_MovieData *mdata, const char *arg)
{
    long long timestamp = 0;
    switch (read_number(arg, 0, UINT32_MAX, &timestamp)) {
    case NUMBER_MISSING:
        printf("ERROR: time needs a number\n");
        return false;
    case NUMBER_RANGE:
        printf("ERROR: time out of range (0 to %lu)\n", static_cast<unsigned long>(UINT32_MAX));
        return false;
    case NUMBER_OK:
        break;
    }
    return seek_command(mdata, static_cast<uint32_t>(timestamp));
}

struct TrackKind {
    const char *word;  // the command word, also the name in messages
    char request;      // BD_VIDEO_CHANGE, BD_AUDIO_CHANGE or BD_SUB_CHANGE
    void (*change)(BD_MovieData *, int);
};

const TrackKind track_kinds[] = {
    {"video", BD_VIDEO_CHANGE, orva_changeVideoTrack},
    {"audio", BD_AUDIO_CHANGE, orva_changeAudioTrack},
    {"subtitle", BD_SUB_CHANGE, orva_changeSubpictureTrack},
};

// A track change is posted only for a track that the walker can serve: a PID
// with an opened decoder of the kind, or for subtitles any PID or 65535 (off).
void track_command(BD_MovieData *mdata, const TrackKind &kind, const char *arg)
{
    long long track = 0;
    switch (read_number(arg, INT_MIN, INT_MAX, &track)) {
    case NUMBER_MISSING:
        printf("ERROR: %s needs a track number\n", kind.word);
        return;
    case NUMBER_RANGE:
        printf("ERROR: %s track out of range\n", kind.word);
        return;
    case NUMBER_OK:
        break;
    }
    int t = static_cast<int>(track);
    if (!orva_trackPlayable(mdata, kind.request, t)) {
        printf("ERROR: %s track %d can't be played\n", kind.word, t);
        return;
    }
    kind.change(mdata, t);
    printf("INFO: %s track changed to %d\n", kind.word, t);
}

}  // namespace

int console_read_line(FILE *in, ConsoleLine *line)
{
    constexpr size_t N = sizeof line->scaned;
    for (;;) {
        line->scaned[line->pos + 1] = '\0';
        int c = getc(in);
        if (c == EOF)
            return CONSOLE_NO_INPUT;
        if (!line->fits) {
            if (c == '\n') {
                line->pos = 0;
                line->fits = true;
                printf("ERROR: line too long\n");
                return CONSOLE_TOO_LONG;
            }
            continue;
        }
        line->scaned[line->pos] = static_cast<char>(c);
        if (c == '\n') {
            line->length = line->pos + 1;
            line->pos = 0;
            return CONSOLE_LINE;
        }
        // The last two bytes are kept for the newline and the NUL.
        if (line->pos + 2 < N)
            ++line->pos;
        else
            line->fits = false;
    }
}

void console_wait_input(FILE *in)
{
    bool interrupted = ferror(in) && errno == EINTR;
    clearerr(in);
    if (!interrupted) {
        timespec pause = {0, eof_pause_ns};
        nanosleep(&pause, nullptr);
    }
}

bool console_command(BD_MovieData *mdata, const char *line)
{
    if (starts_with(line, "mark "))
        return mark_command(mdata, line + strlen("mark "));
    if (starts_with(line, "time "))
        return time_command(mdata, line + strlen("time "));
    for (const TrackKind &kind : track_kinds) {
        size_t n = strlen(kind.word);
        if (!strncmp(line, kind.word, n) && line[n] == ' ') {
            track_command(mdata, kind, line + n + 1);
            return false;
        }
    }
    if (!strcmp(line, "pause\n")) {
        orva_pause(mdata);
        printf("INFO: pause\n");
    } else if (!strcmp(line, "playback\n")) {
        orva_playback(mdata);
        printf("INFO: playback\n");
    } else if (!strcmp(line, "stop\n")) {
        orva_stop(mdata);
        printf("INFO: stop\n");
        // Before the playback thread runs nobody else writes the status, so
        // a 2 here is the stop's own successful seek; once it runs, the
        // caller has no playback to start.
        return mdata->pb_status.load(std::memory_order_acquire) == BD_SEEKED;
    } else {
        printf("ERROR: unknown command\n");
    }
    return false;
}
