// Playing a disc by its titles: the start-up choice through the disc's
// navigation, and the session that carries the navigation out in the
// running player.
//
// Threads. The console thread reads the navigation and starts the title.
// Afterwards the title's machine runs on the walker's thread at the end of
// each playlist (playlist_ended), and on the console's or the window's
// thread for the title command and a menu's commands, each holding the
// session's vm_lock. What those threads reach (another playlist, a title, a
// Resume) is left in the session for the walker (pending, under vm_lock),
// which opens the playlist itself with the console's commands held off
// (navigate): only the walker and the console, in turn, read the playlist.
// Lock order: the console's, then the menu's, then vm_lock.
#include "titleplay.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "menu_live.h"
#include "menu_sound.h"
#include "nav.h"

struct TitleSession {
    std::string root;
    BD_Options options;
    bool menu_start = false;  // --menu: First Play goes on to the Top Menu
    BD_Navigation navigation;
    BD_NavResult navigation_result = BD_NAV_CANT_OPEN;
    std::string navigation_file = "BDMV/index.bdmv";
    BD_MovieData *mdata = nullptr;  // the player's, from titleplay_begin on

    std::mutex vm_lock;
    // Everything below is guarded by vm_lock.
    BD_Hdmv vm;
    // The title the player plays (PSR 4 when its playlist opened).
    uint32_t title_playing = 0x10000;  // none yet
    // Where the machine went that the walker has yet to carry out.
    bool pending_go = false;
    BD_HdmvEvent go;
    // A button's commands may have changed the streams (PSR 1, 2).
    bool pending_streams = false;
    // The stream registers as last carried out or read back from the tracks
    // served, so that a change by the disc's commands shows.
    uint32_t audio_psr = 0, pg_psr = 0;
    int audio_seen = BD_PID_NONE, pg_seen = BD_PID_NONE;
    // The tracks served when the title playing was suspended, for its Resume.
    int suspended_audio = BD_PID_NONE, suspended_pg = BD_PID_NONE;

    BD_NavigationHooks hooks;
    BD_MenuHooks menu_hooks;
    ConsoleNavigation console_navigation;
};

