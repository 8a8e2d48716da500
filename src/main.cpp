// Console front end: opens a title, starts playback and serves one-line
// commands from standard input for the life of the process.
//
// Everything here runs on the console thread. It is the only thread that
// calls the control operations and orva_seek; the playback thread receives
// the movie record's address once a seek has set a place to play from.
#include "m2ts.h"
#include "velorum.h"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char *const default_root = "/media/cdrom0";
// Movie playlist files are numbered with five digits.
constexpr long max_playlist = 99999;
// Pause before reading again after end of input: input that has ended for
// good then costs a wake-up ten times a second, not a spinning core.
constexpr long eof_pause_ns = 100 * 1000 * 1000;

const char usage_text[] =
    "usage: kinoro [options] [disc root]\n"
    "Plays a movie playlist of the disc tree at disc root (default /media/cdrom0)\n"
    "and reads commands from standard input, one per line:\n"
    "  mark N     seek to playlist mark N (from 0)\n"
    "  time T     seek to time T in ticks of the 45 kHz playlist clock\n"
    "  video PID, audio PID, subtitle PID   change a track (subtitle 65535: off)\n"
    "  pause, playback, stop\n"
    "options:\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --playlist N    play movie playlist N (0 to 99999; default 0)\n"
    "  --list          print the playlist and exit\n";

struct Options {
    const char *root = default_root;
    int playlist = 0;
    bool list = false;
};

[[noreturn]] void usage_error(const char *why)
{
    fprintf(stderr, "kinoro: %s\n%s", why, usage_text);
    exit(2);
}

// Parses the command line; exits for --help, --version and bad usage. The
// first argument that is not an option is the disc root; later ones are ignored.
Options parse_options(int argc, char **argv)
{
    Options opt;
    bool root_seen = false, options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (options_done || a[0] != '-' || a[1] == '\0') {
            if (!root_seen)
                opt.root = a;
            root_seen = true;
        } else if (!strcmp(a, "--")) {
            options_done = true;
        } else if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
            fputs(usage_text, stdout);
            exit(0);
        } else if (!strcmp(a, "--version")) {
            printf("kinoro %s\n", KINORO_VERSION);
            exit(0);
        } else if (!strcmp(a, "--list")) {
            opt.list = true;
        } else if (!strcmp(a, "--playlist")) {
            if (++i == argc)
                usage_error("--playlist needs a number");
            char *end;
            errno = 0;
            long n = strtol(argv[i], &end, 10);
            if (end == argv[i] || *end != '\0' || errno == ERANGE || n < 0 || n > max_playlist)
                usage_error("--playlist takes a number from 0 to 99999");
            opt.playlist = static_cast<int>(n);
        } else {
            fprintf(stderr, "kinoro: unknown option %s\n%s", a, usage_text);
            exit(2);
        }
    }
    return opt;
}

// Ends the program for a title that cannot be played; why, when known, goes
// to standard error.
[[noreturn]] void cannot_initialize(const char *why = nullptr)
{
    if (why)
        fprintf(stderr, "kinoro: %s\n", why);
    printf("ERROR: can't initialize\n");
    exit(1);
}

void *play_thread_main(void *mdata)
{
    orva_playloopf(static_cast<BD_MovieData *>(mdata));
    return nullptr;
}

// The playback thread reads the place that a successful seek has set, so it
// is started only after the first one. Never joined: it plays until the clip
// ends, and the process lives on until it is ended from outside.
bool play_thread_started = false;
pthread_t play_thread;

void start_playback(BD_MovieData *mdata)
{
    if (play_thread_started)
        return;
    int err = pthread_create(&play_thread, nullptr, play_thread_main, mdata);
    if (err != 0) {
        printf("ERROR: can't start playback: %s\n", strerror(err));
        return;
    }
    pthread_detach(play_thread);
    play_thread_started = true;
}

// Where the title starts: its first mark, or the in time of its first play
// item when it has no marks. False when it has neither.
bool title_start(const BD_PlayList &pl, uint32_t *pos)
{
    if (pl.mark_length > 0)
        *pos = pl.mark_timestamp[0];
    else if (pl.playlength > 0)
        *pos = pl.intime[0];
    else
        return false;
    return true;
}

// Waits a little after an end-of-file result, unless the read was only cut
// short by a signal (the frame clock's SIGALRM). The stream's end-of-file and
// error states are cleared so that the next getchar asks the input again: a
// user at a terminal may type on after the end-of-file key.
void after_end_of_input()
{
    bool interrupted = ferror(stdin) && errno == EINTR;
    clearerr(stdin);
    if (!interrupted) {
        timespec pause = {0, eof_pause_ns};
        nanosleep(&pause, nullptr);
    }
}

