// Source packet demultiplexer: reassembles the PES payloads of up to four
// selected PIDs from 192-byte source packets, one buffer per PID.
//
// All state below is owned by the walker thread of the decode pipeline;
// m2tsInitialize runs on the main thread before that thread exists.
#include "m2ts.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr int PID_COUNT = 8192;     // 13-bit PIDs, tables indexed directly
constexpr int SYNC_BYTE = 0x47;
constexpr int TS_HEADER_END = 8;    // payload start without adaptation field
constexpr int PES_FIXED_HEADER = 9; // start code .. PES_header_data_length

// Expected payload length of the PES packet being collected: >= 0 announced,
// M2TS_BUFFER_SIZE not announced, < 0 unbounded (ends at the next PES start).
int32_t peslength[PID_COUNT];
// Payload bytes collected so far; never above M2TS_BUFFER_SIZE.
uint32_t pos[PID_COUNT];
// PTS (33 bits, 90 kHz) of the PES packet being collected; -1 without one.
int64_t pespts[PID_COUNT];
// 1 once the PID's buffer is allocated; its m2tsStream entry is valid only then.
uint8_t dataf[PID_COUNT];
unsigned char **m2tsStream;

// The PES packet in collection on pid cannot be used: forget it. The PID is
// left idle, as after m2tsReset, so continuation packets give -3 until its next
// PES start, which collects normally.
int drop(int p, int *pid, int result)
{
    peslength[p] = 0;
    pos[p] = 0;
    *pid = p;
    return result;
}

// The PTS of a PES header whose optional fields lie inside the packet; -1
// when the header carries none.
int64_t header_pts(const unsigned char *pes)
{
    if (!(pes[7] & 0x80) || pes[8] < 5)
        return -1;
    const unsigned char *t = pes + PES_FIXED_HEADER;
    return int64_t(t[0] & 0x0e) << 29 | int64_t(t[1]) << 22 | int64_t(t[2] & 0xfe) << 14 | int64_t(t[3]) << 7 |
           t[4] >> 1;
}

}  // namespace

int m2tsInitialize()
{
    if (m2tsStream) {
        for (int p = 0; p < PID_COUNT; p++)
            if (dataf[p])
                delete[] m2tsStream[p];
        delete[] m2tsStream;
    }
    memset(dataf, 0, sizeof dataf);
    memset(peslength, 0, sizeof peslength);
    // Counts belong to the buffers just released; a fresh buffer starts empty.
    memset(pos, 0, sizeof pos);
    std::fill(pespts, pespts + PID_COUNT, -1);
    m2tsStream = new (std::nothrow) unsigned char *[PID_COUNT];
    // Without a table every PID reports M2TS_NOMEM when it would collect.
    return m2tsStream ? 0 : -1;
}

int m2tsReset()
{
    memset(peslength, 0, sizeof peslength);
    memset(pos, 0, sizeof pos);
    std::fill(pespts, pespts + PID_COUNT, -1);
    return 0;
}

namespace {

// The result once n payload bytes of a packet were stored for p, collecting
// towards expected.
inline int stored(int p, int32_t expected, bool fpflag, uint32_t n)
{
    const int64_t have = pos[p];
    // A continuation packet that adds nothing cannot complete a payload: it
    // would hand out an empty one, or the last completed one a second time.
    if (have == expected && (fpflag || n > 0))
        return M2TS_COMPLETE;
    if (fpflag)
        return M2TS_STARTED;
    if (expected >= 0 && have > expected)
        return M2TS_BAD;
    return M2TS_MORE;
}

// Every packet of a selected PID but the plain continuations. Kept out of
// line so that the common case does not pay for its registers.
__attribute__((noinline)) int collect(const unsigned char *data, int p, int *pid, int32_t *length)
{
    const bool fpflag = data[5] & 0x40;  // payload_unit_start_indicator
    if (fpflag) {
        if (peslength[p] < 0) {
            // The unbounded PES packet ends here; the caller fetches it and
            // submits this packet again, which then passes with length 0.
            peslength[p] = 0;
            *pid = p;
            return M2TS_ENDED;
        }
        pos[p] = 0;
    }

    // Scrambling control and adaptation field control together: a non-zero
    // scrambling field makes the packet payload-only from byte 8.
    const int af_ctrl = data[7] >> 4;
    if (af_ctrl == 2) {
        // A PES start without payload: the collected bytes are gone, and the
        // old announced length must not be completed by later packets.
        if (fpflag)
            peslength[p] = 0;
        return M2TS_MORE;
    }
    int start = TS_HEADER_END;
    if (af_ctrl == 3) {
        start = TS_HEADER_END + 1 + data[8];
        // adaptation_field_length 184..255 ends past the packet.
        if (start > M2TS_PACKET_SIZE)
            return drop(p, pid, M2TS_MALFORMED);
    }

    int32_t expected = peslength[p];
    if (fpflag) {
        const unsigned char *pes = data + start;
        const int avail = M2TS_PACKET_SIZE - start;
        // A PES start must at least show whether its start code is there.
        if (avail < 3)
            return drop(p, pid, M2TS_MALFORMED);
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) {
            expected = M2TS_BUFFER_SIZE;
            pespts[p] = -1;
        } else {
            // With a start code, the fixed header and its optional fields
            // must lie inside this packet.
            if (avail < PES_FIXED_HEADER || PES_FIXED_HEADER + pes[8] > avail)
                return drop(p, pid, M2TS_MALFORMED);
            expected = (pes[4] << 8 | pes[5]) - pes[8] - 3;
            pespts[p] = header_pts(pes);
            start += PES_FIXED_HEADER + pes[8];
        }
    }