namespace {

// Movie playlist files are numbered with five digits.
constexpr uint32_t max_playlist = 99999;
// A playlist the disc does not have (or that cannot be read) is passed over
// as if played, a bounded number of times in a row.
constexpr int max_passed_over = 64;
// Presentation graphics: the subtitles the player shows.
constexpr uint8_t pg_coding = 0x90;
// PSR 2: the subtitles are displayed.
constexpr uint32_t pg_display_flag = 0x80000000;
enum : int {
    PSR_AUDIO = 1, PSR_PG = 2, PSR_ANGLE = 3, PSR_TITLE = 4,
    PSR_CHAPTER = 5, PSR_PLAYLIST = 6, PSR_ITEM = 7, PSR_TIME = 8,
};
constexpr int PSR_BACKUP = 32;  // where a suspension keeps registers 0-31
constexpr uint8_t entry_mark = 1;
// title_playing when no title plays: the next one opened is a new one.
constexpr uint32_t no_title = 0x10000;

// The first playlist title plays as a fresh machine vm runs it, or -1 with
// the reason in *why.
int title_playlist(TitleSession *s, BD_Hdmv *vm, uint32_t title, StartChoice *c, std::string *why)
{
    if (s->navigation_result != BD_NAV_OK) {
        *why = s->root + "/" + s->navigation_file + ": " + orva_navReason(s->navigation_result);
        return -1;
    }
    orva_hdmvInit(vm, &s->navigation.index, &s->navigation.mobj, orva_navSettings(s->options));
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

// Whether the disc has playlist n as a playlist that can be played; names
// it on standard error otherwise (with `more`, e.g. ": passed over").
bool playlist_readable(const TitleSession *s, int n, const char *more = "")
{
    auto scratch = std::make_unique<BD_MovieData>();
    const BD_PlayListResult r = orva_readPlayListWhy(scratch.get(), s->root.c_str(), n);
    if (r == BD_PL_OK)
        return true;
    fprintf(stderr, "kinoro: %s/BDMV/PLAYLIST/%05d.mpls: %s%s\n", s->root.c_str(), n, orva_playListReason(r), more);
    return false;
}

// The object the title's playlist plays for, -1 none (vm_lock held).
const BD_MovieObject *playing_object(const TitleSession *s)
{
    const int object = s->vm.playing_object >= 0 ? s->vm.playing_object : s->vm.object;
    if (object < 0 || size_t(object) >= s->navigation.mobj.objects.size())
        return nullptr;
    return &s->navigation.mobj.objects[size_t(object)];
}

// The number (from 1) of pid among the first play item's streams of a
// kind, 0 when it is not one of them.
uint32_t stream_number(const std::vector<std::vector<uint32_t>> &table, size_t item, int pid)
{
    if (item >= table.size())
        return 0;
    for (size_t k = 0; k < table[item].size(); k++)
        if (int(table[item][k]) == pid)
            return uint32_t(k + 1);
    return 0;
}

// The PID of stream number n (from 1) of a kind, BD_PID_NONE for none.
int stream_pid(const std::vector<std::vector<uint32_t>> &table, size_t item, uint32_t n)
{
    if (item >= table.size() || n < 1 || n > table[item].size())
        return BD_PID_NONE;
    return int(table[item][n - 1]);
}

// The play item whose streams the registers number: the one on screen.
size_t item_now(const BD_MovieData *mdata)
{
    const BD_Status st = orva_statusNow(mdata);
    return st.shown ? size_t(st.item) : size_t(mdata->first_item);
}

// Brings the stream registers up to date with the tracks the user chose
// (PSR 1, 2) and the angle (3). vm_lock held, on a thread that may read the
// playlist (the walker, or one holding the console's commands off).
void sync_streams(TitleSession *s)
{
    const BD_MovieData *mdata = s->mdata;
    if (!mdata)
        return;
    const BD_PlayList &pl = mdata->pl;
    const size_t item = item_now(mdata);
    std::array<uint32_t, BD_PSR_COUNT> &psr = s->vm.psr;
    psr[PSR_ANGLE] = uint32_t(mdata->opt.angle);
    const int audio = orva_trackServed(1), pg = orva_trackServed(2);
    if (audio != s->audio_seen) {
        if (const uint32_t n = stream_number(pl.as_pid, item, audio))
            psr[PSR_AUDIO] = n;
        s->audio_seen = audio;
        s->audio_psr = psr[PSR_AUDIO];
    }
    if (pg != s->pg_seen) {
        if (pg == BD_PID_NONE)
            psr[PSR_PG] &= ~pg_display_flag;
        else if (const uint32_t n = stream_number(pl.pgtxs_pid, item, pg))
            psr[PSR_PG] = (psr[PSR_PG] & ~0xfffu) | n | pg_display_flag;
        s->pg_seen = pg;
        s->pg_psr = psr[PSR_PG];
    }
}

// The same for all the registers that follow playback: the streams, and
// the chapter, play item and time of the picture on screen (5, 7, 8).
void sync_registers(TitleSession *s)
{
    sync_streams(s);
    const BD_MovieData *mdata = s->mdata;
    if (!mdata)
        return;
    const BD_PlayList &pl = mdata->pl;
    const BD_Status st = orva_statusNow(mdata);
    std::array<uint32_t, BD_PSR_COUNT> &psr = s->vm.psr;
    // Until the first picture of a new place is on screen, the one shown
    // belongs to the place left (another playlist, maybe): the registers keep
    // where the new place starts.
    if (!st.shown || st.state == BD_STATE_SEEKING)
        return;
    psr[PSR_ITEM] = uint32_t(st.item);
    psr[PSR_TIME] = st.time;
    // The chapter: the last entry mark at or before the picture, from 1.
    uint32_t chapter = 0xffff, count = 0;
    for (size_t k = 0; k < pl.mark_length && k < pl.mark_type.size() && k < pl.mark_idRef.size(); k++) {
        if (pl.mark_type[k] != entry_mark)
            continue;
        count++;
        if (orva_titleTime(pl, pl.mark_idRef[k], pl.mark_timestamp[k]) <= st.title_time)
            chapter = count;
    }
    psr[PSR_CHAPTER] = chapter;
}

// The tracks of a playlist just opened: the streams the registers number
// (as the disc's commands or the user's changes left them) where the first
// play item has them and they can be played; else the one of the kind
// served, when the item has it; else the start-up choice, else the mode's
// default. After a Resume, the tracks of the title when it was suspended.
void choose_tracks(TitleSession *s, BD_MovieData *mdata, bool resumed)
{
    const BD_PlayList &pl = mdata->pl;
    const size_t first = size_t(mdata->first_item);
    const std::array<uint32_t, BD_PSR_COUNT> &psr = s->vm.psr;
    auto listed = [&](const std::vector<std::vector<uint32_t>> &t, int pid) {
        return pid != BD_PID_NONE && stream_number(t, first, pid) != 0;
    };
    int audio = resumed ? s->suspended_audio : BD_PID_NONE;
    if (!listed(pl.as_pid, audio) || !orva_trackPlayable(mdata, BD_AUDIO_CHANGE, audio))
        audio = stream_pid(pl.as_pid, first, psr[PSR_AUDIO]);
    if (!orva_trackPlayable(mdata, BD_AUDIO_CHANGE, audio)) {
        audio = orva_trackServed(1);
        std::string why;
        if ((!listed(pl.as_pid, audio) || !orva_trackPlayable(mdata, BD_AUDIO_CHANGE, audio)) &&
            orva_resolveTrack(mdata, BD_AUDIO_CHANGE, s->options.audio, &audio, &why) != 0)
            orva_resolveTrack(mdata, BD_AUDIO_CHANGE, BD_TrackChoice{}, &audio, &why);
    }
    int pg = resumed ? s->suspended_pg : BD_PID_NONE;
    if (!resumed || (pg != BD_PID_NONE && !listed(pl.pgtxs_pid, pg))) {
        const uint32_t n = psr[PSR_PG] & 0xfff;
        const int numbered = stream_pid(pl.pgtxs_pid, first, n);
        if (numbered != BD_PID_NONE && n <= pl.pgtxs_coding[first].size() && pl.pgtxs_coding[first][n - 1] == pg_coding)
            pg = psr[PSR_PG] & pg_display_flag ? numbered : BD_PID_NONE;
        else if (listed(pl.pgtxs_pid, orva_trackServed(2)) || orva_trackServed(2) == BD_PID_NONE)
            pg = orva_trackServed(2);
        else {
            std::string why;
            if (orva_resolveTrack(mdata, BD_SUB_CHANGE, s->options.subtitles, &pg, &why) != 0)
                orva_resolveTrack(mdata, BD_SUB_CHANGE, BD_TrackChoice{}, &pg, &why);
        }
    }
    int video = stream_pid(pl.vs_pid, first, 1);
    if (!orva_trackPlayable(mdata, BD_VIDEO_CHANGE, video))
        video = orva_trackServed(0);
    orva_postTracks(mdata, video, audio, pg);
}

// Opens the playlist the machine went to and posts its start; the walker's
// thread. vm_lock is not held; the console's hold is taken here. false, with
// the player's playlist unchanged, when it cannot be opened.
bool go_to(TitleSession *s, BD_MovieData *mdata, const BD_HdmvEvent &ev)
{
    std::unique_lock<std::mutex> console = console_hold();
    std::unique_lock<std::mutex> hold(s->vm_lock);
    // The user's track changes since the machine last ran choose this
    // playlist's tracks too.
    sync_streams(s);
    const uint32_t was = s->title_playing, title = s->vm.psr[PSR_TITLE];
    const bool suspended = title != was && s->vm.suspended_object >= 0 && s->vm.psr[PSR_BACKUP + PSR_TITLE] == was;
    if (suspended) {
        // The place to come back to is the picture on screen now.
        const BD_Status st = orva_statusNow(mdata);
        if (st.shown) {
            s->vm.psr[PSR_BACKUP + PSR_ITEM] = uint32_t(st.item);
            s->vm.psr[PSR_BACKUP + PSR_TIME] = st.time;
        }
        s->suspended_audio = orva_trackServed(1);
        s->suspended_pg = orva_trackServed(2);
    }
    hold.unlock();
    // The menu shown is drawn on the old playlist's times: it goes first.
    orva_menuReset();
    std::string why;
    if (orva_playlistOpen(mdata, ev.playlist, &why) != 0) {
        fprintf(stderr, "kinoro: %s/BDMV/PLAYLIST/%05d.mpls: %s\n", s->root.c_str(), ev.playlist, why.c_str());
        return false;
    }
    // A title the user chose ends or is suspended when left; First Play and
    // the Top Menu only lead to one.
    const bool numbered = was != no_title && was != BD_TITLE_FIRST_PLAY && was != BD_TITLE_TOP_MENU;
    if (title != was && numbered && suspended)
        orva_event("%s suspended", orva_titleName(was).c_str());
    else if (title != was && numbered)
        orva_event("end of title");
    hold.lock();
    s->title_playing = title;
    choose_tracks(s, mdata, ev.resumed);
    hold.unlock();
    uint64_t start_time = 0;
    if (orva_seekStart(mdata, ev.item, ev.mark, ev.time, &start_time) != 0)
        fprintf(stderr, "ERROR: can't find the start of %05d.mpls\n", ev.playlist);
    const std::string name = orva_titleName(title);
    console_titleOpened(mdata, name, start_time);
    orva_event("%s %s %05d.mpls", name.c_str(), ev.resumed ? "resumes" : "plays", ev.playlist);
    return true;
}

// Walker's thread, at the end of a playlist played by title: the machine
// goes on; true when it reached a playlist, which is open now.
bool playlist_ended(void *session, BD_MovieData *mdata)
{
    auto *s = static_cast<TitleSession *>(session);
    BD_HdmvEvent ev;
    {
        std::unique_lock<std::mutex> console = console_hold();
        std::lock_guard<std::mutex> hold(s->vm_lock);
        sync_registers(s);
        for (int k = 0;; k++) {
            orva_hdmvPlaylistEnded(&s->vm);
            ev = orva_hdmvRun(&s->vm, stderr);
            // A player started at First Play goes on to the Top Menu.
            if (ev.kind == BD_HDMV_END && s->vm.psr[PSR_TITLE] == BD_TITLE_FIRST_PLAY && s->menu_start &&
                orva_hdmvStartTitle(&s->vm, BD_TITLE_TOP_MENU, &ev))
                ev = orva_hdmvRun(&s->vm, stderr);
            if (ev.kind != BD_HDMV_PLAY) {
                if (ev.kind != BD_HDMV_END)
                    fprintf(stderr, "kinoro: %s\n", ev.why.c_str());
                return false;
            }
            if (playlist_readable(s, ev.playlist, ": passed over"))
                break;
            if (k == max_passed_over)
                return false;
        }
    }
    return go_to(s, mdata, ev);
}

// Walker's thread: what a menu, the title command, the Top Menu or a Resume
// posted.
void navigate(void *session, BD_MovieData *mdata)
{
    auto *s = static_cast<TitleSession *>(session);
    std::unique_lock<std::mutex> hold(s->vm_lock);
    const bool go = s->pending_go, streams = s->pending_streams;
    const BD_HdmvEvent ev = s->go;
    s->pending_go = s->pending_streams = false;
    hold.unlock();
    if (go && go_to(s, mdata, ev))
        return;
    // The place was left for nothing else: the picture on screen again, with
    // the streams the disc's commands chose.
    std::unique_lock<std::mutex> console = console_hold();
    if (streams) {
        hold.lock();
        const size_t item = item_now(mdata);
        const BD_PlayList &pl = mdata->pl;
        const uint32_t a = s->vm.psr[PSR_AUDIO], p = s->vm.psr[PSR_PG];
        const int audio = stream_pid(pl.as_pid, item, a);
        int pg = stream_pid(pl.pgtxs_pid, item, p & 0xfff);
        if (!(p & pg_display_flag))
            pg = BD_PID_NONE;
        else if (pg == BD_PID_NONE)
            pg = orva_trackServed(2);
        s->audio_psr = a;
        s->pg_psr = p;
        // Read back as the registers' own once served.
        s->audio_seen = audio == BD_PID_NONE ? s->audio_seen : audio;
        s->pg_seen = pg;
        hold.unlock();
        orva_postTracks(mdata, orva_trackServed(0), audio == BD_PID_NONE ? orva_trackServed(1) : audio, pg);
    }
    orva_seekShown(mdata);
}

// A place for the walker to go (vm_lock held): it goes there before its next
// packet. A playlist that cannot be read is named and nothing else happens.
void post_go(TitleSession *s, const BD_HdmvEvent &ev)
{
    if (!playlist_readable(s, ev.playlist))
        return;
    s->go = ev;
    s->pending_go = true;
    orva_postNavigation();
}

// A menu's commands reached a playlist (menu_lock and vm_lock held).
void menu_go(void *session, const BD_HdmvEvent &ev)
{
    post_go(static_cast<TitleSession *>(session), ev);
}

// A button's commands ran (both locks held): a change of the stream
// registers is carried out by the walker.
void menu_ran(void *session)
{
    auto *s = static_cast<TitleSession *>(session);
    if (s->vm.psr[PSR_AUDIO] == s->audio_psr && s->vm.psr[PSR_PG] == s->pg_psr)
        return;
    s->pending_streams = true;
    orva_postNavigation();
}

// The Top Menu from the user (vm_lock held): a resumable title is suspended.
bool menu_call(void *session, BD_HdmvEvent *ev)
{
    return orva_hdmvMenuCall(&static_cast<TitleSession *>(session)->vm, ev);
}

// The title command: the title from its start.
void play_title(void *session, uint32_t title)
{
    auto *s = static_cast<TitleSession *>(session);
    std::lock_guard<std::mutex> hold(s->vm_lock);
    BD_Hdmv vm = s->vm;
    BD_HdmvEvent ev;
    std::string why;
    if (!orva_hdmvStartTitle(&vm, title, &ev)) {
        printf("ERROR: can't play title %u: %s\n", title, ev.why.c_str());
        return;
    }
    ev = orva_hdmvRun(&vm, stderr);
    if (ev.kind != BD_HDMV_PLAY) {
        why = ev.kind == BD_HDMV_BDJ_TITLE
                  ? orva_titleName(ev.title) + " is a BD-J title: kinoro plays HDMV titles only"
                  : ev.why.empty() ? "it plays nothing" : ev.why;
        printf("ERROR: can't play title %u: %s\n", title, why.c_str());
        return;
    }
    if (!playlist_readable(s, ev.playlist)) {
        printf("ERROR: can't play title %u: %05d.mpls can't be read\n", title, ev.playlist);
        return;
    }
    printf("INFO: title %u\n", title);
    s->vm = vm;
    // The title playing ends, also when it is this one again.
    orva_event("end of title");
    s->title_playing = no_title;
    post_go(s, ev);
}

bool read_psr(void *session, uint32_t n, uint32_t *value)
{
    auto *s = static_cast<TitleSession *>(session);
    if (n >= uint32_t(BD_PSR_COUNT))
        return false;
    std::lock_guard<std::mutex> hold(s->vm_lock);
    sync_registers(s);
    *value = s->vm.psr[n];
    return true;
}

bool title_search_allowed(void *session)
{
    auto *s = static_cast<TitleSession *>(session);
    std::lock_guard<std::mutex> hold(s->vm_lock);
    const BD_MovieObject *object = playing_object(s);
    return !object || !object->title_search_mask;
}

// Where the user chose no audio or subtitle track, the streams the title's
// commands chose (their numbers count the first play item's streams from
// 1), when the player can play them.
void take_disc_streams(BD_MovieData *mdata, const BD_Hdmv &vm)
{
    const BD_PlayList &pl = mdata->pl;
    if (pl.playlength == 0)
        return;
    const uint32_t audio = vm.psr[PSR_AUDIO];
    BD_TrackChoice &a = mdata->opt.audio;
    if (a.kind == BD_CHOICE_DEFAULT && audio >= 1 && audio <= pl.as_pid[0].size() &&
        orva_trackPlayable(mdata, BD_AUDIO_CHANGE, int(pl.as_pid[0][audio - 1]))) {
        a.kind = BD_CHOICE_PID;
        a.pid = int(pl.as_pid[0][audio - 1]);
    }
    const uint32_t pg = vm.psr[PSR_PG] & 0xfff;
    BD_TrackChoice &sub = mdata->opt.subtitles;
    if (sub.kind == BD_CHOICE_DEFAULT && pg >= 1 && pg <= pl.pgtxs_pid[0].size() &&
        pl.pgtxs_coding[0][pg - 1] == pg_coding) {
        sub.kind = vm.psr[PSR_PG] & pg_display_flag ? BD_CHOICE_PID : BD_CHOICE_OFF;
        sub.pid = int(pl.pgtxs_pid[0][pg - 1]);
    }
}

}  // namespace

bool titleplay_open(const TitleRequest &req, TitleSession **session, StartChoice *c, std::string *why)
{
    auto *s = new TitleSession;
    *session = s;
    *c = StartChoice{};
    c->playlist = req.playlist;
    if (!req.title_given && !req.player.disc_navigation)
        return true;
    s->root = req.disc_root;
    s->options = req.player;
    s->menu_start = req.menu_start;
    s->navigation_result = orva_readNavigation(&s->navigation, req.disc_root, &s->navigation_file);
    if (!req.title_given && (req.playlist_given || req.list))
        return true;
    if (title_playlist(s, &s->vm, req.title, c, why) >= 0)
        return true;
    if (req.menu_start && req.title == BD_TITLE_FIRST_PLAY &&
        title_playlist(s, &s->vm, BD_TITLE_TOP_MENU, c, why) >= 0)
        return true;
    if (req.title_given)
        return false;
    const int longest = orva_longestPlaylist(req.disc_root);
    if (longest < 0)
        return true;
    // A tree of playlists alone has no navigation to follow: a note only when
    // what plays is not playlist 0, which such a tree has always played.
    const bool no_navigation = s->navigation_result == BD_NAV_CANT_OPEN && s->navigation_file == "BDMV/index.bdmv";
    if (!no_navigation)
        fprintf(stderr, "kinoro: %s; playing the longest playlist, %05d.mpls\n", why->c_str(), longest);
    else if (longest != req.playlist)
        fprintf(stderr, "kinoro: the disc has no navigation files: playing the longest playlist, %05d.mpls\n",
                longest);
    c->playlist = longest;
    return true;
}

void titleplay_begin(TitleSession *s, BD_MovieData *mdata, const StartChoice &start)
{
    if (!mdata->opt.disc_navigation)
        return;
    s->mdata = mdata;
    if (s->navigation_result == BD_NAV_OK) {
        s->console_navigation = {s, play_title, read_psr, title_search_allowed};
        console_setNavigation(&s->console_navigation);
    }
    if (!start.by_title)
        return;
    const std::string name = orva_titleName(start.title);
    {
        std::unique_lock<std::mutex> console = console_hold();
        console_titleOpened(mdata, name, 0);
    }
    printf("EVENT: %s plays %05d.mpls\n", name.c_str(), start.playlist);
    s->title_playing = start.title;
    take_disc_streams(mdata, s->vm);
    s->audio_psr = s->vm.psr[PSR_AUDIO];
    s->pg_psr = s->vm.psr[PSR_PG];
    s->hooks = {s, playlist_ended, navigate};
    orva_setNavigation(&s->hooks);
    if (mdata->opt.disc_menus) {
        orva_menuSoundsLoad(mdata->disc_root);
        s->menu_hooks = {s, menu_go, menu_ran, menu_call};
        orva_menuLiveEnable(&s->vm, &s->vm_lock, &s->menu_hooks);
    }
}

void titleplay_close(TitleSession *s)
{
    delete s;
}
