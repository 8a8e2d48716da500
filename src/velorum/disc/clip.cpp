// A bare clip as a disc of one title: the clip's own program map table gives
// the streams, its first and last time stamps the play item's window.
#include "disc_layer.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// The program map table and the first time stamps lie in the clip's first
// units; the last time stamp in its last ones.
constexpr long long HEAD_UNITS = 256;
constexpr long long TAIL_UNITS = 64;
constexpr int TS_SIZE = 188;

struct ClipStream {
    uint16_t pid;
    uint8_t coding;
    char lang[3];
    uint8_t attr;  // format and rate codes (video), presentation and rate (audio); 0 unknown
};

enum class Kind { video, audio, pg, other };

Kind kind_of(uint8_t coding)
{
    switch (coding) {
    case 0x01: case 0x02: case 0x1b: case 0x20: case 0x24: case 0xea: return Kind::video;
    case 0x03: case 0x04: case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0xa1:
    case 0xa2: return Kind::audio;
    case 0x90: return Kind::pg;
    default: return Kind::other;
    }
}

// The coding type of a program map entry: a disc's own types as they are;
// a muxer's private-data entries by their descriptors (AC-3, E-AC-3, DTS).
// A disc's registration descriptor ("HDMV", a stuffing byte, the coding
// type, then the attribute byte) gives the stream's attributes.
uint8_t entry_coding(uint8_t type, const uint8_t *desc, size_t n, char *lang, uint8_t *attr)
{
    uint8_t coding = type;
    for (size_t at = 0; at + 2 <= n && at + 2 + desc[at + 1] <= n; at += 2 + desc[at + 1]) {
        const uint8_t tag = desc[at], len = desc[at + 1];
        const uint8_t *body = desc + at + 2;
        if (tag == 0x0a && len >= 3)
            memcpy(lang, body, 3);
        if (tag == 0x05 && len >= 7 && !memcmp(body, "HDMV", 4) && body[5] == type)
            *attr = body[6];
        if (type != 0x06)
            continue;
        if (tag == 0x6a)
            coding = 0x81;
        else if (tag == 0x7a)
            coding = 0x84;
        else if (tag == 0x05 && len >= 4 && !memcmp(body, "AC-3", 4))
            coding = 0x81;
        else if (tag == 0x05 && len >= 4 && (!memcmp(body, "DTS1", 4) || !memcmp(body, "DTS2", 4)))
            coding = 0x82;
    }
    return coding;
}

// The payload of a transport packet and its length; null when it has none.
const uint8_t *payload(const uint8_t *ts, size_t *n)
{
    if (ts[0] != 0x47 || !(ts[3] & 0x10))
        return nullptr;
    size_t at = 4;
    if (ts[3] & 0x20)
        at += 1 + size_t(ts[4]);
    if (at >= TS_SIZE)
        return nullptr;
    *n = TS_SIZE - at;
    return ts + at;
}

uint16_t pid_of(const uint8_t *ts)
{
    return uint16_t((ts[1] & 0x1f) << 8 | ts[2]);
}

// A section that starts in this packet (payload unit start), cut to what
// the packet holds; null otherwise. Only the packet's own bytes are read.
const uint8_t *section(const uint8_t *ts, uint8_t table_id, size_t *len)
{
    size_t n = 0;
    const uint8_t *p = payload(ts, &n);
    if (!p || !(ts[1] & 0x40) || n < 1 || size_t(p[0]) + 1 + 3 > n)
        return nullptr;
    n -= 1 + p[0];
    p += 1 + p[0];
    if (p[0] != table_id)
        return nullptr;
    const size_t section_length = size_t(p[1] & 0x0f) << 8 | p[2];
    // The CRC ends the section; the entries end before it.
    if (section_length < 9 || 3 + section_length > n)
        return nullptr;
    *len = 3 + section_length - 4;
    return p;
}

std::vector<ClipStream> pmt_streams(const uint8_t *s, size_t len)
{
    std::vector<ClipStream> streams;
    if (len < 12)
        return streams;
    size_t at = 12 + (size_t(s[10] & 0x0f) << 8 | s[11]);
    while (at + 5 <= len) {
        const size_t info = size_t(s[at + 3] & 0x0f) << 8 | s[at + 4];
        if (at + 5 + info > len)
            break;
        ClipStream st{uint16_t((s[at + 1] & 0x1f) << 8 | s[at + 2]), 0, {'u', 'n', 'd'}, 0};
        st.coding = entry_coding(s[at], s + at + 5, info, st.lang, &st.attr);
        if (kind_of(st.coding) != Kind::other)
            streams.push_back(st);
        at += 5 + info;
    }
    return streams;
}