// Reads one command line into line: its characters, the newline and a NUL.
// A line of more characters than fit before the newline and the NUL is not
// stored past the buffer: its excess is dropped up to the newline and the
// result is false. An end-of-file result is no character; reading goes on.
template <size_t N> bool read_line(char (&line)[N])
{
    size_t pos = 0;
    bool fits = true;
    for (;;) {
        line[pos + 1] = '\0';
        int c = getchar();
        if (c == EOF) {
            after_end_of_input();
            continue;
        }
        if (!fits) {
            if (c == '\n')
                return false;
            continue;
        }
        line[pos] = static_cast<char>(c);
        if (c == '\n')
            return true;
        // The last two bytes are kept for the newline and the NUL.
        if (pos + 2 < N)
            ++pos;
        else
            fits = false;
    }
}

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
void seek_command(BD_MovieData *mdata, uint32_t pos)
{
    orva_pause(mdata);
    int result = orva_seek(mdata, pos);
    printf("INFO: seek to %lu\n", static_cast<unsigned long>(pos));
    if (result == 0)
        start_playback(mdata);
}

void mark_command(BD_MovieData *mdata, const char *arg)
{
    const BD_PlayList &pl = mdata->pl;
    long long mark = 0;
    switch (read_number(arg, 0, static_cast<long long>(pl.mark_length) - 1, &mark)) {
    case NUMBER_MISSING:
        printf("ERROR: mark needs a number\n");
        return;
    case NUMBER_RANGE:
        printf("ERROR: mark out of range (the title has %u marks)\n", static_cast<unsigned>(pl.mark_length));
        return;
    case NUMBER_OK:
        break;
    }
    seek_command(mdata, pl.mark_timestamp[static_cast<size_t>(mark)]);
}

void time_command(BD_MovieData *mdata, const char *arg)
{
    long long timestamp = 0;
    switch (read_number(arg, 0, UINT32_MAX, &timestamp)) {
    case NUMBER_MISSING:
        printf("ERROR: time needs a number\n");
        return;
    case NUMBER_RANGE:
        printf("ERROR: time out of range (0 to %lu)\n", static_cast<unsigned long>(UINT32_MAX));
        return;
    case NUMBER_OK:
        break;
    }
    seek_command(mdata, static_cast<uint32_t>(timestamp));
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

void run_command(BD_MovieData *mdata, const char *line)
{
    if (starts_with(line, "mark ")) {
        mark_command(mdata, line + strlen("mark "));
        return;
    }
    if (starts_with(line, "time ")) {
        time_command(mdata, line + strlen("time "));
        return;
    }
    for (const TrackKind &kind : track_kinds) {
        size_t n = strlen(kind.word);
        if (!strncmp(line, kind.word, n) && line[n] == ' ') {
            track_command(mdata, kind, line + n + 1);
            return;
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
        // a 2 here is the stop's own successful seek.
        if (!play_thread_started && mdata->pb_status.load(std::memory_order_acquire) == BD_SEEKED)
            start_playback(mdata);
    } else {
        printf("ERROR: unknown command\n");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Line buffered even behind a pipe: each answer leaves when it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt = parse_options(argc, argv);

    if (m2tsInitialize() != 0)
        cannot_initialize("no memory for the demultiplexer");

    static char bdpath[1024];
    if (strlen(opt.root) >= sizeof bdpath)
        cannot_initialize("the disc root is longer than 1023 characters");
    strcpy(bdpath, opt.root);

    // The movie record lives as long as the process: the playback thread
    // holds its address.
    static BD_MovieData mdata;
    if (opt.list) {
        if (orva_readPlayList(&mdata, bdpath, opt.playlist) != 0)
            cannot_initialize();
        orva_printPlayList(stdout, mdata.pl, opt.playlist);
        return 0;
    }
    if (orva_setMovie(&mdata, bdpath, opt.playlist) != 0)
        cannot_initialize();

    mdata.pids[0] = 0x1011;
    // Audio is played only through an opened decoder; a title without one on
    // the audio PID plays silent.
    mdata.pids[1] = orva_trackPlayable(&mdata, BD_AUDIO_CHANGE, 0x1100) ? 0x1100 : BD_PID_NONE;
    mdata.pids[2] = 0x1200;
    mdata.pids[3] = BD_PID_NONE;

    orva_playback(&mdata);
    uint32_t start = 0;
    if (title_start(mdata.pl, &start) && orva_seek(&mdata, start) == 0)
        start_playback(&mdata);
    else
        printf("ERROR: can't find the start of the title\n");

    static char scaned[1024];
    for (;;) {
        if (read_line(scaned))
            run_command(&mdata, scaned);
        else
            printf("ERROR: line too long\n");
    }
}
