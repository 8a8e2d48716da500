// Console front end: opens a title, starts playback and serves one-line
// commands from standard input for the life of the process.
//
// Everything here runs on the console thread. It is the only thread that
// calls the control operations and orva_seek; the playback thread receives
// the movie record's address once a seek has set a place to play from.
#include "console.h"
#include "disc/disc.h"
#include "m2ts.h"
#include "nav.h"
#include "titleplay.h"
#include "present.h"
#include "velorum.h"

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const default_root = "/media/cdrom0";
// Movie playlist files are numbered with five digits.
constexpr long max_playlist = 99999;
// A play item has at most nine angles.
constexpr long max_angle = 9;
// Title numbers of the index are 16-bit; 0 and 0xffff stand for the Top
// Menu and First Play.
constexpr long max_title = 0xfffe;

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
    "  title N    play title N (--extended)\n"
    "  up, down, left, right, ok   move in the disc's menu shown, activate (--extended)\n"
    "  popup, menu   the pop-up menu on or off, the Top Menu (--extended)\n"
    "  quit       end the program\n"
    "  volume N, mute   sound level 0 to 130, mute on or off (--extended)\n"
    "in the window (--extended): q quit; Escape leaves full screen, else quits;\n"
    "  space pause; Left, Right -/+10 s; Down, Up -/+60 s; Page Up, Page Down\n"
    "  chapters; a, s audio and subtitle track; 9, 0 volume -/+; m mute;\n"
    "  o position bar; f or a double click full screen; with a menu shown the\n"
    "  arrows, Enter and the mouse drive it; p pop-up menu; m the Top Menu\n"
    "  (mute on discs without one)\n"
    "options:\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --playlist N    play movie playlist N (0 to 99999; default 0)\n"
    "  --list          print the playlist and exit\n"
    "  --titles        list the disc's titles and every movie playlist and exit\n"
    "  --title N       play title N as the disc directs (--extended), or with\n"
    "                  --list print its first playlist; first: First Play,\n"
    "                  menu: the Top Menu's playlists\n"
    "  --menu          with --extended, start at First Play, then the disc's menu\n"
    "  --region R      the player's region the disc may test: A, B or C\n"
    "  --extended      play every coding, the whole title, with control that\n"
    "                  answers at once\n"
    "  --audio X       start on audio track X: a PID (decimal or 0x hex), a\n"
    "                  language code (deu) or off\n"
    "  --subtitles X   start on subtitle track X, given as for --audio\n"
    "  --angle N       play angle N of multi-angle play items (1: the first)\n"
    "  --keydb FILE    AACS keys from FILE instead of ~/.config/aacs/KEYDB.cfg\n"
    "  --keep-open     with --extended, stay at the end of the title instead of ending\n"
    "  --no-osd        with --extended, no on-screen display\n"
    "  -v              show the probe's stream dump and library notices\n";

