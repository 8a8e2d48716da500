/*
 * Builds and edits transport stream clips in memory as 192-byte source packets: 4 bytes of arrival
 * time, then a 188-byte TS packet. Payloads get a PES header, are cut into packets and appended,
 * and null packets fill the output up to whole 6144-byte units. The output vector is the only
 * state between calls: continuity counters are found by looking back through it, so it must hold
 * whole source packets. A finished clip can then have its program map table rewritten in place,
 * without adding packets.
 */
#include "ts_writer.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr size_t SOURCE_PACKET = 192;
// 32 source packets, so padding by whole packets can reach a unit's end exactly.
constexpr size_t UNIT = 6144;
constexpr size_t TS_PAYLOAD = 184;  // 188-byte TS packet minus its 4-byte header
constexpr uint16_t NULL_PID = 0x1fff;

// Byte 4 is the sync byte after the arrival time; the PID is the low 5 bits of byte 5 and the
// whole of byte 6.
uint16_t packet_pid(const uint8_t *sp) { return static_cast<uint16_t>((sp[5] & 0x1f) << 8 | sp[6]); }

// Continuity counter for the next packet of pid: one past its last packet in out.
uint8_t next_continuity(const std::vector<uint8_t> &out, uint16_t pid)
{
    // Walks back from the last whole packet, so the first hit is the newest one of this PID. A
    // counter of 15 wraps to 0, and a PID not yet in out starts at 0.
    for (size_t off = out.size() / SOURCE_PACKET * SOURCE_PACKET; off >= SOURCE_PACKET;) {
        off -= SOURCE_PACKET;
        if (packet_pid(&out[off]) == pid)
            return static_cast<uint8_t>((out[off + 7] + 1) & 0x0f);
    }
    return 0;
}

}  // namespace

SourcePacket ts_packet(const TsPacketSpec &spec, const std::vector<uint8_t> &payload)
{
    if (spec.pid > 0x1fff || spec.scrambling > 3 || spec.adaptation_length > 255)
        throw std::invalid_argument("ts_packet: field out of range");
    SourcePacket sp;
    // Whatever is not overwritten below stays 0xff: the stuffing of an adaptation field, or the
    // tail after a payload shorter than its room.
    sp.fill(0xff);
    sp[0] = static_cast<uint8_t>(spec.arrival >> 24);
    sp[1] = static_cast<uint8_t>(spec.arrival >> 16);
    sp[2] = static_cast<uint8_t>(spec.arrival >> 8);
    sp[3] = static_cast<uint8_t>(spec.arrival);
    sp[4] = 0x47;
    sp[5] = static_cast<uint8_t>((spec.pusi ? 0x40 : 0) | spec.pid >> 8);
    sp[6] = static_cast<uint8_t>(spec.pid);
    // An adaptation-only packet without a given length fills the packet.
    int af_len = spec.adaptation_only && spec.adaptation_length < 0 ? 183 : spec.adaptation_length;
    int afc = spec.adaptation_only ? 2 : af_len >= 0 ? 3 : 1;
    // afc is 1 for payload only, 2 for an adaptation field only and 3 for both. The 183 used above
    // is the 188-byte packet less its 4-byte header and the length byte.
    sp[7] = static_cast<uint8_t>(spec.scrambling << 6 | afc << 4 | (spec.continuity & 0x0f));
    size_t start = 8;
    if (af_len >= 0) {
        sp[8] = static_cast<uint8_t>(af_len);
        // Length 0 has no flags byte: the field is then the length byte alone, which is how a
        // single byte of stuffing is made.
        if (af_len > 0)
            sp[9] = 0x00;  // no adaptation flags; the rest is stuffing (0xff)
        // Lengths past 183 are written as given (malformed packets for tests);
        // the field then runs off the packet and nothing else fits.
        start = std::min<size_t>(9 + af_len, SOURCE_PACKET);
    }
    if (!spec.adaptation_only) {
        // Payload that does not fit is dropped without an error, so callers must cut it to size
        // beforehand.
        size_t n = std::min(payload.size(), SOURCE_PACKET - start);
        std::copy_n(payload.begin(), n, sp.begin() + static_cast<long>(start));
    }
    return sp;
}

