// Writes clip information files (BDMV/CLIPINF/NNNNN.clpi) for test discs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct ClpiStc {
    uint16_t pcr_pid = 0x1001;
    uint32_t spn_start = 0;
    uint32_t start = 0, end = 0;  // 45 kHz
};

struct ClpiEntry {
    uint64_t pts;  // 90 kHz, 33 bits
    uint32_t spn;  // source packet from the clip's start
};

struct ClpiEpStream {
    uint16_t pid = 0x1011;
    std::vector<ClpiEntry> entries;  // rising
};

struct ClpiDesc {
    std::vector<ClpiStc> stc;                                 // one ATC sequence holding them
    std::vector<std::pair<uint16_t, uint8_t>> streams;        // PID, coding type
    std::vector<ClpiEpStream> ep_map;
};

// The file's bytes: header, sequence, program and entry point information,
// and an empty clip mark section. Each entry gets a coarse entry of its own.
std::vector<uint8_t> clpi_write(const ClpiDesc &d);
