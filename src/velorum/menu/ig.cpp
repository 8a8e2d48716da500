// Interactive graphics segments into a menu record. Every count and length
// comes from the stream: reads go through a bounded reader that stops at the
// end of its unit, and fragments are gathered only up to BD_IG_MAX_UNIT.
#include "ig.h"

#include <algorithm>

#include "disc/byte_reader.h"
#include "rle.h"

namespace {

constexpr uint8_t SEG_PALETTE = 0x14;
constexpr uint8_t SEG_OBJECT = 0x15;
constexpr uint8_t SEG_WINDOW = 0x17;
constexpr uint8_t SEG_COMPOSITION = 0x18;
constexpr uint8_t SEG_END = 0x80;

constexpr uint8_t EPOCH_START = 2;  // composition state

// Both bits share one byte: 0xc0 marks a unit that fits in a single segment, 0x80 the first of
// several, 0x40 the last, and 0 one in between.
constexpr uint8_t SEQ_FIRST = 0x80;
constexpr uint8_t SEQ_LAST = 0x40;

constexpr size_t SEG_HEAD = 3;          // type, 16-bit length
constexpr size_t COMMAND_BYTES = 12;    // operation word, two operands
constexpr size_t OBJECT_SIZE_BYTES = 4;  // width and height, counted in an object's data length

// Stores the reason and yields the result in one expression, so a refusal is a single return. The
// string is written unconditionally: why must not be null.
BD_IgResult damaged(std::string *why, std::string what)
{
    *why = std::move(what);
    return BD_IG_DAMAGED;
}

BD_IgWindow read_window(BD_ByteReader &c)
{
    BD_IgWindow w;
    w.id = c.u8();
    w.x = c.u16();
    w.y = c.u16();
    w.width = c.u16();
    w.height = c.u16();
    return w;
}

// Windows come first, then the effects whose objects refer to them by id. Each loop reads its
// count once and also stops when the reader goes bad, so a count larger than the data ends early.
// The caller finds out through c.bad.
void read_effects(BD_ByteReader &c, BD_IgEffects *e)
{
    for (unsigned k = c.u8(); k > 0 && !c.bad; k--)
        e->windows.push_back(read_window(c));
    for (unsigned k = c.u8(); k > 0 && !c.bad; k--) {
        BD_IgEffect fx;
        fx.duration = c.u24();
        fx.palette = c.u8();
        for (unsigned m = c.u8(); m > 0 && !c.bad; m--) {
            BD_IgCompositionObject o;
            o.object = c.u16();
            o.window = c.u8();
            const uint8_t flags = c.u8();
            o.cropped = flags & 0x80;
            o.forced = flags & 0x40;
            o.x = c.u16();
            o.y = c.u16();
            // The crop rectangle takes up bytes only when its flag is set. Reading it regardless
            // would shift every later field by eight bytes.
            if (o.cropped) {
                o.crop_x = c.u16();
                o.crop_y = c.u16();
                o.crop_width = c.u16();
                o.crop_height = c.u16();
            }
            fx.objects.push_back(o);
        }
        e->effects.push_back(std::move(fx));
    }
}

// The three states of a button are stored with different fields: normal has no sound (5 bytes),
// selected has sound and flags (6), activated has no flags (5). A field left out of the stream
// keeps its default, so a normal state has sound 0xff.
BD_IgButtonState read_state(BD_ByteReader &c, bool with_sound, bool with_flags)
{
    BD_IgButtonState s;
    if (with_sound)
        s.sound = c.u8();
    s.first = c.u16();
    s.last = c.u16();
    if (with_flags) {
        const uint8_t flags = c.u8();
        s.repeat = flags & 0x80;
        s.complete = flags & 0x40;
    }
    return s;
}

void read_button(BD_ByteReader &c, BD_IgButton *b)
{
    b->id = c.u16();
    b->numeric_value = c.u16();
    b->auto_action = c.u8() & 0x80;
    b->x = c.u16();
    b->y = c.u16();
    b->up = c.u16();
    b->down = c.u16();
    b->left = c.u16();
    b->right = c.u16();
    b->normal = read_state(c, false, true);
    b->selected = read_state(c, true, true);
    b->activated = read_state(c, true, false);
    const unsigned count = c.u16();
    // The whole command list is checked up front, since the loop below has no test of c.bad. A
    // count of 3 needs 36 bytes; the largest count, 65535, needs 786420, which size_t holds.
    if (!c.fits(size_t(count) * COMMAND_BYTES))
        return;
    for (unsigned k = 0; k < count; k++) {
        BD_NavCommand cmd;
        cmd.op = c.u32();
        cmd.dst = c.u32();
        cmd.src = c.u32();
        b->commands.push_back(cmd);
    }
}

void read_page(BD_ByteReader &c, BD_IgPage *p)
{
    p->id = c.u8();
    p->version = c.u8();
    p->uo_mask = c.u64();
    read_effects(c, &p->in_effects);
    read_effects(c, &p->out_effects);
    p->frame_rate_code = c.u8();
    p->default_selected = c.u16();
    p->default_activated = c.u16();
    p->palette = c.u8();
    for (unsigned g = c.u8(); g > 0 && !c.bad; g--) {
        BD_IgOverlapGroup group;
        group.default_button = c.u16();
        for (unsigned k = c.u8(); k > 0 && !c.bad; k--) {
            // The button is filled in place. One cut short stays in the group half read, which
            // does no harm because read_composition then returns false and its caller drops the
            // whole record.
            group.buttons.emplace_back();
            read_button(c, &group.buttons.back());
        }
        p->groups.push_back(std::move(group));
    }
}

// The interactive composition gathered from its fragments.
bool read_composition(const std::vector<uint8_t> &data, BD_IgComposition *ic)
{
    BD_ByteReader c{data.data(), data.size()};
    const uint8_t models = c.u8();
    // The two top bits are independent: 0x40 alone gives a multiplexed pop-up, 0x80 alone a
    // preloaded menu that is always on.
    ic->stream_model = models & 0x80 ? BD_IG_PRELOADED : BD_IG_MULTIPLEXED;
    ic->ui_model = models & 0x40 ? BD_IG_POPUP : BD_IG_ALWAYS_ON;
    // A preloaded stream has no bytes for these two times, so its next field is already the user
    // time-out and both stay 0.
    if (ic->stream_model == BD_IG_MULTIPLEXED) {
        constexpr uint64_t PTS_MASK = (uint64_t(1) << 33) - 1;  // 7 reserved bits, 33-bit time
        ic->composition_timeout = c.take(5) & PTS_MASK;
        ic->selection_timeout = c.take(5) & PTS_MASK;
    }
    ic->user_timeout = c.u24();
    ic->uo_mask = c.u64();
    for (unsigned k = c.u8(); k > 0 && !c.bad; k--) {
        ic->pages.emplace_back();
        read_page(c, &ic->pages.back());
    }
    return !c.bad;
}

// Appends a fragment's bytes to a unit announced as length bytes.
bool gather(std::vector<uint8_t> *unit, size_t length, const uint8_t *d, size_t n)
{
    // Comparing with the room left avoids a sum that could wrap. It relies on the unit never being
    // longer than length, which this check itself keeps up from an empty start. With 60 of 100
    // bytes gathered, 40 more are taken and 41 refused.
    if (n > length - unit->size())
        return false;
    unit->insert(unit->end(), d, d + n);
    return true;
}

// Every fragment repeats the header up to the sequence byte, so it is read each time to reach the
// payload. Only the first fragment adds a total length and sets up the gathering; parsing waits
// for the last one, because a cut between fragments can fall inside any field.
BD_IgResult composition_segment(BD_IgDecoder *dec, BD_ByteReader &c, std::string *why)
{
    BD_IgComposition ic;
    ic.width = c.u16();
    ic.height = c.u16();
    ic.frame_rate = c.u8() >> 4;
    ic.number = c.u16();
    // The state is in the top two bits: 0x80 >> 6 is 2, an epoch start.
    ic.state = c.u8() >> 6;
    const uint8_t seq = c.u8();
    if (seq & SEQ_FIRST) {
        const size_t length = c.u24();
        if (c.bad)
            return damaged(why, "interactive composition: header cut short");
        if (length > BD_IG_MAX_UNIT)
            return damaged(why, "interactive composition: larger than a menu can be");
        // An epoch starts with nothing of the last one: objects and palettes come again.
        if (ic.state == EPOCH_START) {
            dec->menu.palettes.clear();
            dec->menu.objects.clear();
            // This total must follow menu.objects. Left standing, it would charge the new epoch
            // for pictures already dropped.
            dec->pixels = 0;
        }
        dec->composition_data.clear();
        dec->composition_length = length;
        dec->composition_open = true;
        // The header fields of the first fragment are the composition's.
        dec->menu.composition = ic;
    } else if (c.bad) {
        return damaged(why, "interactive composition: header cut short");
    } else if (!dec->composition_open) {
        return damaged(why, "interactive composition: a continuation without its start");
    }
    if (!gather(&dec->composition_data, dec->composition_length, c.here(), c.left()))
        return damaged(why, "interactive composition: more data than its length");
    if (!(seq & SEQ_LAST))
        return BD_IG_MORE;
    dec->composition_open = false;
    if (dec->composition_data.size() != dec->composition_length)
        return damaged(why, "interactive composition: less data than its length");
    // A last fragment may be a continuation whose own header does not count, so the stored one is
    // taken back. Its page list is still empty, as read_composition needs: it appends. Parsing
    // into the local copy keeps a damaged page list out of the menu.
    ic = dec->menu.composition;
    if (!read_composition(dec->composition_data, &ic))
        return damaged(why, "interactive composition: a count leads past its end");
    dec->menu.composition = std::move(ic);
    dec->have_composition = true;
    return BD_IG_MORE;
}

BD_IgResult palette_segment(BD_IgDecoder *dec, BD_ByteReader &c, std::string *why)
{
    BD_IgPalette pal;
    pal.id = c.u8();
    pal.version = c.u8();
    // Entries are five bytes each, so the loop below needs only left(): 10 bytes are two entries,
    // 12 are refused.
    if (c.bad || c.left() % 5 != 0)
        return damaged(why, "palette: an entry cut short");
    while (c.left() > 0) {
        // The index is one byte and the table has 256 entries, so it cannot run past the end. An
        // index given twice keeps the later colour; one not given keeps the default with alpha 0.
        BD_IgColor &e = pal.entries[c.u8()];
        e.y = c.u8();
        e.cr = c.u8();
        e.cb = c.u8();
        e.alpha = c.u8();
    }
    auto &list = dec->menu.palettes;
    auto old = std::find_if(list.begin(), list.end(), [&](const BD_IgPalette &p) { return p.id == pal.id; });
    // A new version replaces the old palette whole. Entries it omits are not carried over.
    if (old != list.end())
        *old = pal;
    else
        list.push_back(pal);
    return BD_IG_MORE;
}

BD_IgResult object_segment(BD_IgDecoder *dec, BD_ByteReader &c, std::string *why)
{
    const uint16_t id = c.u16();
    const uint8_t version = c.u8();
    const uint8_t seq = c.u8();
    if (seq & SEQ_FIRST) {
        const size_t length = c.u24();
        BD_IgObject o;
        o.id = id;
        o.version = version;
        o.width = c.u16();
        o.height = c.u16();
        if (c.bad || length < OBJECT_SIZE_BYTES)
            return damaged(why, "object " + std::to_string(id) + ": header cut short");
        if (length > BD_IG_MAX_UNIT)
            return damaged(why, "object " + std::to_string(id) + ": larger than a menu can be");
        dec->object = std::move(o);
        dec->object_data.clear();
        // The announced length includes width and height, already read above: 104 leaves 100 bytes
        // of run-length data. The check for at least four bytes keeps the subtraction from
        // wrapping.
        dec->object_length = length - OBJECT_SIZE_BYTES;
        dec->object_open = true;
    } else if (c.bad) {
        return damaged(why, "object " + std::to_string(id) + ": header cut short");
    } else if (!dec->object_open || dec->object.id != id) {
        return damaged(why, "object " + std::to_string(id) + ": a continuation without its start");
    }
    const std::string name = "object " + std::to_string(id);
    if (!gather(&dec->object_data, dec->object_length, c.here(), c.left()))
        return damaged(why, name + ": more data than its length");
    if (!(seq & SEQ_LAST))
        return BD_IG_MORE;
    dec->object_open = false;
    if (dec->object_data.size() != dec->object_length)
        return damaged(why, name + ": less data than its length");
    BD_IgObject &o = dec->object;
    const size_t pixels = size_t(o.width) * o.height;
    auto &list = dec->menu.objects;
    auto old = std::find_if(list.begin(), list.end(), [&](const BD_IgObject &p) { return p.id == o.id; });
    const size_t replaced = old != list.end() ? old->pixels.size() : 0;
    // Tested before decoding, so an oversized picture is never expanded. The version being
    // replaced is deducted first. At 1920x1080 an object is 2073600 pixels: sixteen fit in the
    // 33554432 allowed and a seventeenth is refused, but a new version of one of the sixteen is
    // accepted.
    if (pixels > BD_IG_MAX_PIXELS - (dec->pixels - replaced))
        return damaged(why, name + ": the menu's objects exceed the picture memory");
    if (!orva_rleDecode(dec->object_data.data(), dec->object_data.size(), o.width, o.height, &o.pixels))
        return damaged(why, name + ": run-length data damaged");
    // Updated only after decoding succeeds, so a damaged object leaves both the list and its total
    // as they were.
    dec->pixels = dec->pixels - replaced + pixels;
    if (old != list.end())
        *old = std::move(o);
    else
        list.push_back(std::move(o));
    return BD_IG_MORE;
}

BD_IgResult window_segment(BD_IgDecoder *dec, BD_ByteReader &c, std::string *why)
{
    std::vector<BD_IgWindow> windows;
    for (unsigned k = c.u8(); k > 0 && !c.bad; k--)
        windows.push_back(read_window(c));
    if (c.bad)
        return damaged(why, "window definition: cut short");
    // The list is replaced as a whole, not merged by id, and only once every window was read.
    dec->menu.windows = std::move(windows);
    return BD_IG_MORE;
}

}  // namespace