std::vector<uint8_t> pes_header(uint8_t stream_id, std::optional<uint64_t> pts,
                                size_t payload_size, int pes_packet_length,
                                std::optional<uint8_t> stream_id_extension)
{
    if (stream_id_extension && *stream_id_extension > 0x7f)
        throw std::invalid_argument("pes_header: stream_id_extension has 7 bits");
    const uint8_t header_data_length = static_cast<uint8_t>((pts ? 5 : 0) + (stream_id_extension ? 3 : 0));
    // A negative length asks for the real one; 0 or more is written as given, so tests can state a
    // length that does not match the payload.
    if (pes_packet_length < 0) {
        // The 3 stands for the two flag bytes and the header length byte. A 4-byte payload with a
        // PTS gives 3 + 5 + 4 = 12.
        size_t computed = 3 + header_data_length + payload_size;
        if (computed > 0xffff)
            throw std::invalid_argument("pes_header: payload too large for PES_packet_length");
        pes_packet_length = static_cast<int>(computed);
    } else if (pes_packet_length > 0xffff) {
        throw std::invalid_argument("pes_header: PES_packet_length past 16 bits");
    }
    std::vector<uint8_t> h = {0x00, 0x00, 0x01, stream_id,
                              static_cast<uint8_t>(pes_packet_length >> 8),
                              static_cast<uint8_t>(pes_packet_length),
                              0x80,                              // '10' marker, no other flags
                              // PTS_DTS_flags '10'; PES_extension_flag
                              static_cast<uint8_t>((pts ? 0x80 : 0x00) | (stream_id_extension ? 0x01 : 0x00)),
                              header_data_length};
    if (pts) {
        // '0010', PTS[32..30], marker; PTS[29..15] and marker; PTS[14..0] and marker.
        uint64_t v = *pts & 0x1ffffffffULL;
        // The 33 bits are spread over five bytes, with a marker bit set in the first, third and
        // fifth. PTS 90000 (0x15f90) becomes 21 00 05 bf 21.
        h.push_back(static_cast<uint8_t>(0x20 | (v >> 29 & 0x0e) | 1));
        h.push_back(static_cast<uint8_t>(v >> 22));
        h.push_back(static_cast<uint8_t>((v >> 14 & 0xfe) | 1));
        h.push_back(static_cast<uint8_t>(v >> 7));
        h.push_back(static_cast<uint8_t>((v << 1 & 0xfe) | 1));
    }
    if (stream_id_extension) {
        h.push_back(0x0f);  // no other extension fields, reserved '111', PES_extension_flag_2
        h.push_back(0x81);  // marker, PES_extension_field_length 1
        h.push_back(*stream_id_extension);  // stream_id_extension_flag 0
    }
    return h;
}

void ts_write_pes(std::vector<uint8_t> &out, uint16_t pid, uint8_t stream_id,
                  const std::vector<uint8_t> &payload, std::optional<uint64_t> pts, bool bounded,
                  std::optional<uint8_t> stream_id_extension)
{
    // The look back for the continuity counter steps in whole packets from the start of out, so a
    // stray byte would make it read the wrong fields.
    if (out.size() % SOURCE_PACKET != 0)
        throw std::invalid_argument("ts_write_pes: output is not whole source packets");
    // An unbounded packet gets length 0, which leaves its end to be found from the next packet
    // start on the same PID.
    std::vector<uint8_t> pes = pes_header(stream_id, pts, payload.size(), bounded ? -1 : 0, stream_id_extension);
    pes.insert(pes.end(), payload.begin(), payload.end());

    TsPacketSpec spec;
    spec.pid = pid;
    // Looked up once and then counted on in the loop, which avoids searching out again for each
    // packet.
    spec.continuity = next_continuity(out, pid);
    for (size_t off = 0; off < pes.size();) {
        // With 100 bytes left the adaptation length is 83: 1 length byte + 83 + 100 fill the 184.
        // With 183 left it is 0, and with 184 or more there is no field.
        size_t rest = pes.size() - off;
        spec.pusi = off == 0;
        // A short last piece gets an adaptation field of stuffing in front, so
        // the piece ends exactly at the end of the packet.
        spec.adaptation_length = rest < TS_PAYLOAD ? static_cast<int>(TS_PAYLOAD - 1 - rest) : -1;
        size_t n = std::min(rest, TS_PAYLOAD);
        SourcePacket sp = ts_packet(spec, std::vector<uint8_t>(pes.begin() + static_cast<long>(off),
                                                               pes.begin() + static_cast<long>(off + n)));
        out.insert(out.end(), sp.begin(), sp.end());
        off += n;
        spec.continuity = static_cast<uint8_t>((spec.continuity + 1) & 0x0f);
    }
}

