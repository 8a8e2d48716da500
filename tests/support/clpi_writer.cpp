/*
 * Serialises a clip description into one growing buffer, every number big-endian. Sections are
 * appended in file order with zeros where a length or address is not known yet, and put_at fills
 * these in once the buffer has reached the right size. The header's address slot for a section is
 * filled just before that section is written.
 */
#include "clpi_writer.h"

namespace {

// Appends the low bytes of v, highest first. Higher bits are dropped, so a count of 256 in a
// one-byte field comes out as 0.
void put(std::vector<uint8_t> &b, uint64_t v, int bytes)
{
    for (int k = bytes - 1; k >= 0; k--)
        b.push_back(uint8_t(v >> (8 * k)));
}

void put_at(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}

}  // namespace

std::vector<uint8_t> clpi_write(const ClpiDesc &d)
{
    std::vector<uint8_t> b = {'H', 'D', 'M', 'V', '0', '2', '0', '0'};
    b.resize(40, 0);

    put_at(b, 8, uint32_t(b.size()));  // sequence info
    size_t len = b.size();
    put(b, 0, 4);
    put(b, 0, 1);
    put(b, 1, 1);  // one ATC sequence
    put(b, 0, 4);
    put(b, d.stc.size(), 1);
    put(b, 0, 1);
    for (const ClpiStc &s : d.stc) {
        put(b, s.pcr_pid, 2);
        put(b, s.spn_start, 4);
        put(b, s.start, 4);
        put(b, s.end, 4);
    }
    // A section's length leaves out its own four bytes.
    put_at(b, len, uint32_t(b.size() - len - 4));

    put_at(b, 12, uint32_t(b.size()));  // program info
    len = b.size();
    put(b, 0, 4);
    put(b, 0, 1);
    put(b, 1, 1);  // one program
    put(b, 0, 4);
    put(b, 0x100, 2);
    put(b, d.streams.size(), 1);
    put(b, 0, 1);
    for (auto [pid, coding] : d.streams) {
        put(b, pid, 2);
        put(b, 5, 1);  // coding info: the type and four bytes of format
        put(b, coding, 1);
        put(b, 0, 4);
    }
    put_at(b, len, uint32_t(b.size() - len - 4));

    put_at(b, 16, uint32_t(b.size()));  // CPI
    len = b.size();
    put(b, 0, 4);
    put(b, 1, 2);  // EP map
    const size_t map = b.size();
    put(b, 0, 1);
    put(b, d.ep_map.size(), 1);
    std::vector<size_t> addr_at;
    for (const ClpiEpStream &s : d.ep_map) {
        const uint64_t n = s.entries.size();
        put(b, s.pid, 2);
        // 10 reserved bits, stream type 1 (video), coarse and fine counts.
        const uint64_t bits = uint64_t(1) << 34 | n << 18 | n;
        // The coarse count starts at bit 18 and the type at bit 34, so n has to stay below 65536
        // or it spills into the type.
        put(b, bits, 6);
        addr_at.push_back(b.size());
        put(b, 0, 4);
    }
    for (size_t k = 0; k < d.ep_map.size(); k++) {
        const ClpiEpStream &s = d.ep_map[k];
        const size_t base = b.size();
        // Counted from the map's first byte, not from the start of the section or file.
        put_at(b, addr_at[k], uint32_t(base - map));
        // Counted from this field: its own 4 bytes plus 8 for each coarse entry, so 28 for three
        // entries.
        put(b, 4 + 8 * s.entries.size(), 4);  // the fine table follows the coarse one
        for (size_t j = 0; j < s.entries.size(); j++) {
            // Coarse entry j names fine entry j. A pts of 900000 gives 1 here and 1757 in the fine
            // table; bit 19 is in both, and the lowest 9 bits are dropped.
            put(b, uint32_t(j) << 14 | uint32_t(s.entries[j].pts >> 19 & 0x3fff), 4);
            put(b, s.entries[j].spn, 4);
        }
        for (const ClpiEntry &e : s.entries)
            put(b, uint32_t(1) << 28 | uint32_t(e.pts >> 9 & 0x7ff) << 17 | (e.spn & 0x1ffff), 4);
    }
    put_at(b, len, uint32_t(b.size() - len - 4));

    put_at(b, 20, uint32_t(b.size()));  // clip marks: none
    put(b, 0, 4);
    return b;
}