// The pointer leads into menu.palettes and lasts only until that list changes. Null means no
// palette has this id.
const BD_IgPalette *orva_igPalette(const BD_IgMenu &menu, uint8_t id)
{
    for (const BD_IgPalette &p : menu.palettes)
        if (p.id == id)
            return &p;
    return nullptr;
}

const BD_IgObject *orva_igObject(const BD_IgMenu &menu, uint16_t id)
{
    for (const BD_IgObject &o : menu.objects)
        if (o.id == id)
            return &o;
    return nullptr;
}

BD_IgResult orva_igSegment(BD_IgDecoder *dec, const uint8_t *seg, size_t size, std::string *why)
{
    BD_ByteReader whole{seg, size};
    const uint8_t type = whole.u8();
    const size_t length = whole.u16();
    if (whole.bad)
        return damaged(why, "segment header cut short");
    // The segment gets a reader of its own length. The handlers depend on this: they take c.left()
    // as the rest of their payload, though size may cover later segments too.
    BD_ByteReader c = whole.part(length);
    if (c.bad)
        return damaged(why, "segment cut short");
    switch (type) {
    case SEG_COMPOSITION: return composition_segment(dec, c, why);
    case SEG_PALETTE: return palette_segment(dec, c, why);
    case SEG_OBJECT: return object_segment(dec, c, why);
    case SEG_WINDOW: return window_segment(dec, c, why);
    case SEG_END:
        if (!dec->have_composition)
            return damaged(why, "display set ends without an interactive composition");
        if (dec->composition_open || dec->object_open)
            return damaged(why, "display set ends inside a fragmented segment");
        // The next display set must bring its own composition. The menu itself is kept, so
        // palettes and objects carry over until an epoch start clears them.
        dec->have_composition = false;
        return BD_IG_DONE;
    default:
        // Segments of other kinds (text styles, future ones) carry nothing a menu needs.
        return BD_IG_MORE;
    }
}

bool orva_igDecode(const uint8_t *data, size_t size, BD_IgMenu *menu, std::string *why)
{
    // Segments build up in a local decoder, so the caller's menu is written only when a display
    // set is complete.
    BD_IgDecoder dec;
    BD_ByteReader stream{data, size};
    while (stream.left() > 0) {
        const BD_IgResult r = orva_igSegment(&dec, stream.here(), stream.left(), why);
        if (r == BD_IG_DAMAGED)
            return false;
        if (r == BD_IG_DONE) {
            *menu = std::move(dec.menu);
            return true;
        }
        // A segment taken lies wholly inside: type, length, body.
        stream.skip(SEG_HEAD + stream.u16(stream.at + 1));
    }
    *why = "the stream ends before an end segment";
    return false;
}
