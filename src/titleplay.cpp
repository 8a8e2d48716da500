// Playing a disc by its titles: the start-up choice through the disc's
// navigation, the title command, and a title's playlists one after another.
//
// Threads: the console thread chooses, answers the title command and starts
// the program again; the walker's thread runs the title's machine at the end
// of each playlist (title_ended), handing the next start over through
// chain_pending.
#include "titleplay.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "menu_live.h"
#include "menu_sound.h"
#include "nav.h"

namespace {

// Movie playlist files are numbered with five digits.
constexpr uint32_t max_playlist = 99999;

// The disc's navigation, read once for the start-up and the title command,
// with the disc root and the options its settings come from.
const char *navigation_root = nullptr;
BD_Options navigation_options;
BD_Navigation navigation;
BD_NavResult navigation_result = BD_NAV_CANT_OPEN;
std::string navigation_file = "BDMV/index.bdmv";
bool navigation_menu_start = false;  // --menu: First Play goes on to the Top Menu

// The machine of the title playing. Set up by the console thread before the
// playback thread starts; afterwards run by the walker's thread at each end
// of a playlist (title_ended) and by a menu's commands (any thread), each
// holding title_vm_lock.
BD_Hdmv title_vm;
std::mutex title_vm_lock;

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
    // All of it was written before this program started: a pipe whose
    // writer is still open has nothing more to wait for.
    fcntl(fd, F_SETFL, O_NONBLOCK);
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

// The next playlist of the title, found at the end of the last one (or
// reached by a menu's commands). The walker's thread (or menu_go, on the
// thread acting on the menu) stores next_start holding title_vm_lock, then
// chain_pending with release order; the console thread loads chain_pending
// with acquire order and then reads next_start, and title_vm under its lock;
// it clears chain_pending (release) only when it cannot go on, and the
// walker, which loads it (acquire), then returns to serving requests.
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
    std::unique_lock<std::mutex> hold(title_vm_lock);
    for (int k = 0;; k++) {
        orva_hdmvPlaylistEnded(&title_vm);
        ev = orva_hdmvRun(&title_vm, stderr);
        // A player started at First Play goes on to the Top Menu.
        if (ev.kind == BD_HDMV_END && title_vm.psr[4] == BD_TITLE_FIRST_PLAY && navigation_menu_start &&
            orva_hdmvStartTitle(&title_vm, BD_TITLE_TOP_MENU, &ev))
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
    hold.unlock();
    // The ring holds at most a few seconds of pictures.
    const timespec tick = {0, 10 * 1000 * 1000};
    for (int k = 0; k < 1000 && orva_playState(mdata) != BD_STATE_ENDED && !orva_quitAsked(); k++)
        nanosleep(&tick, nullptr);
    if (orva_quitAsked())
        return;
    chain_pending.store(true, std::memory_order_release);
    // The console thread may be waiting in a read; it goes on once a line
    // it has begun is complete. The program image ends this loop.
    const timespec again = {0, 100 * 1000 * 1000};
    // A quit ends it too: the console's thread then never goes on.
    while (chain_pending.load(std::memory_order_acquire) && !orva_quitAsked()) {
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
    std::unique_lock<std::mutex> hold(title_vm_lock);
    const std::vector<uint8_t> state = orva_hdmvSave(title_vm);
    hold.unlock();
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

// A menu's commands reached a playlist (title_vm_lock held): it plays once
// the console thread is between commands, as a title's next playlist does.
// A playlist that cannot be read is named and nothing else happens.
void menu_go(const BD_HdmvEvent &ev)
{
    auto scratch = std::make_unique<BD_MovieData>();
    const BD_PlayListResult r = orva_readPlayListWhy(scratch.get(), navigation_root, ev.playlist);
    if (r != BD_PL_OK) {
        fprintf(stderr, "kinoro: %s/BDMV/PLAYLIST/%05d.mpls: %s\n", navigation_root, ev.playlist,
                orva_playListReason(r));
        return;
    }
    if (chain_pending.load(std::memory_order_acquire))
        return;  // a playlist is about to play already
    next_start.playlist = ev.playlist;
    next_start.by_title = true;
    next_start.title = title_vm.psr[4];
    next_start.item = ev.item;
    next_start.mark = ev.mark;
    chain_pending.store(true, std::memory_order_release);
    pthread_kill(console_thread, SIGUSR1);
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

}  // namespace

void titleplay_keepCommandLine(int argc, char **argv)
{
    saved_argc = argc;
    saved_argv = argv;
}

bool titleplay_choose(const TitleRequest &req, StartChoice *c, std::string *why)
{
    *c = StartChoice{};
    c->playlist = req.playlist;
    if (!req.title_given && !req.player.disc_navigation)
        return true;
    navigation_root = req.disc_root;
    navigation_options = req.player;
    navigation_menu_start = req.menu_start;
    navigation_result = orva_readNavigation(&navigation, req.disc_root, &navigation_file);
    if (req.carried_fd >= 0) {
        *why = "--nav-state: not the state of a title of this disc";
        return take_carried(req.carried_fd, c);
    }
    if (!req.title_given && (req.playlist_given || req.list))
        return true;
    if (title_playlist(&title_vm, req.title, c, why) >= 0)
        return true;
    if (req.menu_start && req.title == BD_TITLE_FIRST_PLAY && title_playlist(&title_vm, BD_TITLE_TOP_MENU, c, why) >= 0)
        return true;
    if (req.title_given)
        return false;
    const int longest = orva_longestPlaylist(req.disc_root);
    if (longest < 0)
        return true;
    // A tree of playlists alone has no navigation to follow: a note only when
    // what plays is not playlist 0, which such a tree has always played.
    const bool no_navigation = navigation_result == BD_NAV_CANT_OPEN && navigation_file == "BDMV/index.bdmv";
    if (!no_navigation)
        fprintf(stderr, "kinoro: %s; playing the longest playlist, %05d.mpls\n", why->c_str(), longest);
    else if (longest != req.playlist)
        fprintf(stderr, "kinoro: the disc has no navigation files: playing the longest playlist, %05d.mpls\n",
                longest);
    c->playlist = longest;
    return true;
}

void titleplay_begin(BD_MovieData *mdata, const StartChoice &start)
{
    if (!mdata->opt.disc_navigation)
        return;
    // A later title command starts the program again: what it has not read
    // of standard input must still be there.
    setvbuf(stdin, nullptr, _IONBF, 0);
    const std::string name = start.by_title ? orva_titleName(start.title) : "";
    console_setTitle(name, navigation_result == BD_NAV_OK ? play_title : nullptr);
    if (!start.by_title)
        return;
    printf("EVENT: %s plays %05d.mpls\n", name.c_str(), start.playlist);
    take_disc_streams(mdata, title_vm);
    console_thread = pthread_self();
    struct sigaction sa = {};
    sa.sa_handler = wake_console;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    orva_setTitleEndHandler(title_ended);
    if (mdata->opt.disc_menus) {
        orva_menuSoundsLoad(mdata->disc_root);
        orva_menuLiveEnable(&title_vm, &title_vm_lock, menu_go);
    }
}

void titleplay_betweenCommands(const ConsoleLine &line)
{
    // Not inside a line: what is typed is read by the next program.
    if (line.pos == 0 && chain_pending.load(std::memory_order_acquire))
        play_next();
}