struct Options {
    const char *root = default_root;
    bool root_given = false;
    int playlist = 0;
    bool playlist_given = false;
    bool title_given = false;
    uint32_t title = 1;
    bool menu_start = false;  // --menu
    bool list = false;
    bool titles = false;
    const char *keydb = nullptr;
    bool keep_open = false;
    // The arguments of --audio and --subtitles, read once the mode is known.
    const char *audio_text = nullptr;
    const char *subtitles_text = nullptr;
    // With --extended each is a list of choices tried in turn (a comma list).
    std::vector<BD_TrackChoice> audio_list, subtitles_list;
    bool no_osd = false;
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
            opt.playlist_given = true;
        } else if (!strcmp(a, "--title")) {
            if (i + 1 < argc && !strcmp(argv[i + 1], "first"))
                opt.title = BD_TITLE_FIRST_PLAY, ++i;
            else if (i + 1 < argc && !strcmp(argv[i + 1], "menu"))
                opt.title = BD_TITLE_TOP_MENU, ++i;
            else
                opt.title = uint32_t(option_number(argc, argv, &i, 1, max_title));
            opt.title_given = true;
        } else if (!strcmp(a, "--menu")) {
            opt.menu_start = true;
        } else if (!strcmp(a, "--region")) {
            const char *r = ++i < argc ? argv[i] : "";
            if (strlen(r) != 1 || !strchr("AaBbCc", r[0]))
                usage_error("--region takes A, B or C");
            opt.player.region = 1u << (toupper((unsigned char)r[0]) - 'A');
        } else if (!strcmp(a, "--extended")) {
            opt.player.extended = true;
        } else if (!strcmp(a, "--keep-open")) {
            opt.keep_open = true;
        } else if (!strcmp(a, "--no-osd")) {
            opt.no_osd = true;
        } else if (!strcmp(a, "-v")) {
            opt.player.verbose = true;
        } else if (!strcmp(a, "--audio") || !strcmp(a, "--subtitles")) {
            if (++i == argc)
                usage_error(a[2] == 'a' ? "--audio takes a PID, a language code or off"
                                        : "--subtitles takes a PID, a language code or off");
            (a[2] == 'a' ? opt.audio_text : opt.subtitles_text) = argv[i];
            // A single choice is checked here, a list once the mode is known.
            BD_TrackChoice single;
            if (!strchr(argv[i], ',') && !parse_track_choice(argv[i], &single))
                usage_error(a[2] == 'a' ? "--audio takes a PID, a language code or off"
                                        : "--subtitles takes a PID, a language code or off");
        } else if (!strcmp(a, "--keydb")) {
            if (++i == argc)
                usage_error("--keydb needs a file");
            opt.keydb = argv[i];
        } else if (!strcmp(a, "--angle")) {
            opt.player.angle = option_number(argc, argv, &i, 1, max_angle);
        } else {
            fprintf(stderr, "kinoro: unknown option %s\n%s", a, usage_text);
            exit(2);
        }
    }
    orva_modeFeatures(&opt.player);
    if (opt.title_given && opt.playlist_given)
        usage_error("--title and --playlist both choose what to play: give one");
    if (opt.menu_start && !opt.player.disc_navigation)
        usage_error("--menu plays with --extended");
    // A title given (also the one a menu went on to) is where play starts.
    if (opt.menu_start && !opt.title_given && !opt.playlist_given) {
        opt.title = BD_TITLE_FIRST_PLAY;
        opt.title_given = true;
    }
    if (opt.title_given && !opt.list && !opt.player.disc_navigation)
        usage_error("--title plays with --extended (--list --title N lists in either mode)");
    // One choice, or a comma list of preferences.
    for (bool audio : {true, false}) {
        const char *text = audio ? opt.audio_text : opt.subtitles_text;
        if (!text)
            continue;
        std::vector<BD_TrackChoice> &list = audio ? opt.audio_list : opt.subtitles_list;
        std::string all = text;
        for (size_t at = 0; at <= all.size();) {
            size_t end = opt.player.track_preference_lists ? all.find(',', at) : std::string::npos;
            end = end == std::string::npos ? all.size() : end;
            BD_TrackChoice choice;
            if (!parse_track_choice(all.substr(at, end - at).c_str(), &choice))
                usage_error(audio ? "--audio takes a PID, a language code or off"
                                  : "--subtitles takes a PID, a language code or off");
            list.push_back(choice);
            at = end + 1;
        }
        (audio ? opt.player.audio : opt.player.subtitles) = list.front();
    }
    return opt;
}

// --audio and --subtitles as preferences: the first choice of the list that
// the title can play, else (with a note) its default track.
void prefer_tracks(BD_MovieData *mdata, const Options &opt)
{
    if (!opt.player.track_preference_lists)
        return;
    for (bool audio : {true, false}) {
        const std::vector<BD_TrackChoice> &list = audio ? opt.audio_list : opt.subtitles_list;
        // A single PID or off is a choice the title must have, as before.
        if (list.empty() || (list.size() == 1 && list[0].kind != BD_CHOICE_LANG))
            continue;
        BD_TrackChoice &chosen = audio ? mdata->opt.audio : mdata->opt.subtitles;
        chosen = BD_TrackChoice{};
        for (const BD_TrackChoice &c : list) {
            int pid = BD_PID_NONE;
            std::string why;
            if (orva_resolveTrack(mdata, audio ? BD_AUDIO_CHANGE : BD_SUB_CHANGE, c, &pid, &why) == 0) {
                chosen = c;
                break;
            }
        }
        if (chosen.kind == BD_CHOICE_DEFAULT)
            fprintf(stderr, "kinoro: %s %s: the title has none of these; playing its default track\n",
                    audio ? "--audio" : "--subtitles", audio ? opt.audio_text : opt.subtitles_text);
    }
}

