// The menu of the playing item: fed by the walker, acted on by the console
// and the window, drawn by the clock.
#include "menu_live.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine.h"
#include "menu.h"
#include "menu_sound.h"
#include "present.h"

namespace {

// Set once before the walker starts (release), read by every thread here (acquire).
std::atomic<BD_Hdmv *> machine{nullptr};
std::atomic<std::mutex *> machine_lock{nullptr};
std::atomic<const BD_MenuHooks *> hooks{nullptr};

// The title playing: stored by the walker at each item (release), read by
// the threads acting on the menu (acquire) to hold or release its picture.
std::atomic<BD_MovieData *> movie{nullptr};

// The walker's decoder of the stream (walker only).
BD_IgDecoder decoder;
bool damage_told = false;  // walker only: one damage line per item
// Walker only: the item fed, and whether its first menu replaces the one
// shown whatever its number (another item's stream numbers its own).
int fed_item = -1;
bool new_item = false;

// Guards live and queued. Writers and readers: the walker (a new menu, an
// item without one), the console and the window thread (operations), the
// clock (drawing, the menus due and the time-outs).
std::mutex menu_lock;

// Menus decoded and not yet due, in stream order, each with the time on the
// walker's line of the picture it belongs to (-1 none: at once) and the item
// whose stream carried it. The clock shows each once its picture is on
// screen.
struct Queued {
    std::shared_ptr<const BD_IgMenu> menu;
    int64_t at = -1;
    BD_TimeLine line;  // of its item (made by the walker, which owns the playlist)
    bool first_of_item = false;  // replaces the menu shown whatever its number
};
std::vector<Queued> queued;
// A stream repeats its menu for players joining late; a handful waiting is plenty.
constexpr size_t max_queued = 8;
// The first queued menu's time, for the window's refresh (-2 none); written
// under menu_lock (release), read by orva_menuChanged (acquire).
std::atomic<int64_t> queued_at{-2};
// The time of the picture drawn last (clock, under menu_lock; read relaxed
// by orva_menuChanged: a hint).
std::atomic<int64_t> drawn_pts{-1};
struct Live {
    std::shared_ptr<const BD_IgMenu> menu;  // the menu state points into
    BD_MenuState state;
    std::chrono::steady_clock::time_point last_use;  // the last user operation
    // The line of the item whose stream carried the menu: its time-outs are
    // stamps of that clip, the pictures' times lie on it.
    BD_TimeLine line;
    bool selection_timed_out = false;
    bool still = false;  // the menu's commands hold the playlist's picture
    // The page drawn (-1 none) and since when: a page coming plays its in
    // effect first, a page going its out effect.
    int look_page = -1;
    bool look_out = false;
    std::chrono::steady_clock::time_point look_since;
    // The buttons' animations count from the last change drawn.
    unsigned anim_changes = ~0u;
    std::chrono::steady_clock::time_point anim_since;
};
Live live;

// Whether an effect's pictures are being drawn: written by whoever draws
// (orva_menuCompose, menu_lock held; relaxed: a hint), read by the window's
// refresh to draw again while the effect's time runs.
std::atomic<bool> effect_running{false};
// The same for the buttons' animations (written by animation_frame).
std::atomic<bool> animating{false};

// Counts the changes to what is drawn: written under menu_lock by every
// writer of live (release), read by the clock (acquire) to know when to draw again.
std::atomic<unsigned> changes{0};

// The copy of the drawn overlay, used by whoever draws the window while
// holding the window lock (the clock; the window thread on a resize).
struct Drawn {
    unsigned changes = ~0u;
    int effect = -1;  // the effect picture drawn, -1 the page
    unsigned frame = 0;  // the picture of the buttons' animations drawn
    BD_OverlayPicture picture;
    std::vector<uint8_t> bgra, scaled;
    int scaled_w = 0, scaled_h = 0;
};
Drawn drawn;

void changed()
{
    changes.fetch_add(1, std::memory_order_release);
}

// Carries out where the machine went; menu_lock and the machine's lock held.
void follow(const BD_HdmvEvent &ev)
{
    switch (ev.kind) {
    case BD_HDMV_PLAY:
        if (const BD_MenuHooks *h = hooks.load(std::memory_order_acquire); h && h->go)
            h->go(h->session, ev);
        break;
    case BD_HDMV_BUTTON_END:
    case BD_HDMV_MENU: break;
    case BD_HDMV_BDJ_TITLE:
        fprintf(stderr, "kinoro: title %u is a BD-J title: kinoro plays HDMV titles only\n", ev.title);
        break;
    case BD_HDMV_END: fprintf(stderr, "kinoro: the menu's commands ended the title\n"); break;
    case BD_HDMV_STEP_LIMIT:
    case BD_HDMV_FAILED: fprintf(stderr, "kinoro: %s\n", ev.why.c_str()); break;
    }
}

void follow(const BD_MenuResult &r)
{
    if (r.sound != 0xff)
        orva_menuSoundCue(r.sound);
    // A still holds the picture as a pause does, and its end plays on.
    BD_MovieData *m = movie.load(std::memory_order_acquire);
    if (m && live.state.still != live.still) {
        live.still = live.state.still;
        live.still ? orva_pause(m) : orva_playback(m);
    }
    if (!r.ran)
        return;
    if (const BD_MenuHooks *h = hooks.load(std::memory_order_acquire); h && h->ran)
        h->ran(h->session);
    follow(r.event);
}

std::string button_text(uint16_t id)
{
    return id == BD_IG_NONE ? "none" : std::to_string(id);
}

// The machine's lock held for the life of the record.
struct Machine {
    BD_Hdmv *vm = machine.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> hold{*machine_lock.load(std::memory_order_acquire)};
};

// A user operation on the menu shown: its one answer line. menu_lock held.
std::string operate(const char *op)
{
    Machine m;
    BD_MenuState &s = live.state;
    BD_MenuResult r;
    std::string done;
    const char *moves[] = {"up", "down", "left", "right"};
    for (int d = 0; d < 4; d++)
        if (!strcmp(op, moves[d])) {
            r = orva_menuMove(&s, BD_MenuDirection(d), m.vm, stderr);
            done = "button " + button_text(s.selected);
        }
    if (!strcmp(op, "ok")) {
        const uint16_t id = s.selected;
        r = orva_menuActivate(&s, m.vm, stderr);
        done = "activated button " + button_text(id);
    } else if (!strcmp(op, "popup")) {
        r = orva_menuPopup(&s, !s.shown);
        done = std::string("popup ") + (s.shown ? "on" : "off");
    } else if (!strcmp(op, "menu")) {
        // The title's own mask, the playlist's and its item's, and the menu
        // shown's all count.
        const BD_IgPage *page =
            s.menu && s.page >= 0 ? &s.menu->composition.pages[size_t(s.page)] : nullptr;
        const uint64_t mask = s.shown && page ? s.menu->composition.uo_mask | page->uo_mask : 0;
        const int object = m.vm->playing_object >= 0 ? m.vm->playing_object : m.vm->object;
        const bool object_masks = object >= 0 && size_t(object) < m.vm->mobj->objects.size() &&
                                  m.vm->mobj->objects[size_t(object)].menu_call_mask;
        if (orva_userOpMasked(mask | orva_userOpMask(), BD_UO_MENU_CALL) || object_masks)
            return std::string("ERROR: the disc does not allow ") + orva_userOpName(BD_UO_MENU_CALL) + " now";
        BD_HdmvEvent ev;
        BD_Hdmv saved = *m.vm;
        const BD_MenuHooks *h = hooks.load(std::memory_order_acquire);
        if (!h || !h->menu_call || !h->menu_call(h->session, &ev)) {
            *m.vm = saved;
            return "ERROR: can't call the Top Menu: " + ev.why;
        }
        ev = orva_hdmvRun(m.vm, stderr);
        if (ev.kind != BD_HDMV_PLAY) {
            *m.vm = saved;
            return "ERROR: can't call the Top Menu: " + (ev.why.empty() ? std::string("it plays nothing") : ev.why);
        }
        follow(ev);
        return "INFO: Top Menu";
    }
    if (!r.ok)
        return "ERROR: " + r.why;
    live.last_use = std::chrono::steady_clock::now();
    changed();
    follow(r);
    return "INFO: menu " + done;
}

bool is_menu_command(const char *word)
{
    for (const char *c : {"up", "down", "left", "right", "ok", "popup", "menu"})
        if (!strcmp(word, c))
            return true;
    return false;
}

// The composition point under window point (x, y) of the picture pic.
bool composition_point(const BD_PictureRect &pic, int x, int y, int *cx, int *cy)
{
    const BD_IgMenu *m = live.menu.get();
    if (!m || pic.w <= 0 || pic.h <= 0 || x < pic.x || y < pic.y || x >= pic.x + pic.w || y >= pic.y + pic.h)
        return false;
    *cx = int(int64_t(x - pic.x) * m->composition.width / pic.w);
    *cy = int(int64_t(y - pic.y) * m->composition.height / pic.h);
    return true;
}

// The time-outs at picture time pts (-1 unknown); menu_lock held.
void time_outs(int64_t pts)
{
    BD_MenuState &s = live.state;
    if (!s.menu || !s.shown)
        return;
    const BD_MenuTimeouts t = orva_menuTimeouts(s);
    const auto idle = std::chrono::steady_clock::now() - live.last_use;
    if (t.user_idle && idle >= std::chrono::microseconds(int64_t(t.user_idle) * 1000 / 90)) {
        orva_menuUserTimeout(&s);
        if (!s.shown) {
            changed();
            return;
        }
    }
    if (pts < 0)
        return;
    if (t.composition_end && orva_ptsDiff(orva_lineTime(live.line, int64_t(t.composition_end)), pts) <= 0) {
        s.shown = false;
        changed();
        return;
    }
    // Once selections end, the button selected then is the user's choice.
    if (t.selection_end && !live.selection_timed_out &&
        orva_ptsDiff(orva_lineTime(live.line, int64_t(t.selection_end)), pts) <= 0) {
        live.selection_timed_out = true;
        if (orva_menuButton(s, s.selected)) {
            Machine m;
            const BD_MenuResult r = orva_menuActivate(&s, m.vm, stderr);
            changed();
            follow(r);
        }
    }
}

// The effect picture due now (-1 none: the page, or nothing, is drawn): a
// page shown starts its in effect, a page hidden its out effect. menu_lock held.
int effect_due()
{
    const BD_MenuState &s = live.state;
    const int page = s.menu && s.shown ? s.page : -1;
    const auto now = std::chrono::steady_clock::now();
    if (page != live.look_page) {
        live.look_out = page < 0;
        live.look_page = page;
        live.look_since = now;
    }
    int effect = -1;
    if (s.menu && s.page >= 0 && size_t(s.page) < s.menu->composition.pages.size()) {
        const BD_IgPage &p = s.menu->composition.pages[size_t(s.page)];
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - live.look_since).count();
        effect = orva_menuEffectAt(live.look_out ? p.out_effects : p.in_effects, uint64_t(us) * 9 / 100);
    }
    effect_running.store(effect >= 0, std::memory_order_relaxed);
    return effect;
}

