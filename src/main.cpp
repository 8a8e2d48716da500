// Console front end: opens a title, starts playback and serves one-line
// commands from standard input for the life of the process.
//
// Everything here runs on the console thread. It is the only thread that
// calls the control operations and orva_seek; the playback thread receives
// the movie record's address once a seek has set a place to play from.
#include "console.h"
#include "m2ts.h"
#include "velorum.h"

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const default_root = "/media/cdrom0";
// Movie playlist files are numbered with five digits.
constexpr long max_playlist = 99999;
// A play item has at most nine angles.
constexpr long max_angle = 9;

const char usage_text[] =
    "usage: kinoro [options] [disc root]\n"
    "Plays a movie playlist of the disc tree at disc root (default /media/cdrom0)\n"
    "and reads commands from standard input, one per line:\n"
    "  mark N     seek to playlist mark N (from 0)\n"
    "  time T     seek to time T in ticks of the 45 kHz playlist clock\n"
    "  video PID, audio PID, subtitle PID   change a track (subtitle 65535: off)\n"
    "  pause, playback, stop\n"
    "  chapter N  seek to chapter N (from 1)\n"
    "  seek T     seek to T from the start of the title: seconds (90, 12.5) or\n"
    "             h:mm:ss[.mmm]; seek +S, seek -S: from the picture on screen\n"
    "  status     print the state, the picture on screen and the tracks\n"
    "  quit       end the program\n"
    "in the window (--extended): q, Escape quit; space pause; Left, Right -/+10 s;\n"
    "  Down, Up -/+60 s; Page Up, Page Down chapters; a, s audio and subtitle\n"
    "  track; f full screen\n"
    "options:\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --playlist N    play movie playlist N (0 to 99999; default 0)\n"
    "  --list          print the playlist and exit\n"
    "  --titles        list every movie playlist of the disc and exit\n"
    "  --extended      play every coding, the whole title, with control that\n"
    "                  answers at once\n"
    "  --audio X       start on audio track X: a PID (decimal or 0x hex), a\n"
    "                  language code (deu) or off\n"
    "  --subtitles X   start on subtitle track X, given as for --audio\n"
    "  --angle N       play angle N of multi-angle play items (1: the first)\n"
    "  -v              show the probe's stream dump and library notices\n";

struct Options {
    const char *root = default_root;
    bool root_given = false;
    int playlist = 0;
    bool list = false;
    bool titles = false;
    BD_Options player;
};

[[noreturn]] void usage_error(const char *why)
{
    fprintf(stderr, "kinoro: %s\n%s", why, usage_text);
    exit(2);
}

// The whole decimal number after option argv[*i], from min to max; a
// usage error otherwise.
int option_number(int argc, char **argv, int *i, long min, long max)
{
    const char *option = argv[*i];
    char why[80];
    if (++*i == argc) {
        snprintf(why, sizeof why, "%s needs a number", option);
        usage_error(why);
    }
    char *end;
    errno = 0;
    const long n = strtol(argv[*i], &end, 10);
    if (end == argv[*i] || *end != '\0' || errno == ERANGE || n < min || n > max) {
        snprintf(why, sizeof why, "%s takes a number from %ld to %ld", option, min, max);
        usage_error(why);
    }
    return static_cast<int>(n);
}

// Reads a track choice: "off", a PID (decimal or 0x hex, 0 to 8191) or a
// language code of three letters. False for anything else.
bool parse_track_choice(const char *text, BD_TrackChoice *choice)
{
    if (!strcmp(text, "off")) {
        choice->kind = BD_CHOICE_OFF;
        return true;
    }
    if (strlen(text) == 3 && isalpha((unsigned char)text[0]) && isalpha((unsigned char)text[1]) &&
        isalpha((unsigned char)text[2])) {
        choice->kind = BD_CHOICE_LANG;
        for (int k = 0; k < 3; k++)
            choice->lang[k] = static_cast<char>(tolower((unsigned char)text[k]));
        return true;
    }
    char *end;
    errno = 0;
    long pid = strtol(text, &end, 0);
    if (!isdigit((unsigned char)text[0]) || end == text || *end != '\0' || errno == ERANGE || pid < 0 ||
        pid >= BD_PID_COUNT)
        return false;
    choice->kind = BD_CHOICE_PID;
    choice->pid = static_cast<int>(pid);
    return true;
}

