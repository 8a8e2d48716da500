// A shown menu: selection, activation and drawing of one page's buttons.
#include "menu.h"

#include <algorithm>
#include <cstring>

namespace {

// The player status registers that hold the selected button and the page.
constexpr int PSR_BUTTON = 10;
constexpr int PSR_PAGE = 11;

// Gives the page at index s.page, which is a position in the pages and not a page id. Null stands
// for no menu, no page yet (-1) or an index out of range, and the rest of the file tests for that
// null before touching a page.
const BD_IgPage *page_of(const BD_MenuState &s)
{
    if (!s.menu || s.page < 0 || size_t(s.page) >= s.menu->composition.pages.size())
        return nullptr;
    return &s.menu->composition.pages[size_t(s.page)];
}

// Any button of the page with that id, shown or not; its group in *group.
const BD_IgButton *find_button(const BD_IgPage &p, uint16_t id, size_t *group = nullptr)
{
    // When several groups hold the id, the first in group order wins. orva_menuButton is the
    // lookup that goes by what is shown.
    for (size_t g = 0; g < p.groups.size(); g++)
        for (const BD_IgButton &b : p.groups[g].buttons)
            if (b.id == id) {
                if (group)
                    *group = g;
                return &b;
            }
    return nullptr;
}

// Joins the composition's mask with the page's, so an operation that either one forbids is
// forbidden. With no menu the mask is 0 and forbids nothing.
uint64_t mask_of(const BD_MenuState &s)
{
    const BD_IgPage *p = page_of(s);
    return (s.menu ? s.menu->composition.uo_mask : 0) | (p ? p->uo_mask : 0);
}

BD_MenuResult refused(std::string why)
{
    BD_MenuResult r;
    r.ok = false;
    r.why = std::move(why);
    return r;
}

// Refuses op when the menu is not shown or masks it.
bool allowed(const BD_MenuState &s, BD_UserOp op, BD_MenuResult *r)
{
    // A caller that gets true may dereference page_of without a check of its own; orva_menuMove
    // does.
    if (!page_of(s) || !s.shown) {
        *r = refused("no menu is shown");
        return false;
    }
    if (orva_userOpMasked(mask_of(s), op)) {
        *r = refused(std::string("the menu does not allow ") + orva_userOpName(op) + " now");
        return false;
    }
    return true;
}

// Keeps the state and the button register in step, and drops the activated look from whatever
// button had it. The id isn't checked here; BD_IG_NONE is stored when the page shows no button.
void select(BD_MenuState *s, uint16_t id, BD_Hdmv *vm)
{
    s->selected = id;
    s->activated = BD_IG_NONE;
    vm->psr[PSR_BUTTON] = id;
}

// The first button shown on the page, in group order.
uint16_t first_shown(const BD_MenuState &s)
{
    for (uint16_t id : s.valid)
        if (id != BD_IG_NONE)
            return id;
    return BD_IG_NONE;
}

void apply_menu_event(BD_MenuState *s, const BD_HdmvEvent &ev, BD_Hdmv *vm)
{
    const BD_IgPage *p = page_of(*s);
    size_t g = 0;
    switch (ev.menu_action) {
    case BD_MENU_SET_BUTTON_PAGE:
        // A negative page or button leaves that part as it is. The page goes first because the
        // button is then looked up among those the new page shows; one that isn't shown is ignored
        // and the page's own choice stays.
        if (ev.page >= 0)
            orva_menuSetPage(s, ev.page, vm);
        if (ev.button >= 0 && orva_menuButton(*s, uint16_t(ev.button)))
            select(s, uint16_t(ev.button), vm);
        break;
    case BD_MENU_ENABLE_BUTTON:
        // The button replaces the one its group showed, also as the selection.
        if (p && find_button(*p, uint16_t(ev.button), &g)) {
            // g indexes valid as well as the page's groups, since orva_menuSetPage stores one
            // entry for each group. The old entry is kept because the selection test below still
            // needs it after the overwrite.
            const uint16_t before = s->valid[g];
            s->valid[g] = uint16_t(ev.button);
            // With 5 shown and selected, enabling 6 in its group makes 5 unfindable, so 6 becomes
            // selected. Enabling the button already shown changes nothing, and its activated look
            // survives.
            if (s->selected == before && before != BD_IG_NONE && !orva_menuButton(*s, before))
                select(s, uint16_t(ev.button), vm);
        }
        break;
    case BD_MENU_DISABLE_BUTTON:
        for (uint16_t &v : s->valid)
            if (v == ev.button)
                v = BD_IG_NONE;
        // Runs after the entries are cleared, so first_shown can't hand back the button just
        // disabled. It may give BD_IG_NONE, which leaves nothing selected.
        if (s->selected == ev.button)
            select(s, first_shown(*s), vm);
        break;
    case BD_MENU_POPUP_OFF:
        if (s->menu->composition.ui_model == BD_IG_POPUP)
            s->shown = false;
        break;
    case BD_MENU_STILL_ON: s->still = true; break;
    case BD_MENU_STILL_OFF: s->still = false; break;
    }
}

// Runs the button's commands, carrying out the menu's own commands on s,
// until they end, play, jump or fail.
BD_MenuResult run_button(BD_MenuState *s, const BD_IgButton &b, BD_Hdmv *vm, FILE *err)
{
    BD_MenuResult r;
    r.ran = true;
    r.sound = b.activated.sound;
    // select() clears this field, so callers select the button first and call run_button
    // afterwards.
    s->activated = b.id;
    orva_hdmvStartButton(vm, b.id, &b.commands);
    // Each menu command is one step: the step limit bounds them as it bounds commands.
    for (unsigned n = 0;; n++) {
        r.event = orva_hdmvRun(vm, err);
        if (r.event.kind != BD_HDMV_MENU)
            return r;
        // n counts the menu commands already applied: with max_steps 3, three are carried out and
        // a fourth ends the run.
        if (n == vm->max_steps) {
            vm->object = -1;
            vm->button_commands = nullptr;
            // A fresh event keeps the last menu command's fields out of the result; r.ran and
            // r.sound stay as set above.
            r.event = BD_HdmvEvent{};
            r.event.kind = BD_HDMV_STEP_LIMIT;
            r.event.why = "menu button " + std::to_string(b.id) + " ran too many menu commands";
            return r;
        }
        // This may change the page or the selection under the running button. b stays good because
        // it lies in the menu's records, not in s.
        apply_menu_event(s, r.event, vm);
    }
}

uint16_t neighbour(const BD_IgButton &b, BD_MenuDirection dir)
{
    switch (dir) {
    case BD_MENU_UP: return b.up;
    case BD_MENU_DOWN: return b.down;
    case BD_MENU_LEFT: return b.left;
    case BD_MENU_RIGHT: return b.right;
    }
    return BD_IG_NONE;
}

// Indexed by BD_MenuDirection, so the order must stay up, down, left, right.
constexpr BD_UserOp MOVE_OPS[] = {BD_UO_MOVE_UP, BD_UO_MOVE_DOWN, BD_UO_MOVE_LEFT, BD_UO_MOVE_RIGHT};

// The object drawn for a state at picture frame of its animation: the last
// one held, or the pictures again from the first when the state repeats.
uint16_t state_object(const BD_IgButtonState &st, unsigned frame)
{
    // Also keeps the subtraction below from wrapping when last lies before first; such a state is
    // drawn as its first picture alone.
    if (st.first == BD_IG_NONE || st.last < st.first)
        return st.first;
    const unsigned count = unsigned(st.last - st.first) + 1;
    // For objects 10 to 13, count is 4: frame 6 gives 12 when the state repeats (6 % 4 = 2) and 13
    // when it holds (limited to 3).
    return uint16_t(st.first + (st.repeat ? frame % count : std::min(frame, count - 1)));
}

// Sizes the overlay to the composition and makes each pixel fully transparent, dropping what a
// former picture left. Without a menu the overlay becomes 0 by 0.
void clear_overlay(const BD_MenuState &s, BD_MenuOverlay *out)
{
    out->width = s.menu ? s.menu->composition.width : 0;
    out->height = s.menu ? s.menu->composition.height : 0;
    out->pixels.assign(size_t(out->width) * size_t(out->height) * 4, 0);
}

struct Rect {
    size_t x, y, w, h;
};

// Draws the part src of object o at (x, y), inside clip and the overlay;
// transparent pixels leave what is below.
void draw(BD_MenuOverlay *out, const BD_IgObject &o, const BD_IgPalette &pal, Rect src, Rect clip, size_t x,
          size_t y)
{
    const size_t ow = o.width, oh = o.height;
    // The origin is limited before the size, so that ow - src.x can't wrap below zero. A crop at x
    // 90, 30 wide, of an object 100 wide shrinks to 10 columns.
    src.x = std::min(src.x, ow);
    src.y = std::min(src.y, oh);
    src.w = std::min(src.w, ow - src.x);
    src.h = std::min(src.h, oh - src.y);
    // Ends are exclusive. If the start lies at or past the end, the loops simply don't run.
    const size_t x1 = std::min({x + src.w, clip.x + clip.w, size_t(out->width)});
    const size_t y1 = std::min({y + src.h, clip.y + clip.h, size_t(out->height)});
    for (size_t ty = std::max(y, clip.y); ty < y1; ty++)
        for (size_t tx = std::max(x, clip.x); tx < x1; tx++) {
            // The source position moves along with the clipped start: with x 10, clip.x 15 and
            // src.x 0, the first pixel drawn comes from column 5. ty and tx never fall below y and
            // x, so the unsigned arithmetic doesn't wrap.
            const BD_IgColor &e = pal.entries[o.pixels[(src.y + ty - y) * ow + src.x + tx - x]];
            if (e.alpha == 0)
                continue;
            uint8_t *px = out->pixels.data() + (ty * size_t(out->width) + tx) * 4;
            // The pixel is replaced, not blended, so where objects overlap the one drawn last
            // wins, and its alpha is kept for whoever blends the overlay.
            px[0] = e.y;
            px[1] = e.cr;
            px[2] = e.cb;
            px[3] = e.alpha;
        }
}

// Activated is tested first because a button that ran is normally still the selected one too.
const BD_IgButtonState &drawn_state(const BD_MenuState &s, const BD_IgButton &b)
{
    if (b.id == s.activated)
        return b.activated;
    return b.id == s.selected ? b.selected : b.normal;
}

}  // namespace