// The PTS of a PES packet that begins in this transport packet.
std::optional<uint64_t> pes_pts(const uint8_t *ts)
{
    size_t n = 0;
    const uint8_t *p = payload(ts, &n);
    if (!p || !(ts[1] & 0x40) || n < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1 || !(p[7] & 0x80))
        return std::nullopt;
    const uint8_t *t = p + 9;
    return uint64_t(t[0] & 0x0e) << 29 | uint64_t(t[1]) << 22 | uint64_t(t[2] & 0xfe) << 14 | uint64_t(t[3]) << 7 |
           uint64_t(t[4]) >> 1;
}

// The frame-rate code of video whose pictures are period ticks (90 kHz)
// apart; 0 for a period no code has.
uint8_t rate_code(uint64_t period)
{
    struct Rate {
        uint64_t lo, hi;
        uint8_t code;
    };
    // 23.976, 24, 25, 29.97, 50 and 59.94 Hz; a tick of slack for rounding.
    static const Rate rates[] = {{3753, 3755, 1}, {3750, 3750, 2}, {3600, 3600, 3}, {3003, 3003, 4},
                                 {1800, 1800, 6}, {1501, 1502, 7}};
    for (const Rate &r : rates)
        if (period >= r.lo && period <= r.hi)
            return r.code;
    return 0;
}

// The smallest step between distinct time stamps: a picture's period, since
// pictures come in coding order but each has its own time.
uint64_t smallest_step(std::vector<uint64_t> pts)
{
    std::sort(pts.begin(), pts.end());
    uint64_t step = 0;
    for (size_t k = 1; k < pts.size(); k++)
        if (pts[k] > pts[k - 1] && (step == 0 || pts[k] - pts[k - 1] < step))
            step = pts[k] - pts[k - 1];
    return step;
}

// ---- the playlist's bytes, in the published layout ---------------------------
struct Writer {
    std::vector<unsigned char> b;
    void u8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); }
    void u16(unsigned v) { u8(v >> 8); u8(v); }
    void u32(uint32_t v) { u16(v >> 16); u16(v & 0xffff); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void text(const char *s, size_t n) { b.insert(b.end(), s, s + n); }
    // A length field of width bytes at at, counting what follows it.
    void patch(size_t at, int width)
    {
        size_t len = b.size() - at - size_t(width);
        for (int k = width - 1; k >= 0; k--, len >>= 8)
            b[at + size_t(k)] = static_cast<unsigned char>(len);
    }
    void put32_at(size_t at, uint32_t v)
    {
        for (int k = 3; k >= 0; k--, v >>= 8)
            b[at + size_t(k)] = static_cast<unsigned char>(v);
    }
};

void put_stream(Writer &w, const ClipStream &s, Kind kind)
{
    w.u8(9);  // stream entry: a stream of the play item's own clip
    w.u8(1);
    w.u16(s.pid);
    w.zeros(6);
    w.u8(5);  // attributes; codes left 0 are taken from the probe
    w.u8(s.coding);
    if (kind == Kind::video) {
        w.u8(s.attr);
        w.zeros(3);
    } else if (kind == Kind::audio) {
        w.u8(s.attr);
        w.text(s.lang, 3);
    } else {
        w.text(s.lang, 3);
        w.u8(0);
    }
}