// Video frames a second of the composition's frame rate code (23.976 when
// it names none).
double video_rate(const BD_MenuState &s)
{
    switch (s.menu ? s.menu->composition.frame_rate : 0) {
    case 2: return 24.0;
    case 3: return 25.0;
    case 4: return 30000.0 / 1001.0;
    case 6: return 50.0;
    case 7: return 60000.0 / 1001.0;
    default: return 24000.0 / 1001.0;
    }
}

// The picture of the buttons' animations due now, counted from the last
// change to what is drawn; held at the last picture unless a state repeats.
// menu_lock held.
unsigned animation_frame(unsigned now_changes)
{
    const auto now = std::chrono::steady_clock::now();
    if (now_changes != live.anim_changes) {
        live.anim_changes = now_changes;
        live.anim_since = now;
    }
    const BD_MenuAnimation a = orva_menuAnimation(live.state);
    const double seconds = std::chrono::duration<double>(now - live.anim_since).count();
    const unsigned frame = unsigned(seconds * video_rate(live.state) / a.frames_per_picture);
    const bool running = a.pictures > 1 && (a.repeats || frame < a.pictures - 1);
    animating.store(running, std::memory_order_relaxed);
    return a.repeats ? frame : std::min(frame, a.pictures - 1);
}

// The queued menus whose picture is on screen (time pts; -1 unknown) take
// the place of the one shown. menu_lock held.
void show_due(int64_t pts)
{
    size_t n = 0;
    while (n < queued.size() && (queued[n].at < 0 || (pts >= 0 && queued[n].at <= pts)))
        n++;
    for (size_t k = 0; k < n; k++) {
        const Queued &q = queued[k];
        // A stream repeats its menu for a player joining late: the one shown goes on.
        if (!q.first_of_item && live.menu && live.menu->composition.number == q.menu->composition.number)
            continue;
        live = Live{};
        live.menu = q.menu;
        live.line = q.line;
        live.last_use = std::chrono::steady_clock::now();
        Machine m;
        const BD_MenuResult opened = orva_menuOpen(&live.state, live.menu.get(), m.vm, stderr);
        if (!opened.ok)
            fprintf(stderr, "kinoro: menu stream: %s\n", opened.why.c_str());
        changed();
        follow(opened);
    }
    if (n == 0)
        return;
    queued.erase(queued.begin(), queued.begin() + ptrdiff_t(n));
    queued_at.store(queued.empty() ? -2 : queued.front().at, std::memory_order_release);
}

}  // namespace

