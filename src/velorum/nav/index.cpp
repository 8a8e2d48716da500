// Reader of BDMV/index.bdmv: First Play, the Top Menu and the titles, each
// with the object that plays it.
//
// The file is untrusted: the index block's length is checked against the
// file and the title count against the block before any table is sized.
#include "nav.h"
#include "disc/byte_reader.h"

namespace {

constexpr size_t INDEX_ADDR = 8;     // where the index block starts
constexpr size_t HEADER_SIZE = 40;   // magic, version, two addresses, reserved bytes
constexpr size_t ENTRY_SIZE = 12;    // First Play, Top Menu and each title
constexpr size_t TITLES_AT = 4 + 2 * ENTRY_SIZE;  // the title count, after the block's length

BD_IndexEntry read_entry(BD_ByteReader &r, size_t p, bool title)
{
    BD_IndexEntry e;
    uint8_t b = r.u8(p);
    switch (b >> 6) {
    case 1:
        e.type = BD_OBJ_HDMV;
        break;
    case 2:
        e.type = BD_OBJ_BDJ;
        break;
    default:
        e.type = BD_OBJ_NONE;
    }
    if (title)
        e.access_type = (b >> 4) & 3;
    e.playback_type = r.u8(p + 4) >> 6;
    if (e.type == BD_OBJ_BDJ) {
        r.bytes(p + 6, e.bdj_name.data(), 5);
        e.bdj_name[5] = '\0';
    } else {
        e.object = r.u16(p + 6);
    }
    return e;
}

}  // namespace

BD_NavResult orva_parseIndex(BD_Index *index, const unsigned char *data, size_t size)
{
    *index = BD_Index{};
    BD_ByteReader r{data, size};
    if (BD_NavResult head = orva_navHead(r, "INDX", &index->version))
        return head;
    size_t start = r.u32(INDEX_ADDR);
    if (start < HEADER_SIZE)
        return BD_NAV_DAMAGED;
    size_t length = r.u32(start);
    if (!r.fits(start + 4, length) || length < TITLES_AT - 4 + 2)
        return BD_NAV_DAMAGED;
    index->first_play = read_entry(r, start + 4, false);
    index->top_menu = read_entry(r, start + 4 + ENTRY_SIZE, false);
    size_t count = r.u16(start + TITLES_AT);
    if (count * ENTRY_SIZE > length - (TITLES_AT - 4 + 2))
        return BD_NAV_DAMAGED;
    index->titles.reserve(count);
    for (size_t t = 0; t < count; t++)
        index->titles.push_back(read_entry(r, start + TITLES_AT + 2 + t * ENTRY_SIZE, true));
    return r.bad ? BD_NAV_DAMAGED : BD_NAV_OK;
}