    if (!dataf[p]) {
        if (!fpflag)
            expected = M2TS_BUFFER_SIZE;  // collection begins without a header
        unsigned char *buf = m2tsStream ? new (std::nothrow) unsigned char[M2TS_BUFFER_SIZE] : nullptr;
        if (!buf)
            return drop(p, pid, M2TS_NOMEM);
        m2tsStream[p] = buf;
        dataf[p] = 1;
    }

    const uint32_t n = M2TS_PACKET_SIZE - start;
    // pos never exceeds the buffer, so this sum cannot wrap.
    if (pos[p] + n > static_cast<uint32_t>(M2TS_BUFFER_SIZE))
        return drop(p, pid, M2TS_OVERFLOW);
    memcpy(m2tsStream[p] + pos[p], data + start, n);
    pos[p] += n;
    peslength[p] = expected;
    *pid = p;
    *length = expected;
    return stored(p, expected, fpflag, n);
}

}  // namespace

// Outputs: 0, -1 (with payload), -2 and -3 (continuation) write pid and
// length; -5, -6, -7 and -8 write pid only; -1 for an adaptation field
// without payload, -3 for a bad sync byte and -4 write nothing.
int m2tsSet192Data(const unsigned char *data, int *pid, int32_t *length, const int *proc_pid)
{
    if (data[4] != SYNC_BYTE)
        return M2TS_BAD;
    // A PID is 13 bits, so a filter entry outside 0..8191 (0xffff for none)
    // can never be equal to it.
    const int p = (data[5] & 0x1f) << 8 | data[6];
    if (p != proc_pid[0] && p != proc_pid[1] && p != proc_pid[2] && p != proc_pid[3])
        return M2TS_SKIPPED;

    // Nearly every packet of a stream continues its PES packet with a whole
    // payload and no adaptation field, into a buffer that holds it: that case
    // is served here, with the fixed-length copy the compiler inlines, and
    // leaves everything as collect would.
    constexpr uint32_t body = M2TS_PACKET_SIZE - TS_HEADER_END;
    if (!(data[5] & 0x40) && data[7] >> 4 == 1 && dataf[p] && pos[p] + body <= uint32_t(M2TS_BUFFER_SIZE)) {
        memcpy(m2tsStream[p] + pos[p], data + TS_HEADER_END, body);
        pos[p] += body;
        const int32_t expected = peslength[p];
        *pid = p;
        *length = expected;
        return stored(p, expected, false, body);
    }
    return collect(data, p, pid, length);
}

// For a PID without a buffer (never collected, or outside 0..8191) there are
// no bytes: null and a count of 0.
unsigned char *get_m2tsStreamData(int pid, int32_t *len)
{
    if (pid < 0 || pid >= PID_COUNT || !dataf[pid]) {
        *len = 0;
        return nullptr;
    }
    *len = static_cast<int32_t>(pos[pid]);
    return m2tsStream[pid];
}

int32_t m2tsEndStream(int pid)
{
    if (pid < 0 || pid >= PID_COUNT || !dataf[pid] || peslength[pid] >= 0 || pos[pid] == 0)
        return 0;
    // Handed out now, so the next packet must not end it a second time.
    peslength[pid] = 0;
    return static_cast<int32_t>(pos[pid]);
}

int64_t m2tsStreamPts(int pid)
{
    return pid >= 0 && pid < PID_COUNT ? pespts[pid] : -1;
}