const char *orva_userOpName(BD_UserOp op)
{
    switch (op) {
    case BD_UO_MENU_CALL: return "the menu call";
    case BD_UO_TITLE_SEARCH: return "title search";
    case BD_UO_CHAPTER_SEARCH: return "chapter search";
    case BD_UO_TIME_SEARCH: return "time search";
    case BD_UO_SKIP_NEXT: return "skip to the next chapter";
    case BD_UO_SKIP_PREVIOUS: return "skip to the previous chapter";
    case BD_UO_STOP: return "stop";
    case BD_UO_PAUSE_ON: return "pause";
    case BD_UO_PAUSE_OFF: return "pause off";
    case BD_UO_STILL_OFF: return "still off";
    case BD_UO_FORWARD: return "fast forward";
    case BD_UO_BACKWARD: return "fast backward";
    case BD_UO_RESUME: return "resume";
    case BD_UO_MOVE_UP: return "move up";
    case BD_UO_MOVE_DOWN: return "move down";
    case BD_UO_MOVE_LEFT: return "move left";
    case BD_UO_MOVE_RIGHT: return "move right";
    case BD_UO_SELECT: return "button select";
    case BD_UO_ACTIVATE: return "button activate";
    case BD_UO_SELECT_ACTIVATE: return "button select and activate";
    case BD_UO_AUDIO_CHANGE: return "audio change";
    case BD_UO_ANGLE_CHANGE: return "angle change";
    case BD_UO_POPUP_ON: return "pop-up on";
    case BD_UO_POPUP_OFF: return "pop-up off";
    case BD_UO_SUBTITLE_TOGGLE: return "subtitles on or off";
    case BD_UO_SUBTITLE_CHANGE: return "subtitle change";
    }
    // Reached only for a number the enum leaves out, such as 6 or 22.
    return "an operation";
}