std::vector<unsigned char> write_playlist(const std::vector<ClipStream> &streams, uint32_t in, uint32_t out)
{
    Writer w;
    w.text("MPLS0200", 8);
    w.zeros(12);  // section addresses, filled in below; no extension data
    w.zeros(20);
    const size_t appinf = w.b.size();
    w.zeros(4 + 14);  // application information: its length and 14 bytes
    w.patch(appinf, 4);

    w.put32_at(8, uint32_t(w.b.size()));
    const size_t list = w.b.size();
    w.u32(0);
    w.u16(0);
    w.u16(1);  // one play item
    w.u16(0);  // no sub-paths
    const size_t item = w.b.size();
    w.u16(0);
    w.text("00000M2TS", 9);
    w.u8(0);
    w.u8(1);  // connection condition 1
    w.u8(0);
    w.u32(in);
    w.u32(out);
    w.zeros(8 + 4);  // user-operation masks, random access flag, still mode and time
    const size_t table = w.b.size();
    w.u16(0);
    w.u16(0);
    for (Kind k : {Kind::video, Kind::audio, Kind::pg})
        w.u8(unsigned(std::count_if(streams.begin(), streams.end(), [k](const ClipStream &s) { return kind_of(s.coding) == k; })));
    w.zeros(4 + 5);  // interactive graphics, secondary and picture-in-picture streams
    for (Kind k : {Kind::video, Kind::audio, Kind::pg})
        for (const ClipStream &s : streams)
            if (kind_of(s.coding) == k)
                put_stream(w, s, k);
    w.patch(table, 2);
    w.patch(item, 2);
    w.patch(list, 4);

    w.put32_at(12, uint32_t(w.b.size()));
    const size_t marks = w.b.size();
    w.u32(0);
    w.u16(0);  // no marks
    w.patch(marks, 4);
    return w.b;
}

// Reads the source packets of units [first, first + count) and hands each
// transport packet to take.
template <typename Take>
void each_packet(BD_DiscFile *file, long long first, long long count, Take take)
{
    std::vector<unsigned char> buf(size_t(count) * BD_DISC_UNIT);
    const long long got = orva_discFileRead(file, buf.data(), buf.size(), first * BD_DISC_UNIT);
    for (long long at = 0; at + BD_DISC_PACKET <= got; at += BD_DISC_PACKET)
        take(&buf[size_t(at) + 4]);
}

}  // namespace

bool orva_looksLikeClip(const unsigned char *start, size_t n)
{
    if (n < 3 * BD_DISC_PACKET)
        return false;
    for (int k = 0; k < 3; k++)
        if (start[k * BD_DISC_PACKET + 4] != 0x47)
            return false;
    return true;
}

std::vector<unsigned char> orva_clipPlaylist(BD_DiscFile *file)
{
    int pmt_pid = -1;
    std::vector<ClipStream> streams;
    bool have_pmt = false;
    std::vector<std::optional<uint64_t>> first(8192);
    std::vector<std::vector<uint64_t>> stamps(8192);
    each_packet(file, 0, HEAD_UNITS, [&](const uint8_t *ts) {
        size_t len = 0;
        const uint16_t pid = pid_of(ts);
        if (pid == 0 && pmt_pid < 0)
            if (const uint8_t *s = section(ts, 0x00, &len))
                for (size_t at = 8; at + 4 <= len; at += 4)
                    if ((s[at] << 8 | s[at + 1]) != 0) {
                        pmt_pid = (s[at + 2] & 0x1f) << 8 | s[at + 3];
                        break;
                    }
        if (pmt_pid >= 0 && pid == pmt_pid && !have_pmt)
            if (const uint8_t *s = section(ts, 0x02, &len)) {
                streams = pmt_streams(s, len);
                have_pmt = true;
            }
        if (std::optional<uint64_t> pts = pes_pts(ts)) {
            if (!first[pid])
                first[pid] = pts;
            stamps[pid].push_back(*pts);
        }
    });
    // The time line is the first video stream's, or the first stream's.
    ClipStream *lead = nullptr;
    for (ClipStream &s : streams)
        if (!lead || (kind_of(s.coding) == Kind::video && kind_of(lead->coding) != Kind::video))
            lead = &s;
    for (ClipStream &s : streams)
        if (kind_of(s.coding) == Kind::video && (s.attr & 0x0f) == 0)
            s.attr = uint8_t((s.attr & 0xf0) | rate_code(smallest_step(stamps[s.pid])));
    if (!lead || !first[lead->pid])
        return {};
    const uint16_t pid = lead->pid;
    const long long units = file->size / BD_DISC_UNIT;
    uint64_t last = *first[pid];
    each_packet(file, std::max(0LL, units - TAIL_UNITS), std::min(units, TAIL_UNITS), [&](const uint8_t *ts) {
        if (pid_of(ts) == pid)
            if (std::optional<uint64_t> pts = pes_pts(ts); pts && ((*pts - *first[pid]) & 0x1ffffffffULL) < (1ULL << 32))
                last = std::max(last, *pts);
    });
    // Playlist times are 45 kHz; the window closes a frame (at 24 Hz) after
    // the last time stamp, so the last picture is inside it.
    const uint32_t in = uint32_t(*first[pid] >> 1);
    return write_playlist(streams, in, uint32_t((last + 3754) >> 1));
}