void ts_pad_to_unit(std::vector<uint8_t> &out)
{
    if (out.size() % SOURCE_PACKET != 0)
        throw std::invalid_argument("ts_pad_to_unit: output is not whole source packets");
    TsPacketSpec spec;
    // One spec serves each null packet, with an unchanged continuity counter; the counter has no
    // meaning on this PID.
    spec.pid = NULL_PID;
    // Output already at a unit's end, empty output included, gets nothing; a single packet gets 31
    // more.
    while (out.size() % UNIT != 0) {
        SourcePacket sp = ts_packet(spec, {});
        out.insert(out.end(), sp.begin(), sp.end());
    }
}

std::vector<uint8_t> ts_rising_clip(uint32_t units, uint16_t pid, uint64_t first_pts, uint64_t step)
{
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(units) * UNIT);
    for (uint32_t i = 0; i < units; i++) {
        // A small payload that names its unit, so that readers can tell units apart.
        std::vector<uint8_t> payload = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                        static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        // Header and payload come to 14 + 4 = 18 bytes, so each unit is one packet of pid followed
        // by 31 null packets. With first_pts 90000 and step 3000, unit 2 carries 96000.
        ts_write_pes(out, pid, 0xe0, payload, first_pts + i * step);
        ts_pad_to_unit(out);
    }
    return out;
}

namespace {

// CRC-32 of MPEG-2 sections: polynomial 0x04c11db7, first bit highest, no
// final inversion.
uint32_t section_crc(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xffffffff;
    for (size_t k = 0; k < n; k++) {
        // Each byte enters at the top of the register, matching the highest-bit-first order.
        crc ^= uint32_t(p[k]) << 24;
        for (int b = 0; b < 8; b++)
            crc = crc & 0x80000000 ? crc << 1 ^ 0x04c11db7 : crc << 1;
    }
    return crc;
}

// The PMT PID of the program the clip's first PAT names; -1 without one.
int pmt_pid(const std::vector<uint8_t> &clip)
{
    for (size_t at = 0; at + SOURCE_PACKET <= clip.size(); at += SOURCE_PACKET) {
        const uint8_t *ts = &clip[at + 4];
        // Takes only packets of PID 0 that start a section and have no adaptation field, so that
        // ts[4] is the pointer field.
        if (packet_pid(&clip[at]) != 0 || !(ts[1] & 0x40) || (ts[3] & 0x30) != 0x10)
            continue;
        const uint8_t *s = ts + 5 + ts[4];
        // Program entries lie between the 8-byte section head and the 4-byte CRC. One program
        // gives section length 13, so the bound is 16 - 4 = 12 and only e = 8 is read. Program
        // number 0 names the network PID, not a program map, and is passed over.
        for (size_t e = 8; e + 4 <= size_t(3 + ((s[1] & 0x0f) << 8 | s[2])) - 4; e += 4)
            if ((s[e] << 8 | s[e + 1]) != 0)
                return (s[e + 2] & 0x1f) << 8 | s[e + 3];
    }
    return -1;
}

}  // namespace