bool orva_userOpMasked(uint64_t mask, BD_UserOp op)
{
    // Operation 0 is the top bit, so move up (14) is tested by shifting 49 places.
    return (mask >> (63 - int(op))) & 1;
}

bool orva_menuSetPage(BD_MenuState *s, int page_id, BD_Hdmv *vm)
{
    const auto &pages = s->menu->composition.pages;
    auto it = std::find_if(pages.begin(), pages.end(), [&](const BD_IgPage &p) { return p.id == page_id; });
    if (it == pages.end())
        return false;
    // The state keeps the index while the register gets the page's id. It must be set before
    // orva_menuButton is called below, which finds its page through it.
    s->page = int(it - pages.begin());
    vm->psr[PSR_PAGE] = it->id;
    s->valid.clear();
    for (const BD_IgOverlapGroup &g : it->groups) {
        // A default that isn't among the group's own buttons counts as none. An entry is still
        // pushed, because valid and groups share their index.
        const bool ours = std::any_of(g.buttons.begin(), g.buttons.end(),
                                      [&](const BD_IgButton &b) { return b.id == g.default_button; });
        s->valid.push_back(ours ? g.default_button : BD_IG_NONE);
    }
    // The page's default, else the button the registers name, else the first shown.
    uint16_t sel = it->default_selected;
    // Needs the new page and valid in place. The button register is read here before select()
    // overwrites it.
    if (!orva_menuButton(*s, sel))
        sel = orva_menuButton(*s, uint16_t(vm->psr[PSR_BUTTON])) ? uint16_t(vm->psr[PSR_BUTTON]) : first_shown(*s);
    select(s, sel, vm);
    return true;
}