void orva_menuLiveEnable(BD_Hdmv *vm, std::mutex *vm_lock, const BD_MenuHooks *menu_hooks)
{
    machine_lock.store(vm_lock, std::memory_order_release);
    hooks.store(menu_hooks, std::memory_order_release);
    machine.store(vm, std::memory_order_release);
}

void orva_menuReset()
{
    if (!machine.load(std::memory_order_acquire))
        return;
    decoder = BD_IgDecoder{};
    damage_told = false;
    fed_item = -1;
    std::lock_guard<std::mutex> hold(menu_lock);
    queued.clear();
    queued_at.store(-2, std::memory_order_release);
    live = Live{};
    changed();
}

void orva_menuItem(BD_MovieData *mdata, int item)
{
    if (!machine.load(std::memory_order_acquire))
        return;
    const BD_PlayList &pl = mdata->pl;
    int pid = BD_PID_NONE;
    constexpr uint8_t ig_coding = 0x91;
    if (item >= 0 && size_t(item) < pl.igs_pid.size())
        for (size_t k = 0; k < pl.igs_pid[size_t(item)].size() && pid == BD_PID_NONE; k++)
            if (pl.igs_coding[size_t(item)][k] == ig_coding && pl.igs_pid[size_t(item)][k] < BD_PID_COUNT)
                pid = int(pl.igs_pid[size_t(item)][k]);
    mdata->pids[3] = pid;
    movie.store(mdata, std::memory_order_release);
    decoder = BD_IgDecoder{};
    damage_told = false;
    new_item = item != fed_item;
    fed_item = item;
    std::lock_guard<std::mutex> hold(menu_lock);
    // What was decoded for the place left is not shown.
    queued.clear();
    queued_at.store(-2, std::memory_order_release);
    if (pid != BD_PID_NONE)
        return;
    if (live.menu) {
        live = Live{};
        changed();
    }
}

