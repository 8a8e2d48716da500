// Fuzz target: the source packet demultiplexer, fed as the walker feeds it.
//
// Input: 8 bytes of four 16-bit PIDs (big-endian, taken as they are, so
// values past 8191 stand for "none"), two 16-bit submission indexes before
// which m2tsReset is called (as after a seek), a byte whose bit 0 repeats the
// packets up to 8192 submissions (so that payloads can reach the 1 MiB
// buffer's end from a small input), then 192-byte source packets
// (a cut last packet is left out). After each complete payload all its bytes
// are read; a packet answered with -5 is submitted again, as the walker does.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "m2ts.h"

namespace {

constexpr size_t HEADER = 13;
constexpr size_t REPEATED_SUBMISSIONS = 8192;

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "demux invariant broken: %s\n", what);
        abort();
    }
}

unsigned be16(const unsigned char *b) { return unsigned(b[0]) << 8 | b[1]; }

// Reads every byte of the payload just reported for pid.
void touch_payload(int pid, int result, int32_t length)
{
    int32_t len = -1;
    const unsigned char *bytes = get_m2tsStreamData(pid, &len);
    require(len >= 0 && len <= M2TS_BUFFER_SIZE, "payload length inside the buffer");
    require(len == 0 || bytes, "bytes for a non-empty payload");
    if (result == M2TS_COMPLETE)
        require(len == length, "a complete payload has its announced length");
    volatile unsigned sum = 0;
    for (int32_t k = 0; k < len; k++)
        sum = sum + bytes[k];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < HEADER)
        return 0;
    // A fresh demultiplexer per input: buffers of earlier inputs are released.
    require(m2tsInitialize() == 0, "demultiplexer set up");
    const int proc_pid[4] = {int(be16(data)), int(be16(data + 2)), int(be16(data + 4)), int(be16(data + 6))};
    const unsigned reset_at[2] = {be16(data + 8), be16(data + 10)};
    const size_t packets = (size - HEADER) / M2TS_PACKET_SIZE;
    const size_t submissions = data[12] & 1 ? std::max(packets, REPEATED_SUBMISSIONS) : packets;
    for (size_t k = 0; packets && k < submissions; k++) {
        if (k == reset_at[0] || k == reset_at[1])
            m2tsReset();
        const unsigned char *sp = data + HEADER + k % packets * M2TS_PACKET_SIZE;
        int pid = -1;
        int32_t length = 0;
        int result = m2tsSet192Data(sp, &pid, &length, proc_pid);
        require(result <= 0 && result >= M2TS_NOMEM, "result is one of the documented codes");
        if (result == M2TS_COMPLETE || result == M2TS_ENDED) {
            require(pid == proc_pid[0] || pid == proc_pid[1] || pid == proc_pid[2] || pid == proc_pid[3],
                    "payload of a selected PID");
            touch_payload(pid, result, length);
        }
        if (result == M2TS_ENDED) {
            result = m2tsSet192Data(sp, &pid, &length, proc_pid);
            require(result != M2TS_ENDED, "a packet submitted again after -5 is taken");
            if (result == M2TS_COMPLETE)
                touch_payload(pid, result, length);
        }
    }
    return 0;
}