const BD_IgButton *orva_menuButton(const BD_MenuState &s, uint16_t id)
{
    // An id is found only if some group's entry in valid names it and that group really holds such
    // a button. BD_IG_NONE is turned away first, as it marks empty entries in valid.
    const BD_IgPage *p = page_of(s);
    if (id == BD_IG_NONE || !p)
        return nullptr;
    // A damaged page may give one id to buttons of several groups: the shown one counts.
    for (size_t g = 0; g < s.valid.size(); g++)
        if (s.valid[g] == id)
            for (const BD_IgButton &b : p->groups[g].buttons)
                if (b.id == id)
                    return &b;
    return nullptr;
}

BD_MenuResult orva_menuOpen(BD_MenuState *s, const BD_IgMenu *menu, BD_Hdmv *vm, FILE *err)
{
    *s = BD_MenuState{};
    s->menu = menu;
    // The page stays -1 on this path, so page_of gives null and moves and activations are refused.
    if (menu->composition.pages.empty())
        return refused("the menu has no page");
    // Can't fail: the id is taken from the first page, so the search stops there, and page_of
    // below isn't null.
    orva_menuSetPage(s, menu->composition.pages[0].id, vm);
    s->shown = menu->composition.ui_model == BD_IG_ALWAYS_ON;
    const BD_IgButton *b = orva_menuButton(*s, page_of(*s)->default_activated);
    // A pop-up opens hidden, so its default activated button isn't run here.
    if (s->shown && b) {
        select(s, b->id, vm);
        return run_button(s, *b, vm, err);
    }
    return {};
}

