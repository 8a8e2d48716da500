/*
 * Builds interactive graphics display sets by writing descriptions out as big-endian fields in a
 * fixed order. ig_composition_data turns a whole composition into bytes, ig_composition cuts these
 * into segments, and ig_sample_display_set_of adds the palette, objects and end segment that
 * complete a set. ig_write_display_set then puts the segments into a clip in the order given. List
 * counts come from the vectors' sizes and precede their elements, so each list has to fit its
 * count field.
 */
#include "ig_writer.h"

#include <algorithm>

#include "ts_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t SEG_COMPOSITION = 0x18;
constexpr unsigned SYS = 1;  // set system commands
enum : unsigned { BUTTON_PAGE = 3, ENABLE_BUTTON = 4, DISABLE_BUTTON = 5, POPUP_OFF = 7, STILL_ON = 8, STILL_OFF = 9 };

// Appends the low bytes of v, most significant first: put(b, 0x1400, 2) adds 14 00. Higher bits
// are dropped, so a value must fit its field.
void put(Bytes &b, uint64_t v, int bytes)
{
    for (int k = bytes - 1; k >= 0; k--)
        b.push_back(uint8_t(v >> (8 * k)));
}

// An empty description still takes two bytes, a zero window count and a zero effect count.
void put_effects(Bytes &b, const IgEffectsDesc &e)
{
    put(b, e.windows.size(), 1);
    for (const IgWindowDesc &w : e.windows) {
        put(b, w.id, 1);
        put(b, w.x, 2);
        put(b, w.y, 2);
        put(b, w.w, 2);
        put(b, w.h, 2);
    }
    put(b, e.effects.size(), 1);
    for (const IgEffectDesc &fx : e.effects) {
        put(b, fx.duration, 3);
        put(b, fx.palette, 1);
        put(b, fx.objects.size(), 1);
        for (const IgEffectObjectDesc &o : fx.objects) {
            put(b, o.object, 2);
            put(b, o.window, 1);
            // The top bit tells a reader that four crop fields follow the position. Flag and
            // fields must agree, or everything after them is read from the wrong place.
            put(b, o.cropped ? 0x80 : 0, 1);
            put(b, o.x, 2);
            put(b, o.y, 2);
            if (o.cropped) {
                put(b, o.crop_x, 2);
                put(b, o.crop_y, 2);
                put(b, o.crop_w, 2);
                put(b, o.crop_h, 2);
            }
        }
    }
}

// The three states differ in layout: normal has no sound byte and activated no flags byte, so they
// take 5, 6 and 5 bytes in put_button's order.
void put_state(Bytes &b, const IgStateDesc &s, bool sound, bool flags)
{
    if (sound)
        put(b, s.sound, 1);
    put(b, s.first, 2);
    put(b, s.last, 2);
    if (flags)
        put(b, (s.repeat ? 0x80 : 0) | (s.complete ? 0x40 : 0), 1);
}

// A button takes 35 bytes plus 12 for each command, so a sample button with its single command
// takes 47.
void put_button(Bytes &b, const IgButtonDesc &bt)
{
    put(b, bt.id, 2);
    put(b, bt.numeric, 2);
    put(b, bt.auto_action ? 0x80 : 0, 1);
    put(b, bt.x, 2);
    put(b, bt.y, 2);
    for (uint16_t n : {bt.up, bt.down, bt.left, bt.right})
        put(b, n, 2);
    put_state(b, bt.normal, false, true);
    put_state(b, bt.selected, true, true);
    put_state(b, bt.activated, true, false);
    put(b, bt.commands.size(), 2);
    for (const NavCmd &c : bt.commands) {
        put(b, c.op, 4);
        put(b, c.dst, 4);
        put(b, c.src, 4);
    }
}

IgButtonDesc sample_button(uint16_t id, uint16_t x, uint16_t y, std::vector<NavCmd> commands)
{
    IgButtonDesc b;
    b.id = id;
    b.x = x;
    b.y = y;
    // Each button owns three consecutive objects: button 20 has 60, 61 and 62. First and last are
    // equal in each state, so a state shows one still picture.
    const uint16_t o = uint16_t(3 * id);
    b.normal = {o, o};
    b.selected = {uint16_t(o + 1), uint16_t(o + 1), uint8_t(id)};
    b.activated = {uint16_t(o + 2), uint16_t(o + 2), uint8_t(IG_SAMPLE_ACTIVATED_SOUND + id)};
    b.commands = std::move(commands);
    return b;
}