void orva_menuPayload(const uint8_t *data, int32_t size, int64_t pts)
{
    for (size_t at = 0; data && size > 0 && at + 3 <= size_t(size);) {
        const size_t length = 3 + (size_t(data[at + 1]) << 8 | data[at + 2]);
        std::string why;
        const BD_IgResult r = orva_igSegment(&decoder, data + at, std::min(length, size_t(size) - at), &why);
        at += length;
        if (r == BD_IG_DAMAGED && !damage_told) {
            fprintf(stderr, "kinoro: menu stream: %s\n", why.c_str());
            damage_told = true;
        }
        if (r != BD_IG_DONE)
            continue;
        // The menu waits for its picture: the clock shows it at its time.
        std::lock_guard<std::mutex> hold(menu_lock);
        if (queued.size() >= max_queued)
            queued.erase(queued.begin());
        queued.push_back({std::make_shared<const BD_IgMenu>(decoder.menu), pts,
                          orva_timeLine(movie.load(std::memory_order_acquire), fed_item), new_item});
        new_item = false;
        queued_at.store(queued.front().at, std::memory_order_release);
    }
}

bool orva_menuCommand(const char *line)
{
    if (!machine.load(std::memory_order_acquire))
        return false;
    const size_t n = strcspn(line, "\n");
    const std::string word(line, n);
    if (!is_menu_command(word.c_str()))
        return false;
    std::string answer;
    {
        std::lock_guard<std::mutex> hold(menu_lock);
        answer = operate(word.c_str());
    }
    printf("%s\n", answer.c_str());
    return true;
}