BD_MenuResult orva_menuMove(BD_MenuState *s, BD_MenuDirection dir, BD_Hdmv *vm, FILE *err)
{
    BD_MenuResult r;
    if (!allowed(*s, MOVE_OPS[dir], &r))
        return r;
    const BD_IgPage &p = *page_of(*s);
    const BD_IgButton *at = orva_menuButton(*s, s->selected);
    // With nothing selected there is no place to move from, so the move only picks the first
    // button shown, with no sound and no automatic action.
    if (!at) {
        select(s, first_shown(*s), vm);
        return r;
    }
    // Along the neighbours past buttons not shown, until one is shown or the
    // way ends or turns back on itself (one step per button at most).
    size_t buttons = 0;
    for (const BD_IgOverlapGroup &g : p.groups)
        buttons += g.buttons.size();
    const BD_IgButton *b = at;
    for (size_t k = 0; k < buttons; k++) {
        const uint16_t next = neighbour(*b, dir);
        // A neighbour that is the button itself ends the way, as does an id the page doesn't have.
        // With 1, 2, 3 in a row and 2 not shown, a move from 1 finds 2, carries on from it and
        // stops at 3.
        b = next == b->id ? nullptr : find_button(p, next);
        if (!b || b == at)
            return r;
        if (orva_menuButton(*s, b->id))
            break;
    }
    // The step limit can run out on a button not shown, for instance when two hidden ones name
    // each other; the selection then stays.
    if (!orva_menuButton(*s, b->id))
        return r;
    select(s, b->id, vm);
    r.sound = b->selected.sound;
    // An automatic action returns run_button's own result, so the activated sound takes the place
    // of the selected one.
    return b->auto_action ? run_button(s, *b, vm, err) : r;
}

BD_MenuResult orva_menuActivate(BD_MenuState *s, BD_Hdmv *vm, FILE *err)
{
    BD_MenuResult r;
    if (!allowed(*s, BD_UO_ACTIVATE, &r))
        return r;
    const BD_IgButton *b = orva_menuButton(*s, s->selected);
    if (!b)
        return refused("no button is selected");
    return run_button(s, *b, vm, err);
}

BD_MenuResult orva_menuSelect(BD_MenuState *s, uint16_t id, bool activate, BD_Hdmv *vm, FILE *err)
{
    BD_MenuResult r;
    // Selecting with activation has a mask bit of its own; the plain select and activate bits
    // aren't consulted for it.
    if (!allowed(*s, activate ? BD_UO_SELECT_ACTIVATE : BD_UO_SELECT, &r))
        return r;
    const BD_IgButton *b = orva_menuButton(*s, id);
    if (!b)
        return refused("the menu shows no button " + std::to_string(id));
    // Selecting the same button again makes no sound and keeps its activated look.
    if (s->selected != id) {
        select(s, id, vm);
        r.sound = b->selected.sound;
    }
    return activate || b->auto_action ? run_button(s, *b, vm, err) : r;
}

BD_MenuResult orva_menuPopup(BD_MenuState *s, bool on)
{
    if (!s->menu || s->menu->composition.ui_model != BD_IG_POPUP)
        return refused("the stream has no pop-up menu");
    const BD_UserOp op = on ? BD_UO_POPUP_ON : BD_UO_POPUP_OFF;
    // allowed() won't do here, as it refuses while the menu is hidden, which is just when a pop-up
    // is called. The current page's mask counts even then.
    if (orva_userOpMasked(mask_of(*s), op))
        return refused(std::string("the menu does not allow ") + orva_userOpName(op) + " now");
    s->shown = on;
    return {};
}

uint16_t orva_menuButtonAt(const BD_MenuState &s, int x, int y)
{
    if (!s.shown)
        return BD_IG_NONE;
    for (uint16_t id : s.valid) {
        const BD_IgButton *b = orva_menuButton(s, id);
        if (!b)
            continue;
        // The hit area is the whole rectangle of the state's first picture, transparent pixels
        // included, so it doesn't shift while the button animates. A button at x 100, 50 wide,
        // covers 100 to 149; on overlap the earlier group wins.
        const BD_IgObject *o = orva_igObject(*s.menu, state_object(drawn_state(s, *b), 0));
        if (o && x >= b->x && y >= b->y && x < b->x + o->width && y < b->y + o->height)
            return id;
    }
    return BD_IG_NONE;
}

BD_MenuTimeouts orva_menuTimeouts(const BD_MenuState &s)
{
    BD_MenuTimeouts t;
    if (!s.menu)
        return t;
    const BD_IgComposition &c = s.menu->composition;
    // Other stream models leave both ends at 0, meaning none; the user time-out applies to either.
    if (c.stream_model == BD_IG_MULTIPLEXED) {
        t.composition_end = c.composition_timeout;
        t.selection_end = c.selection_timeout;
    }
    t.user_idle = c.user_timeout;
    return t;
}

