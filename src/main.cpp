// Console front end: opens a title, starts playback and serves one-line
// commands from standard input for the life of the process.
//
// Everything here runs on the console thread. It is the only thread that
// calls the control operations and orva_seek; the playback thread receives
// the movie record's address once a seek has set a place to play from.
#include "console.h"
#include "m2ts.h"
#include "nav.h"
#include "velorum.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    "  quit       end the program\n"
    "in the window (--extended): q, Escape quit; space pause; Left, Right -/+10 s;\n"
    "  Down, Up -/+60 s; Page Up, Page Down chapters; a, s audio and subtitle\n"
    "  track; f full screen\n"
    "options:\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "  --playlist N    play movie playlist N (0 to 99999; default 0)\n"
    "  --list          print the playlist and exit\n"
    "  --titles        list the disc's titles and every movie playlist and exit\n"
    "  --title N       play title N as the disc directs (--extended), or with\n"
    "                  --list print its first playlist; first: First Play,\n"
    "                  menu: the Top Menu's playlists\n"
    "  --region R      the player's region the disc may test: A, B or C\n"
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
    bool playlist_given = false;
    bool title_given = false;
    uint32_t title = 1;
    int carried_fd = -1;  // --nav-state: a title going on from its last playlist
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
            opt.playlist_given = true;
        } else if (!strcmp(a, "--title")) {
            if (i + 1 < argc && !strcmp(argv[i + 1], "first"))
                opt.title = BD_TITLE_FIRST_PLAY, ++i;
            else if (i + 1 < argc && !strcmp(argv[i + 1], "menu"))
                opt.title = BD_TITLE_TOP_MENU, ++i;
            else
                opt.title = uint32_t(option_number(argc, argv, &i, 1, max_title));
            opt.title_given = true;
        } else if (!strcmp(a, "--nav-state")) {
            opt.carried_fd = option_number(argc, argv, &i, 0, INT_MAX);
        } else if (!strcmp(a, "--region")) {
            const char *r = ++i < argc ? argv[i] : "";
            if (strlen(r) != 1 || !strchr("AaBbCc", r[0]))
                usage_error("--region takes A, B or C");
            opt.player.region = 1u << (toupper((unsigned char)r[0]) - 'A');
        } else if (!strcmp(a, "--extended")) {
            opt.player.extended = true;
            opt.player.disc_navigation = true;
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
    if (opt.title_given && opt.playlist_given)
        usage_error("--title and --playlist both choose what to play: give one");
    if (opt.carried_fd >= 0 && (!opt.title_given || !opt.player.disc_navigation))
        usage_error("--nav-state is kinoro's own, with --title and --extended");
    if (opt.title_given && !opt.list && !opt.player.disc_navigation)
        usage_error("--title plays with --extended (--list --title N lists in either mode)");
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

// What the start-up plays: a playlist and, when a title chose it, the title
// and the item or mark the title's command starts from (-1: the start).
struct StartChoice {
    int playlist = 0;
    bool by_title = false;
    uint32_t title = 0;
    int item = -1, mark = -1;
};

// The disc's navigation, read once for the start-up and the title command,
// with the disc root and the options its settings come from.
const char *navigation_root = nullptr;
BD_Options navigation_options;
BD_Navigation navigation;
BD_NavResult navigation_result = BD_NAV_CANT_OPEN;
std::string navigation_file = "BDMV/index.bdmv";

// The machine of the title playing. Set up by the console thread before the
// playback thread starts; afterwards run only by the walker's thread, at each
// end of a playlist (title_ended).
BD_Hdmv title_vm;

// The first playlist title plays as a fresh machine vm runs it, or -1 with
// the reason in *why.
int title_playlist(BD_Hdmv *vm, uint32_t title, StartChoice *c, std::string *why)
{
    if (navigation_result != BD_NAV_OK) {
        *why = std::string(navigation_root) + "/" + navigation_file + ": " + orva_navReason(navigation_result);
        return -1;
    }
    orva_hdmvInit(vm, &navigation.index, &navigation.mobj, orva_navSettings(navigation_options));
    BD_HdmvEvent ev;
    int playlist = orva_titleFirstPlaylist(vm, title, stderr, &ev, why);
    if (playlist >= 0 && c) {
        c->playlist = playlist;
        c->by_title = true;
        c->title = title;
        c->item = ev.item;
        c->mark = ev.mark;
    }
    return playlist;
}

// A title going on from its last playlist: the next start and the machine,
// handed from one program image to the next through a pipe.
constexpr size_t CARRY_HEAD = 16;  // playlist, title, item, mark
constexpr size_t CARRY_MAX = 64 * 1024;

uint32_t get_be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads what the program before this one carried over on descriptor fd into
// *c and title_vm (the navigation read already). false for anything else: a
// descriptor that is no pipe, the wrong size, objects the disc lacks.
bool take_carried(int fd, StartChoice *c)
{
    struct stat st;
    if (fd <= STDERR_FILENO || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || navigation_result != BD_NAV_OK)
        return false;
    std::vector<uint8_t> bytes(CARRY_MAX + 1);
    size_t got = 0;
    for (ssize_t n; got < bytes.size() && (n = read(fd, bytes.data() + got, bytes.size() - got)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got += size_t(n);
    }
    close(fd);
    if (got < CARRY_HEAD || got > CARRY_MAX)
        return false;
    orva_hdmvInit(&title_vm, &navigation.index, &navigation.mobj, orva_navSettings(navigation_options));
    if (!orva_hdmvRestore(&title_vm, bytes.data() + CARRY_HEAD, got - CARRY_HEAD))
        return false;
    const uint32_t playlist = get_be32(bytes.data());
    if (playlist > uint32_t(max_playlist))
        return false;
    c->playlist = int(playlist);
    c->by_title = true;
    c->title = get_be32(bytes.data() + 4);
    c->item = int32_t(get_be32(bytes.data() + 8));
    c->mark = int32_t(get_be32(bytes.data() + 12));
    return true;
}

// --playlist, --title, or with the disc's navigation title 1 as the disc
// directs, else its longest playlist. Ends the program when a title asked
// for plays nothing.
StartChoice choose_start(const Options &opt, const char *bdpath)
{
    StartChoice c;
    c.playlist = opt.playlist;
    if (!opt.title_given && !opt.player.disc_navigation)
        return c;
    navigation_root = bdpath;
    navigation_options = opt.player;
    navigation_result = orva_readNavigation(&navigation, bdpath, &navigation_file);
    if (opt.carried_fd >= 0) {
        if (!take_carried(opt.carried_fd, &c))
            cannot_initialize("--nav-state: not the state of a title of this disc");
        return c;
    }
    if (!opt.title_given && (opt.playlist_given || opt.list))
        return c;
    std::string why;
    if (title_playlist(&title_vm, opt.title, &c, &why) >= 0)
        return c;
    if (opt.title_given)
        cannot_initialize(why.c_str());
    const int longest = orva_longestPlaylist(bdpath);
    if (longest < 0)
        return c;
    // A tree of playlists alone has no navigation to follow: a note only when
    // what plays is not playlist 0, which such a tree has always played.
    const bool no_navigation = navigation_result == BD_NAV_CANT_OPEN && navigation_file == "BDMV/index.bdmv";
    if (!no_navigation)
        fprintf(stderr, "kinoro: %s; playing the longest playlist, %05d.mpls\n", why.c_str(), longest);
    else if (longest != opt.playlist)
        fprintf(stderr, "kinoro: the disc has no navigation files: playing the longest playlist, %05d.mpls\n",
                longest);
    c.playlist = longest;
    return c;
}

// The command line, kept for starting the program again on another title or
// on the next playlist of this one.
int saved_argc;
char **saved_argv;

// The program again with --title T (and what else extra gives) in place of
// the playlist, title and carried state it was given. Standard input is
// unbuffered in this mode, so no command not yet read is lost. Returns only
// when the program cannot be started, with the reason in errno.
void restart_with(uint32_t title, const std::vector<std::string> &extra)
{
    const std::string t = title == BD_TITLE_FIRST_PLAY ? "first"
                          : title == BD_TITLE_TOP_MENU ? "menu"
                                                       : std::to_string(title);
    std::vector<std::string> args = {saved_argv[0], "--title", t};
    args.insert(args.end(), extra.begin(), extra.end());
    bool options_done = false;
    for (int i = 1; i < saved_argc; i++) {
        const char *a = saved_argv[i];
        if (!options_done && (!strcmp(a, "--title") || !strcmp(a, "--playlist") || !strcmp(a, "--nav-state"))) {
            i++;
            continue;
        }
        options_done = options_done || !strcmp(a, "--");
        args.push_back(a);
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    execv("/proc/self/exe", argv.data());
}

// The title command: the title from its start.
void play_title(uint32_t title)
{
    std::string why;
    static BD_Hdmv check;
    if (title_playlist(&check, title, nullptr, &why) < 0) {
        printf("ERROR: can't play title %u: %s\n", title, why.c_str());
        return;
    }
    printf("INFO: title %u\n", title);
    restart_with(title, {});
    printf("ERROR: can't play title %u: %s\n", title, strerror(errno));
}

// The next playlist of the title, found at the end of the last one. The
// walker's thread stores next_start, then chain_pending with release order;
// the console thread loads chain_pending with acquire order and then reads
// next_start and title_vm, which the walker no longer touches; it clears
// chain_pending (release) only when it cannot go on, and the walker, which
// loads it (acquire), then returns to serving requests.
StartChoice next_start;
std::atomic<bool> chain_pending{false};
pthread_t console_thread;

// A signal that cuts short the console thread's read.
void wake_console(int) {}

// At the end of a playlist played by title (walker's thread): the machine
// goes on; a next playlist is started by the console thread once the last
// pictures are shown. Otherwise the title has ended and stays so.
void title_ended(BD_MovieData *mdata)
{
    // A playlist the disc does not have (or that cannot be read) is passed
    // over as if played, a bounded number of times in a row.
    constexpr int max_passed_over = 64;
    auto scratch = std::make_unique<BD_MovieData>();
    BD_HdmvEvent ev;
    for (int k = 0;; k++) {
        orva_hdmvPlaylistEnded(&title_vm);
        ev = orva_hdmvRun(&title_vm, stderr);
        if (ev.kind != BD_HDMV_PLAY) {
            if (ev.kind != BD_HDMV_END)
                fprintf(stderr, "kinoro: %s\n", ev.why.c_str());
            return;
        }
        const BD_PlayListResult r = orva_readPlayListWhy(scratch.get(), mdata->disc_root, ev.playlist);
        if (r == BD_PL_OK)
            break;
        fprintf(stderr, "kinoro: %s/BDMV/PLAYLIST/%05d.mpls: %s: passed over\n", mdata->disc_root, ev.playlist,
                orva_playListReason(r));
        if (k == max_passed_over)
            return;
    }
    next_start.playlist = ev.playlist;
    next_start.by_title = true;
    next_start.title = title_vm.psr[4];
    next_start.item = ev.item;
    next_start.mark = ev.mark;
    // The ring holds at most a few seconds of pictures.
    const timespec tick = {0, 10 * 1000 * 1000};
    for (int k = 0; k < 1000 && orva_playState(mdata) != BD_STATE_ENDED; k++)
        nanosleep(&tick, nullptr);
    chain_pending.store(true, std::memory_order_release);
    // The console thread may be waiting in a read; it goes on once a line
    // it has begun is complete. The program image ends this loop.
    const timespec again = {0, 100 * 1000 * 1000};
    while (chain_pending.load(std::memory_order_acquire)) {
        pthread_kill(console_thread, SIGUSR1);
        nanosleep(&again, nullptr);
    }
}

// On the console thread, between commands: the next playlist of the title,
// with the machine carried over.
void play_next()
{
    int fds[2];
    if (pipe(fds) != 0) {
        fprintf(stderr, "kinoro: can't go on to %05d.mpls: %s\n", next_start.playlist, strerror(errno));
        chain_pending.store(false, std::memory_order_release);
        return;
    }
    std::vector<uint8_t> carried;
    for (int v : {next_start.playlist, int(next_start.title), next_start.item, next_start.mark})
        for (int shift = 24; shift >= 0; shift -= 8)
            carried.push_back(uint8_t(uint32_t(v) >> shift));
    const std::vector<uint8_t> state = orva_hdmvSave(title_vm);
    carried.insert(carried.end(), state.begin(), state.end());
    // Far less than a pipe holds: the write does not wait for a reader.
    bool written = write(fds[1], carried.data(), carried.size()) == ssize_t(carried.size());
    close(fds[1]);
    if (written)
        restart_with(next_start.title, {"--nav-state", std::to_string(fds[0])});
    fprintf(stderr, "kinoro: can't go on to %05d.mpls: %s\n", next_start.playlist, strerror(errno));
    close(fds[0]);
    chain_pending.store(false, std::memory_order_release);
}

// Seeks to where the title starts: its first mark, or the in time of its
// first play item when it has no marks. -1 when it has neither, or no place.
int seek_title_start(BD_MovieData *mdata)
{
    const BD_PlayList &pl = mdata->pl;
    if (pl.mark_length > 0)
        return orva_seekMark(mdata, 0);
    if (pl.playlength > 0)
        return orva_seek(mdata, pl.intime[0]);
    return -1;
}

// Where the user chose no audio or subtitle track, the streams the title's
// commands chose (their numbers count the first play item's streams from
// 1), when the player can play them.
void take_disc_streams(BD_MovieData *mdata, const BD_Hdmv &vm)
{
    constexpr uint8_t pg_coding = 0x90;
    constexpr uint32_t display_flag = 0x80000000;
    const BD_PlayList &pl = mdata->pl;
    if (pl.playlength == 0)
        return;
    const uint32_t audio = vm.psr[1];
    BD_TrackChoice &a = mdata->opt.audio;
    if (a.kind == BD_CHOICE_DEFAULT && audio >= 1 && audio <= pl.as_pid[0].size() &&
        orva_trackPlayable(mdata, BD_AUDIO_CHANGE, int(pl.as_pid[0][audio - 1]))) {
        a.kind = BD_CHOICE_PID;
        a.pid = int(pl.as_pid[0][audio - 1]);
    }
    const uint32_t pg = vm.psr[2] & 0xfff;
    BD_TrackChoice &sub = mdata->opt.subtitles;
    if (sub.kind == BD_CHOICE_DEFAULT && pg >= 1 && pg <= pl.pgtxs_pid[0].size() &&
        pl.pgtxs_coding[0][pg - 1] == pg_coding) {
        sub.kind = vm.psr[2] & display_flag ? BD_CHOICE_PID : BD_CHOICE_OFF;
        sub.pid = int(pl.pgtxs_pid[0][pg - 1]);
    }
}

// Seeks to where the start-up choice begins: the mark or item a title's
// command names, else the title's start.
int seek_start(BD_MovieData *mdata, const StartChoice &start)
{
    const BD_PlayList &pl = mdata->pl;
    if (start.mark >= 0 && start.mark < pl.mark_length)
        return orva_seekMark(mdata, start.mark);
    if (start.item >= 0 && start.item < pl.playlength)
        return orva_seekItem(mdata, start.item, pl.intime[size_t(start.item)]);
    return seek_title_start(mdata);
}

}  // namespace

int main(int argc, char **argv)
{
    saved_argc = argc;
    saved_argv = argv;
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
    if (opt.player.extended && !opt.player.verbose)
        av_log_set_level(AV_LOG_QUIET);
    const StartChoice start = choose_start(opt, bdpath);
    if (opt.list) {
        if (orva_readPlayList(&mdata, bdpath, start.playlist) != 0) {
            orva_explainOpenFailure(stderr, bdpath, start.playlist, opt.root_given);
            cannot_initialize();
        }
        orva_printPlayList(stdout, mdata.pl, start.playlist);
        return 0;
    }
    if (orva_setMovie(&mdata, bdpath, start.playlist) != 0) {
        orva_explainOpenFailure(stderr, bdpath, start.playlist, opt.root_given);
        cannot_initialize();
    }
    if (opt.player.disc_navigation) {
        // A later title command starts the program again: what it has not
        // read of standard input must still be there.
        setvbuf(stdin, nullptr, _IONBF, 0);
        const std::string name = start.by_title ? orva_titleName(start.title) : "";
        console_setTitle(name, navigation_result == BD_NAV_OK ? play_title : nullptr);
        if (start.by_title) {
            printf("EVENT: %s plays %05d.mpls\n", name.c_str(), start.playlist);
            console_thread = pthread_self();
            struct sigaction sa = {};
            sa.sa_handler = wake_console;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGUSR1, &sa, nullptr);
            orva_setTitleEndHandler(title_ended);
        }
    }

    if (start.by_title)
        take_disc_streams(&mdata, title_vm);
    if (orva_chooseStartTracks(&mdata, stderr) != 0)
        return 2;

    console_start(&mdata);
    orva_setControlHandler(window_control);

    orva_playback(&mdata);
    if (seek_start(&mdata, start) == 0)
        start_playback(&mdata);
    else
        fprintf(stderr, "ERROR: can't find the start of the title\n");

    static ConsoleLine line;
    for (;;) {
        // Not inside a line: what is typed is read by the next program.
        if (line.pos == 0 && chain_pending.load(std::memory_order_acquire))
            play_next();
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