// Parses the command line; exits for --help, --version and bad usage.
// Options may come before and after the disc root, the first argument that is
// not an option; "--" ends the options. Further arguments are ignored, as the
// player has always ignored them, but said so, since a user may have meant
// them as options.
Options parse_options(int argc, char **argv)
{
    Options opt;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (options_done || a[0] != '-' || a[1] == '\0') {
            if (opt.root_given) {
                fprintf(stderr, "kinoro: ignoring the argument %s after the disc root %s\n", a, opt.root);
            } else {
                opt.root = a;
                opt.root_given = true;
            }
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
        } else if (!strcmp(a, "--titles")) {
            opt.titles = true;
        } else if (!strcmp(a, "--playlist")) {
            opt.playlist = option_number(argc, argv, &i, 0, max_playlist);
        } else if (!strcmp(a, "--extended")) {
            opt.player.extended = true;
        } else if (!strcmp(a, "-v")) {
            opt.player.verbose = true;
        } else if (!strcmp(a, "--audio") || !strcmp(a, "--subtitles")) {
            BD_TrackChoice *choice = a[2] == 'a' ? &opt.player.audio : &opt.player.subtitles;
            if (++i == argc || !parse_track_choice(argv[i], choice))
                usage_error(a[2] == 'a' ? "--audio takes a PID, a language code or off"
                                        : "--subtitles takes a PID, a language code or off");
        } else if (!strcmp(a, "--angle")) {
            opt.player.angle = option_number(argc, argv, &i, 1, max_angle);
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

// The window's controls, on the thread that reads its events.
void window_control(BD_MovieData *mdata, BD_WindowControl control)
{
    if (console_control(mdata, control) == CONSOLE_QUIT)
        orva_quit();
}

// The playback thread reads the place that a successful seek has set, so it
// is started only after the first one. Never joined: it plays until the clip
// ends, and the process lives on until quit or ended from outside.
bool play_thread_started = false;
pthread_t play_thread;

void start_playback(BD_MovieData *mdata)
{
    if (play_thread_started)
        return;
    int err = pthread_create(&play_thread, nullptr, play_thread_main, mdata);
    if (err != 0) {
        // Not on standard output: the command that got here has its answer.
        fprintf(stderr, "ERROR: can't start playback: %s\n", strerror(err));
        return;
    }
    pthread_detach(play_thread);
    play_thread_started = true;
}

// Seeks to where the title starts: its first mark, or the in time of its
// first play item when it has no marks. -1 when it has neither, or no place.
int seek_title_start(BD_MovieData *mdata)
{
    const BD_PlayList &pl = mdata->pl;
    const int first = mdata->first_item;
    // A title that opens with a later item (the clips before it are
    // missing) starts at that item's in time unless the first mark lies in
    // it or after it.
    if (first > 0 && (pl.mark_length == 0 || pl.mark_idRef.empty() || pl.mark_idRef[0] < first))
        return orva_seekItem(mdata, first, pl.intime[size_t(first)]);
    if (pl.mark_length > 0)
        return orva_seekMark(mdata, 0);
    if (pl.playlength > 0)
        return orva_seek(mdata, pl.intime[0]);
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    orva_prepareEnv();
    // Line buffered even behind a pipe: each answer leaves when it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt = parse_options(argc, argv);

    if (m2tsInitialize() != 0)
        cannot_initialize("no memory for the demultiplexer");

    static char bdpath[1024];
    if (strlen(opt.root) >= sizeof bdpath)
        cannot_initialize("the disc root is longer than 1023 characters");
    strcpy(bdpath, opt.root);
    if (opt.titles)
        return orva_printTitles(stdout, stderr, bdpath, opt.player) == 0 ? 0 : 1;

    // The movie record lives as long as the process: the playback thread
    // holds its address.
    static BD_MovieData mdata;
    mdata.opt = opt.player;
    // Extended mode keeps standard error for the player's own lines: the
    // libraries' notices only with -v.
    if (orva_policy(opt.player).quiet_output && !opt.player.verbose)
        av_log_set_level(AV_LOG_QUIET);
    if (opt.list) {
        if (orva_readPlayList(&mdata, bdpath, opt.playlist) != 0) {
            orva_explainOpenFailure(stderr, bdpath, opt.playlist, opt.root_given);
            cannot_initialize();
        }
        orva_printPlayList(stdout, mdata.pl, opt.playlist);
        return 0;
    }
    if (orva_setMovie(&mdata, bdpath, opt.playlist) != 0) {
        orva_explainOpenFailure(stderr, bdpath, opt.playlist, opt.root_given);
        cannot_initialize();
    }

    if (orva_chooseStartTracks(&mdata, stderr) != 0)
        return 2;

    console_start(&mdata);
    orva_setControlHandler(window_control);

    orva_playback(&mdata);
    if (seek_title_start(&mdata) == 0)
        start_playback(&mdata);
    else
        fprintf(stderr, "ERROR: can't find the start of the title\n");

    static ConsoleLine line;
    for (;;) {
        int got = console_read_line(stdin, &line);
        if (got == CONSOLE_NO_INPUT)
            console_wait_input(stdin);
        if (got != CONSOLE_LINE)
            continue;
        switch (console_command(&mdata, line.scaned)) {
        case CONSOLE_PLACE_SET: start_playback(&mdata); break;
        case CONSOLE_QUIT: orva_quit();
        case CONSOLE_ANSWERED: break;
        }
    }
}