// KINORO_WINDOW_SIZE=WxH opens a window that fits the picture at that size
// instead of the picture's own; anything else there is ignored.
void window_size_from_env(BD_Options *opt)
{
    const char *size = getenv("KINORO_WINDOW_SIZE");
    int w = 0, h = 0;
    char end = 0;
    if (size && sscanf(size, "%dx%d%c", &w, &h, &end) == 2 && w >= 16 && h >= 16 && w <= 16384 && h <= 16384) {
        opt->window_w = w;
        opt->window_h = h;
    }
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
// is started only after the first one. Joined at a quit when the policy
// joins threads; else never: it plays until the clip ends, and the process
// lives on until quit or ended from outside.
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
    if (!orva_policy(mdata->opt).threads_joined_at_quit)
        pthread_detach(play_thread);
    play_thread_started = true;
}

// After a quit with joined threads: the playback thread (and with it the
// window thread's pipeline) ends, then the clock, the sound and the window.
int end_program(BD_MovieData *mdata)
{
    if (play_thread_started)
        pthread_join(play_thread, nullptr);
    orva_playbackEnd();
    // A place published that no walker took up.
    if (FILE *fp = mdata->fp.exchange(nullptr, std::memory_order_acq_rel))
        fclose(fp);
    fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    orva_prepareEnv();
    // Line buffered even behind a pipe: each answer leaves when it is printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt = parse_options(argc, argv);
    orva_discSetKeyFile(opt.keydb);
    // Quiet output shows libaacs's and libbdplus's notices, as FFmpeg's,
    // only with -v (the user's own setting wins). No thread runs yet, so
    // setenv is safe.
    if (orva_policy(opt.player).quiet_output && !opt.player.verbose) {
        setenv("AACS_DEBUG_MASK", "0", 0);
        setenv("BD_DEBUG_MASK", "0", 0);
    }
    window_size_from_env(&opt.player);
    // KINORO_KEEP_OPEN=1 stands for --keep-open.
    const char *keep = getenv("KINORO_KEEP_OPEN");
    if (opt.keep_open || (keep && !strcmp(keep, "1")))
        opt.player.end_with_title = false;
    if (opt.no_osd)
        opt.player.on_screen_display = false;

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
    TitleRequest request;
    request.disc_root = bdpath;
    request.player = opt.player;
    request.playlist = opt.playlist;
    request.playlist_given = opt.playlist_given;
    request.title_given = opt.title_given;
    request.title = opt.title;
    request.list = opt.list;
    request.menu_start = opt.menu_start;
    StartChoice start;
    std::string why;
    // The disc's navigation lives as long as the player: its threads use it
    // up to their end (static: the ways out through exit keep it reachable).
    static TitleSession *session = nullptr;
    if (!titleplay_open(request, &session, &start, &why))
        cannot_initialize(why.c_str());
    if (opt.list) {
        if (orva_readPlayList(&mdata, bdpath, start.playlist) != 0) {
            orva_explainOpenFailure(stderr, bdpath, start.playlist, opt.root_given);
            cannot_initialize();
        }
        orva_printPlayList(stdout, mdata.pl, start.playlist);
        titleplay_close(session);
        return 0;
    }
    if (orva_setMovie(&mdata, bdpath, start.playlist) != 0) {
        orva_explainOpenFailure(stderr, bdpath, start.playlist, opt.root_given);
        cannot_initialize();
    }
    titleplay_begin(session, &mdata, start);

    prefer_tracks(&mdata, opt);
    if (orva_chooseStartTracks(&mdata, stderr) != 0)
        return 2;

    console_start(&mdata);
    orva_setControlHandler(window_control);
    orva_quitSetUp(orva_policy(mdata.opt).threads_joined_at_quit);

    orva_playback(&mdata);
    uint64_t start_time = 0;
    if (orva_seekStart(&mdata, start.item, start.mark, -1, &start_time) == 0) {
        orva_osdFollow(start_time);
        start_playback(&mdata);
    }
    else
        fprintf(stderr, "ERROR: can't find the start of the title\n");

    static ConsoleLine line;
    for (;;) {
        if (orva_quitAsked()) {
            const int status = end_program(&mdata);
            titleplay_close(session);
            return status;
        }
        int got = console_read_line(stdin, &line);
        if (got == CONSOLE_NO_INPUT)
            console_wait_input(stdin);
        if (got != CONSOLE_LINE)
            continue;
        switch (console_command(&mdata, line.scaned)) {
        case CONSOLE_PLACE_SET: start_playback(&mdata); break;
        case CONSOLE_QUIT: orva_quit(); break;
        case CONSOLE_ANSWERED: break;
        }
    }
}