constexpr int SAMPLE_W = 16, SAMPLE_H = 8;
// The buttons of both sample pages. One added to a page needs its number here too, or its states
// name objects that the display set doesn't carry.
constexpr uint16_t SAMPLE_BUTTONS[] = {1, 2, 3, 4, 5, 20, 21};

}  // namespace

Bytes ig_composition_data(const IgCompositionDesc &d)
{
    Bytes b;
    put(b, (d.preloaded ? 0x80 : 0) | (d.popup ? 0x40 : 0), 1);
    // The first byte's top bit tells a reader whether these two time-outs are there, so both
    // depend on the same flag.
    if (!d.preloaded) {
        put(b, d.composition_timeout, 5);
        put(b, d.selection_timeout, 5);
    }
    put(b, d.user_timeout, 3);
    put(b, d.uo_mask, 8);
    put(b, d.pages.size(), 1);
    for (const IgPageDesc &p : d.pages) {
        put(b, p.id, 1);
        put(b, p.version, 1);
        put(b, p.uo_mask, 8);
        put_effects(b, p.in_effects);
        put_effects(b, p.out_effects);
        put(b, p.frame_rate_code, 1);
        put(b, p.default_selected, 2);
        put(b, p.default_activated, 2);
        put(b, p.palette, 1);
        put(b, p.groups.size(), 1);
        for (const IgGroupDesc &g : p.groups) {
            put(b, g.default_button, 2);
            put(b, g.buttons.size(), 1);
            for (const IgButtonDesc &bt : g.buttons)
                put_button(b, bt);
        }
    }
    return b;
}

// Each segment repeats the size, number and state fields, and only the first adds the total
// length. With 250 bytes of data and a chunk of 100, the pieces are 100, 100 and 50 bytes, flagged
// first, neither and last. chunk counts data alone, with 9 to 12 bytes of fields on top, and must
// be above 0 or the loop makes no progress.
std::vector<PgsSegment> ig_composition(const IgCompositionDesc &d, size_t chunk, long data_length)
{
    const Bytes data = ig_composition_data(d);
    std::vector<PgsSegment> out;
    size_t at = 0;
    do {
        const size_t n = std::min(chunk, data.size() - at);
        Bytes body;
        put(body, d.width, 2);
        put(body, d.height, 2);
        // The rate code sits in the high four bits (1 becomes 0x10) and the state below in the top
        // two (2 becomes 0x80).
        put(body, d.frame_rate << 4, 1);
        put(body, d.number, 2);
        put(body, d.state << 6, 1);
        const bool first = at == 0, last = at + n == data.size();
        put(body, (first ? PGS_SEQ_FIRST : 0) | (last ? PGS_SEQ_LAST : 0), 1);
        // A data_length of 0 or more is announced as it stands, even when it differs from the
        // bytes that follow.
        if (first)
            put(body, data_length < 0 ? data.size() : size_t(data_length), 3);
        body.insert(body.end(), data.begin() + long(at), data.begin() + long(at + n));
        out.push_back(pgs_segment(SEG_COMPOSITION, body));
        at += n;
    } while (at < data.size());
    return out;
}

// The top bit marks an operand as given, which keeps page 0 (0x80000000) apart from "leave
// unchanged" (0).
NavCmd ig_set_button_page(int button, int page)
{
    const uint32_t dst = button < 0 ? 0 : 0x80000000u | uint32_t(button);
    const uint32_t src = page < 0 ? 0 : 0x80000000u | uint32_t(page);
    return nav_set(SYS, BUTTON_PAGE, {imm(dst), imm(src)});
}
NavCmd ig_enable_button(uint16_t button) { return nav_set(SYS, ENABLE_BUTTON, {imm(button)}); }
NavCmd ig_disable_button(uint16_t button) { return nav_set(SYS, DISABLE_BUTTON, {imm(button)}); }
NavCmd ig_popup_off() { return nav_set(SYS, POPUP_OFF, {}); }
NavCmd ig_still(bool on) { return nav_set(SYS, on ? STILL_ON : STILL_OFF, {}); }

