// Reader of BDMV/MovieObject.bdmv: the movie objects, their flags and their
// navigation commands.
//
// The file is untrusted: the objects block's length is checked against the
// file, and each object's command count against what is left of the block,
// before anything is sized from it.
#include "nav.h"
#include "disc/byte_reader.h"

namespace {

constexpr size_t OBJECTS_AT = 40;   // the objects block follows a fixed header
constexpr size_t OBJECT_HEAD = 4;   // flags and command count
constexpr size_t COMMAND_SIZE = 12;
constexpr size_t FIRST_OBJECT = 10;  // length, reserved word and object count

}  // namespace

BD_NavResult orva_parseMovieObjects(BD_MovieObjects *mobj, const unsigned char *data, size_t size)
{
    *mobj = BD_MovieObjects{};
    BD_ByteReader r{data, size};
    if (BD_NavResult head = orva_navHead(r, "MOBJ", &mobj->version))
        return head;
    size_t length = r.u32(OBJECTS_AT);
    if (!r.fits(OBJECTS_AT + 4, length) || length < FIRST_OBJECT - 4)
        return BD_NAV_DAMAGED;
    // Nothing of an object may lie past the block.
    const size_t end = OBJECTS_AT + 4 + length;
    size_t count = r.u16(OBJECTS_AT + 8);
    if (count * OBJECT_HEAD > end - (OBJECTS_AT + FIRST_OBJECT))
        return BD_NAV_DAMAGED;
    mobj->objects.resize(count);
    size_t p = OBJECTS_AT + FIRST_OBJECT;
    for (BD_MovieObject &o : mobj->objects) {
        if (p + OBJECT_HEAD > end)
            return BD_NAV_DAMAGED;
        uint16_t flags = r.u16(p);
        o.resume = flags & 0x8000;
        o.menu_call_mask = flags & 0x4000;
        o.title_search_mask = flags & 0x2000;
        size_t n = r.u16(p + 2);
        p += OBJECT_HEAD;
        if (n * COMMAND_SIZE > end - p)
            return BD_NAV_DAMAGED;
        o.commands.resize(n);
        for (BD_NavCommand &c : o.commands) {
            c.op = r.u32(p);
            c.dst = r.u32(p + 4);
            c.src = r.u32(p + 8);
            p += COMMAND_SIZE;
        }
    }
    return r.bad ? BD_NAV_DAMAGED : BD_NAV_OK;
}
