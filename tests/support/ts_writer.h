// Writes 192-byte source packets and whole aligned units, for tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

using SourcePacket = std::array<uint8_t, 192>;

struct TsPacketSpec {
    uint16_t pid = 0x1011;
    bool pusi = false;              // payload_unit_start_indicator
    int adaptation_length = -1;     // -1: no adaptation field; else its length (0..183)
    bool adaptation_only = false;   // adaptation_field_control 2 (no payload)
    uint8_t scrambling = 0;         // transport_scrambling_control (2 bits)
    uint8_t continuity = 0;
    uint32_t arrival = 0;           // 4-byte source packet header
};

// One source packet; payload bytes that do not fill the packet are padded
// with 0xff (payload is cut to what fits).
SourcePacket ts_packet(const TsPacketSpec &spec, const std::vector<uint8_t> &payload);

// A PES header: 00 00 01, stream_id, PES_packet_length, flags, header length,
// a PTS when given (33-bit, 90 kHz) and a stream_id_extension when given (in
// a PES extension 2, as discs mark the two kinds of frame on a TrueHD PID
// with stream_id 0xfd). pes_packet_length < 0 computes it from payload_size;
// 0 stays 0 (unbounded).
std::vector<uint8_t> pes_header(uint8_t stream_id, std::optional<uint64_t> pts,
                                size_t payload_size, int pes_packet_length = -1,
                                std::optional<uint8_t> stream_id_extension = std::nullopt);

// Appends the source packets that carry one whole PES packet (header and
// payload) on pid. The last packet is filled with an adaptation field
// (stuffing) so no padding bytes enter the payload.
void ts_write_pes(std::vector<uint8_t> &out, uint16_t pid, uint8_t stream_id,
                  const std::vector<uint8_t> &payload, std::optional<uint64_t> pts,
                  bool bounded = true, std::optional<uint8_t> stream_id_extension = std::nullopt);

// Appends null packets (PID 0x1fff) until out is a whole number of units.
void ts_pad_to_unit(std::vector<uint8_t> &out);

// A clip of `units` whole units in which every unit begins with a PES header
// on pid whose PTS is first_pts + index * step; the rest of each unit is null
// packets.
std::vector<uint8_t> ts_rising_clip(uint32_t units, uint16_t pid, uint64_t first_pts, uint64_t step);

// Rewrites every program map table of clip (source packets, one-packet
// sections as muxers write them) so that its program carries the HDMV
// registration descriptor (tag 0x05, "HDMV"), by which other readers take
// the disc's stream types (0x90 presentation graphics, ...), and announces
// each (stream type, PID) of streams not yet in it. Throws when a table
// would not fit its packet.
struct TsStream {
    uint8_t type;
    uint16_t pid;
};
void ts_announce_hdmv(std::vector<uint8_t> &clip, const std::vector<TsStream> &streams);