std::string orva_menuStatusField()
{
    if (!machine.load(std::memory_order_acquire))
        return "";
    std::lock_guard<std::mutex> hold(menu_lock);
    const BD_MenuState &s = live.state;
    if (!s.menu)
        return " menu none";
    if (!s.shown)
        return " menu hidden";
    return " menu shown button " + button_text(s.selected);
}

bool orva_menuEvent(const SDL_Event &ev, const BD_PictureRect &pic)
{
    if (!machine.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> hold(menu_lock);
    const bool shown = live.state.menu && live.state.shown;
    const char *op = nullptr;
    if (ev.type == SDL_KEYDOWN) {
        switch (ev.key.keysym.sym) {
        case SDLK_UP: op = shown ? "up" : nullptr; break;
        case SDLK_DOWN: op = shown ? "down" : nullptr; break;
        case SDLK_LEFT: op = shown ? "left" : nullptr; break;
        case SDLK_RIGHT: op = shown ? "right" : nullptr; break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: op = shown ? "ok" : nullptr; break;
        case SDLK_p: op = "popup"; break;
        case SDLK_m:  // the mute key, on discs without a Top Menu
            op = machine.load(std::memory_order_acquire)->index->top_menu.type == BD_OBJ_HDMV ? "menu" : nullptr;
            break;
        default: break;
        }
        if (!op)
            return false;
        printf("%s\n", operate(op).c_str());
        fflush(stdout);
        return true;
    }
    int cx = 0, cy = 0;
    if (!shown || (ev.type != SDL_MOUSEMOTION && ev.type != SDL_MOUSEBUTTONDOWN))
        return false;
    if (!composition_point(pic, ev.type == SDL_MOUSEMOTION ? ev.motion.x : ev.button.x,
                           ev.type == SDL_MOUSEMOTION ? ev.motion.y : ev.button.y, &cx, &cy))
        return false;
    const uint16_t id = orva_menuButtonAt(live.state, cx, cy);
    const bool click = ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT;
    if (id == BD_IG_NONE || (!click && id == live.state.selected))
        return false;
    Machine m;
    const BD_MenuResult r = orva_menuSelect(&live.state, id, click, m.vm, stderr);
    if (!r.ok) {
        if (click)
            printf("ERROR: %s\n", r.why.c_str());
        return click;
    }
    live.last_use = std::chrono::steady_clock::now();
    changed();
    follow(r);
    if (click)
        printf("INFO: menu activated button %u\n", unsigned(id));
    // The pointer itself is the window's too.
    return click;
}

void orva_menuCompose(SDL_Surface *surface, const BD_PictureRect &pic, int64_t pts)
{
    if (!machine.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> hold(menu_lock);
        drawn_pts.store(pts, std::memory_order_relaxed);
        show_due(pts);
        time_outs(pts);
        const int effect = effect_due();
        const unsigned now = changes.load(std::memory_order_acquire);
        const unsigned frame = animation_frame(now);
        if (now != drawn.changes || effect != drawn.effect || frame != drawn.frame) {
            drawn.changes = now;
            drawn.effect = effect;
            drawn.frame = frame;
            drawn.picture = BD_OverlayPicture{};
            drawn.scaled_w = drawn.scaled_h = 0;
            BD_MenuOverlay overlay;
            if (effect >= 0)
                orva_menuRenderEffect(live.state, live.look_out, size_t(effect), &overlay);
            else if (live.state.menu && live.state.shown)
                orva_menuRender(live.state, frame, &overlay);
            const size_t count = size_t(overlay.width) * size_t(overlay.height);
            drawn.bgra.resize(count * 4);
            const bool hd = overlay.height >= 720;
            for (size_t k = 0; k < count; k++)
                orva_yccToBgra(&overlay.pixels[k * 4], &drawn.bgra[k * 4], hd);
            drawn.picture = {overlay.width, overlay.height, 0, 0, overlay.width, overlay.height, drawn.bgra.data()};
        }
    }
    orva_overlayBlend(surface, pic, drawn.picture, &drawn.scaled, &drawn.scaled_w, &drawn.scaled_h);
}

bool orva_menuChanged()
{
    const int64_t due = queued_at.load(std::memory_order_acquire);
    return machine.load(std::memory_order_acquire) &&
           (changes.load(std::memory_order_acquire) != drawn.changes || effect_running.load(std::memory_order_relaxed) ||
            animating.load(std::memory_order_relaxed) ||
            (due != -2 && due <= drawn_pts.load(std::memory_order_relaxed)));
}
