// Clip information files (BDMV/CLIPINF/NNNNN.clpi): a clip's time sequences,
// its streams and its entry point map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One continuous run of the clip's system time clock, from source packet
// spn_start on; its presentation times are 45 kHz counts.
struct BD_ClipStc {
    uint16_t pcr_pid = 0;
    uint32_t spn_start = 0;
    uint32_t start = 0, end = 0;
};

struct BD_ClipStream {
    uint16_t pid = 0;
    uint8_t coding = 0;
};

// An entry point: a source packet (from the clip's start) where decoding of
// a stream can begin, and the 33-bit time stamp (90 kHz) of what starts
// there. A stream's entries rise in packet order.
struct BD_ClipEntry {
    int64_t pts = 0;
    uint32_t spn = 0;
};

struct BD_ClipEpStream {
    uint16_t pid = 0;
    std::vector<BD_ClipEntry> entries;
};

struct BD_ClipInfo {
    std::vector<BD_ClipStc> stc;  // of every ATC sequence, in order
    std::vector<BD_ClipStream> streams;
    std::vector<BD_ClipEpStream> ep_map;
};

// Reads a clip information file held in memory. 0 with *out filled, -1 when
// it is no clip information file or any count, length or address reaches
// past its end (out is then left empty).
int orva_parseClipInfo(const unsigned char *data, size_t size, BD_ClipInfo *out);
// Reads disc_root/BDMV/CLIPINF/<clip>.clpi (clip: five digits). -1 when it
// is missing, too large, unreadable or damaged.
int orva_readClipInfo(const char *disc_root, const char *clip, BD_ClipInfo *out);
// The entry of pid's map where decoding for target (90 kHz, on the 33-bit
// circle) starts: the last one in packet order at or before it, among the
// entries of source packets from to before to (one sequence of the clip's
// clock). Null when there is none.
const BD_ClipEntry *orva_clipEntryBefore(const BD_ClipInfo &info, int pid, int64_t target, int64_t from = 0,
                                         int64_t to = INT64_MAX);
