// Clip information reader. The file is untrusted: every field is read
// through a bounded reader whose first overrun marks the whole file damaged,
// each section is entered only at an address inside the file, and counts are
// checked against the bytes their entries need before any table is sized.
#include "clpi.h"

#include <cstdio>
#include <cstring>

#include "byte_reader.h"
#include "engine.h"

namespace {

// Clip information files are some kilobytes to a few megabytes (the entry
// point map of a long clip); a larger file is not taken for one.
constexpr long long BD_CLPI_MAX_SIZE = 16LL * 1024 * 1024;
constexpr size_t CLPI_HEADER = 40;        // type, version, five addresses, reserved
constexpr size_t STC_ENTRY = 14;          // PCR PID, first packet, start and end
constexpr size_t EP_STREAM_ENTRY = 12;    // PID, type, counts, address
constexpr size_t EP_COARSE_ENTRY = 8;
constexpr size_t EP_FINE_ENTRY = 4;

void sequence_info(BD_ByteReader &r, size_t addr, BD_ClipInfo *out)
{
    r.seek(addr);
    r.skip(4 + 1);  // length, reserved
    const unsigned atc = r.u8();
    for (unsigned a = 0; a < atc && !r.bad; a++) {
        r.skip(4);  // first packet of the ATC sequence
        const unsigned stc = r.u8();
        r.skip(1);  // offset of the STC ids
        if (!r.fits(size_t(stc) * STC_ENTRY))
            return;
        for (unsigned s = 0; s < stc; s++) {
            BD_ClipStc e;
            e.pcr_pid = r.u16();
            e.spn_start = r.u32();
            e.start = r.u32();
            e.end = r.u32();
            out->stc.push_back(e);
        }
    }
}

void program_info(BD_ByteReader &r, size_t addr, BD_ClipInfo *out)
{
    r.seek(addr);
    r.skip(4 + 1);
    const unsigned programs = r.u8();
    for (unsigned k = 0; k < programs && !r.bad; k++) {
        r.skip(4 + 2);  // first packet, program map PID
        const unsigned streams = r.u8();
        r.skip(1);      // groups
        for (unsigned s = 0; s < streams && !r.bad; s++) {
            BD_ClipStream st;
            st.pid = r.u16();
            const size_t length = r.u8();
            // The coding is the first byte of the stream's coding information;
            // an empty one gives 0.
            BD_ByteReader entry = r.part(length);
            st.coding = entry.u8();
            if (!r.bad)
                out->streams.push_back(st);
        }
    }
}

// One stream's map at address base: coarse entries (the high bits of the
// time and the packet, and the first fine entry they stand for), then fine
// entries (the low bits).
void ep_stream(BD_ByteReader &r, size_t base, unsigned coarse, unsigned fine, BD_ClipEpStream *out)
{
    r.seek(base);
    const size_t fine_addr = base + r.u32();
    if (!r.fits(size_t(coarse) * EP_COARSE_ENTRY))
        return;
    struct Coarse {
        uint32_t fine_id, pts, spn;
    };
    std::vector<Coarse> c(coarse);
    for (Coarse &e : c) {
        const uint32_t w = r.u32();
        e.fine_id = w >> 14;
        e.pts = w & 0x3fff;
        e.spn = r.u32();
    }
    r.seek(fine_addr);
    if (!r.fits(size_t(fine) * EP_FINE_ENTRY))
        return;
    out->entries.reserve(fine);
    size_t k = 0;  // the coarse entry of fine entry j
    for (uint32_t j = 0; j < fine; j++) {
        const uint32_t w = r.u32();
        while (k + 1 < c.size() && c[k + 1].fine_id <= j)
            k++;
        if (c.empty() || c[k].fine_id > j)
            continue;  // a fine entry no coarse entry stands for
        // The fine part's top bit repeats the coarse part's lowest.
        const int64_t pts = ((int64_t(c[k].pts & ~1u) << 19) + (int64_t((w >> 17) & 0x7ff) << 9)) & BD_PTS_MASK;
        const uint32_t spn = (c[k].spn & ~uint32_t(0x1ffff)) | (w & 0x1ffff);
        out->entries.push_back({pts, spn});
    }
}

void cpi(BD_ByteReader &r, size_t addr, BD_ClipInfo *out)
{
    r.seek(addr);
    const uint32_t length = r.u32();
    if (length == 0)
        return;  // a clip without an entry point map
    r.skip(2);  // reserved, CPI type
    const size_t map = r.at;
    r.skip(1);
    const unsigned streams = r.u8();
    if (!r.fits(size_t(streams) * EP_STREAM_ENTRY))
        return;
    struct Head {
        uint16_t pid;
        unsigned coarse, fine;
        size_t addr;
    };
    std::vector<Head> heads(streams);
    for (Head &h : heads) {
        h.pid = r.u16();
        const uint32_t a = r.u32(), b = r.u16();
        // 10 reserved bits, 4 of stream type, 16 of coarse and 18 of fine count.
        h.coarse = (a >> 2) & 0xffff;
        h.fine = (a & 3) << 16 | b;
        h.addr = map + r.u32();
    }
    for (const Head &h : heads) {
        BD_ClipEpStream s;
        s.pid = h.pid;
        ep_stream(r, h.addr, h.coarse, h.fine, &s);
        if (r.bad)
            return;
        out->ep_map.push_back(std::move(s));
    }
}

}  // namespace

int orva_parseClipInfo(const unsigned char *data, size_t size, BD_ClipInfo *out)
{
    *out = BD_ClipInfo{};
    BD_ByteReader r{data, size};
    if (size < CLPI_HEADER || memcmp(data, "HDMV", 4) != 0)
        return -1;
    r.skip(8);
    const size_t seq = r.u32(), prog = r.u32(), cpi_addr = r.u32();
    sequence_info(r, seq, out);
    program_info(r, prog, out);
    cpi(r, cpi_addr, out);
    if (r.bad) {
        *out = BD_ClipInfo{};
        return -1;
    }
    return 0;
}

int orva_readClipInfo(const char *disc_root, const char *clip, BD_ClipInfo *out)
{
    *out = BD_ClipInfo{};
    char path[600];
    const int n = snprintf(path, sizeof path, "%s/BDMV/CLIPINF/%.5s.clpi", disc_root, clip);
    if (n < 0 || size_t(n) >= sizeof path)
        return -1;
    FILE *fp = orva_openRegular(path);
    if (!fp)
        return -1;
    long long fs = -1;
    if (fseeko(fp, 0, SEEK_END) == 0)
        fs = ftello(fp);
    if (fs <= 0 || fs > BD_CLPI_MAX_SIZE || fseeko(fp, 0, SEEK_SET) != 0) {
        fclose(fp);
        return -1;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(fs));
    const size_t got = fread(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);
    if (got != bytes.size())
        return -1;
    return orva_parseClipInfo(bytes.data(), bytes.size(), out);
}

const BD_ClipEntry *orva_clipEntryBefore(const BD_ClipInfo &info, int pid, int64_t target, int64_t from,
                                         int64_t to)
{
    for (const BD_ClipEpStream &s : info.ep_map) {
        if (s.pid != pid)
            continue;
        // The last in packet order: times may start again where a new
        // sequence of the clock begins, or not rise at all in a damaged map.
        const BD_ClipEntry *best = nullptr;
        for (const BD_ClipEntry &e : s.entries)
            if (e.spn >= from && e.spn < to && orva_ptsDiff(e.pts, target) <= 0)
                best = &e;
        return best;
    }
    return nullptr;
}