void ts_announce_hdmv(std::vector<uint8_t> &clip, const std::vector<TsStream> &streams)
{
    const int pid = pmt_pid(clip);
    if (pid < 0)
        throw std::invalid_argument("ts_announce_hdmv: the clip has no program association table");
    // Each program map packet in the clip is rewritten from its own content, so repeated tables
    // stay in step.
    for (size_t at = 0; at + SOURCE_PACKET <= clip.size(); at += SOURCE_PACKET) {
        uint8_t *ts = &clip[at + 4];
        if (packet_pid(&clip[at]) != pid || !(ts[1] & 0x40) || (ts[3] & 0x30) != 0x10)
            continue;
        uint8_t *s = ts + 5 + ts[4];
        // The new section has to end within this packet; with a pointer field of 0 there are 183
        // bytes.
        const size_t room = size_t(ts + 188 - s);
        const size_t len = 3 + size_t((s[1] & 0x0f) << 8 | s[2]);
        // 16 bytes are the 12 fixed ones plus the CRC, the least a map without descriptors or
        // streams can have.
        if (s[0] != 0x02 || len > room || len < 16)
            throw std::invalid_argument("ts_announce_hdmv: a program map table that is not one whole section");
        const size_t info_len = size_t((s[10] & 0x0f) << 8 | s[11]);
        std::vector<uint8_t> info(s + 12, s + 12 + info_len);
        // Leaves out the old CRC, which no longer holds once the section changes.
        std::vector<uint8_t> entries(s + 12 + info_len, s + len - 4);
        bool registered = false;
        // Each descriptor is a tag, a length and that many bytes. A registration descriptor (tag
        // 0x05) starting with HDMV means none is added, so a second call does not double it.
        for (size_t d = 0; d + 2 <= info.size(); d += 2 + info[d + 1])
            registered |= info[d] == 0x05 && info[d + 1] >= 4 && std::equal(info.begin() + long(d) + 2,
                                                                           info.begin() + long(d) + 6, "HDMV");
        if (!registered)
            info.insert(info.end(), {0x05, 4, 'H', 'D', 'M', 'V'});
        for (const TsStream &st : streams) {
            bool listed = false;
            // An entry is 5 bytes plus its own descriptors. A PID already listed keeps its entry
            // as it is, even when st gives another type.
            for (size_t e = 0; e + 5 <= entries.size(); e += 5 + ((entries[e + 3] & 0x0f) << 8 | entries[e + 4]))
                listed |= ((entries[e + 1] & 0x1f) << 8 | entries[e + 2]) == st.pid;
            if (!listed)
                entries.insert(entries.end(), {st.type, uint8_t(0xe0 | st.pid >> 8), uint8_t(st.pid), 0xf0, 0});
        }
        std::vector<uint8_t> section(s, s + 12);
        section[10] = uint8_t(0xf0 | info.size() >> 8);
        section[11] = uint8_t(info.size());
        section.insert(section.end(), info.begin(), info.end());
        section.insert(section.end(), entries.begin(), entries.end());
        // The length counts what follows its own field, so it leaves out the first 3 bytes and
        // adds the 4 of the CRC still to come. With 6 bytes of info and one plain stream: 23 - 3 +
        // 4 = 24.
        const size_t section_length = section.size() - 3 + 4;
        section[1] = uint8_t((section[1] & 0xf0) | section_length >> 8);
        section[2] = uint8_t(section_length);
        // Both length fields must be final before this, since the CRC covers them.
        const uint32_t crc = section_crc(section.data(), section.size());
        for (int k = 3; k >= 0; k--)
            section.push_back(uint8_t(crc >> (8 * k)));
        // Tested before the copy, so a section that is too long does not spill into the next
        // packet.
        if (section.size() > room)
            throw std::invalid_argument("ts_announce_hdmv: the program map table does not fit its packet");
        std::copy(section.begin(), section.end(), s);
        // Bytes after the section must be 0xff, or a reader would take them for the start of
        // another table.
        std::fill(s + section.size(), ts + 188, 0xff);
    }
}