void orva_menuUserTimeout(BD_MenuState *s)
{
    if (s->menu && s->menu->composition.ui_model == BD_IG_POPUP)
        s->shown = false;
}

void orva_menuRender(const BD_MenuState &s, unsigned frame, BD_MenuOverlay *out)
{
    // Comes before the early returns, so a hidden menu gives a transparent overlay and not the
    // former picture.
    clear_overlay(s, out);
    const BD_IgPage *p = page_of(s);
    if (!p || !s.shown)
        return;
    const BD_IgPalette *pal = orva_igPalette(*s.menu, p->palette);
    if (!pal)
        return;
    for (uint16_t id : s.valid) {
        const BD_IgButton *b = orva_menuButton(s, id);
        const BD_IgObject *o = b ? orva_igObject(*s.menu, state_object(drawn_state(s, *b), frame)) : nullptr;
        if (o)
            draw(out, *o, *pal, {0, 0, o->width, o->height}, {0, 0, 0xffff, 0xffff}, b->x, b->y);
    }
}

BD_MenuAnimation orva_menuAnimation(const BD_MenuState &s)
{
    BD_MenuAnimation a;
    const BD_IgPage *p = page_of(s);
    if (!p || !s.shown)
        return a;
    // Code 0 gives one video frame a picture, code 3 gives four.
    a.frames_per_picture = unsigned(p->frame_rate_code) + 1;
    for (uint16_t id : s.valid)
        if (const BD_IgButton *b = orva_menuButton(s, id)) {
            const BD_IgButtonState &st = drawn_state(s, *b);
            // A state with a single picture doesn't animate, so its repeat flag isn't counted
            // either.
            if (st.first == BD_IG_NONE || st.last <= st.first)
                continue;
            a.pictures = std::max(a.pictures, unsigned(st.last - st.first) + 1);
            a.repeats = a.repeats || st.repeat;
        }
    return a;
}

int orva_menuEffectAt(const BD_IgEffects &fx, uint64_t ticks)
{
    uint64_t end = 0;
    for (size_t k = 0; k < fx.effects.size(); k++) {
        // end is the running sum of durations. With 10 and 20, ticks 0 to 9 give 0, 10 to 29 give
        // 1, and 30 gives -1; a picture of duration 0 is never due.
        end += fx.effects[k].duration;
        if (ticks < end)
            return int(k);
    }
    return -1;
}

bool orva_menuRenderEffect(const BD_MenuState &s, bool out_effect, size_t picture, BD_MenuOverlay *out)
{
    clear_overlay(s, out);
    // s.shown isn't tested, because an out effect is drawn after the menu has been hidden.
    const BD_IgPage *p = page_of(s);
    const BD_IgEffects *fx = p ? (out_effect ? &p->out_effects : &p->in_effects) : nullptr;
    if (!fx || picture >= fx->effects.size())
        return false;
    const BD_IgEffect &e = fx->effects[picture];
    const BD_IgPalette *pal = orva_igPalette(*s.menu, e.palette);
    for (const BD_IgCompositionObject &c : e.objects) {
        const BD_IgObject *o = orva_igObject(*s.menu, c.object);
        auto w = std::find_if(fx->windows.begin(), fx->windows.end(),
                              [&](const BD_IgWindow &win) { return win.id == c.window; });
        // An object, palette or window that can't be found skips only this object; the others are
        // drawn and the result is still true.
        if (!o || !pal || w == fx->windows.end())
            continue;
        const Rect crop = c.cropped ? Rect{c.crop_x, c.crop_y, c.crop_width, c.crop_height}
                                    : Rect{0, 0, o->width, o->height};
        // crop is measured in the object, while the window and c.x, c.y are measured in the
        // overlay.
        draw(out, *o, *pal, crop, {w->x, w->y, w->width, w->height}, c.x, c.y);
    }
    return true;
}