IgCompositionDesc ig_sample_composition(bool popup)
{
    IgCompositionDesc d;
    d.width = 96;
    d.height = 64;
    d.popup = popup;
    // 30 seconds in 90 kHz ticks, 2700000, which fits the field's three bytes.
    d.user_timeout = 90000 * 30;

    IgPageDesc p0;
    p0.id = 0;
    p0.default_selected = 1;
    for (uint16_t id : {1, 2, 3}) {
        // The rows start at 8, 20 and 32, leaving 4 lines between buttons 8 high, and play
        // playlists 11, 12 and 13.
        IgButtonDesc b = sample_button(id, 8, uint16_t(8 + 12 * (id - 1)), {nav_play(10u + id)});
        b.up = id == 1 ? 3 : uint16_t(id - 1);
        b.down = id == 3 ? 1 : uint16_t(id + 1);
        IgGroupDesc g;
        g.default_button = id;
        g.buttons.push_back(b);
        p0.groups.push_back(g);
    }
    // The groups hold copies of the buttons, so these links are set inside the page.
    p0.groups[0].buttons[0].right = 4;
    p0.groups[2].buttons[0].right = 5;
    IgButtonDesc to_page1 = sample_button(4, 40, 8, {ig_set_button_page(-1, 1)});
    to_page1.left = 1;
    to_page1.down = 5;
    p0.groups.push_back({4, {to_page1}});
    IgButtonDesc hidden = sample_button(5, 40, 32, {ig_popup_off()});
    hidden.up = 4;
    hidden.left = 3;
    hidden.down = 3;
    p0.groups.push_back({IG_NONE, {hidden}});

    IgPageDesc p1;
    p1.id = 1;
    // Operation 16 is bit 47 counted from the lowest, since the mask counts from the top.
    p1.uo_mask = ig_uo_bit(16);  // move left
    p1.default_selected = 20;
    // Names button 2, so coming back does not land on page 0's default, button 1.
    IgButtonDesc back = sample_button(20, 8, 8, {ig_set_button_page(2, 0)});
    back.down = 21;
    IgButtonDesc autob = sample_button(21, 8, 20, {nav_play(99)});
    autob.auto_action = true;
    autob.up = 20;
    p1.groups.push_back({20, {back}});
    p1.groups.push_back({21, {autob}});
    IgEffectDesc fx;
    fx.duration = IG_SAMPLE_EFFECT_TICKS;
    // Object 60 is button 20's normal picture, shown where that button itself stands.
    fx.objects.push_back({60, 0, 8, 8});
    p1.in_effects.windows.push_back({0, 0, 0, 96, 64});
    p1.in_effects.effects.push_back(fx);
    IgEffectDesc cropped;
    cropped.duration = IG_SAMPLE_EFFECT_TICKS;
    // Object 63 is button 21's normal picture; the last four numbers are the crop's corner and
    // size.
    cropped.objects.push_back({63, 0, 50, 40, true, 0, 0, 4, 2});
    p1.in_effects.effects.push_back(cropped);

    d.pages = {p0, p1};
    return d;
}

std::vector<PgsSegment> ig_sample_display_set(bool popup, size_t chunk, size_t object_chunk)
{
    return ig_sample_display_set_of(ig_sample_composition(popup), chunk, object_chunk);
}

std::vector<PgsSegment> ig_sample_display_set_of(const IgCompositionDesc &desc, size_t chunk, size_t object_chunk)
{
    std::vector<PgsSegment> set = ig_composition(desc, chunk);
    set.push_back(pgs_palette({{1, 200, 128, 128, 255}, {2, 120, 60, 200, 255}, {3, 60, 220, 90, 255}}));
    for (uint16_t b : SAMPLE_BUTTONS)
        for (uint8_t entry = 1; entry <= 3; entry++) {
            // A frame of the entry with a transparent middle row: not a uniform block.
            std::vector<uint8_t> bitmap(SAMPLE_W * SAMPLE_H, entry);
            // Row 4 of 0 to 7, pixels 64 to 79, is set to entry 0, which the palette above leaves
            // undefined.
            std::fill(bitmap.begin() + SAMPLE_W * 4, bitmap.begin() + SAMPLE_W * 5, 0);
            for (PgsSegment &s : pgs_object_split(uint16_t(3 * b + entry - 1), 0, SAMPLE_W, SAMPLE_H,
                                                  pgs_rle_encode(bitmap, SAMPLE_W, SAMPLE_H), object_chunk))
                set.push_back(std::move(s));
        }
    // The end segment closes the display set, so it has to come after the last object.
    set.push_back(pgs_end());
    return set;
}

Bytes ig_join(const std::vector<PgsSegment> &segments)
{
    Bytes b;
    for (const PgsSegment &s : segments)
        b.insert(b.end(), s.begin(), s.end());
    return b;
}

void ig_write_display_set(std::vector<uint8_t> &clip, uint64_t pts, const std::vector<PgsSegment> &segments)
{
    for (const PgsSegment &s : segments)
        ts_write_pes(clip, IG_PID, PGS_STREAM_ID, s, pts);
}
