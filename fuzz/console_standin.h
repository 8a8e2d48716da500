// Recording stand-in for the operations the console calls: nothing plays;
// each call is checked against what the console may do and counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velorum.h"

struct StandinCall {
    char op;  // 'p' pause, 'b' playback, 's'/'S' failed/successful seek, 'x' stop,
              // 'v'/'a'/'t' track change, 'i'/'I' failed/successful seek in a play item
    int64_t arg;
    int item = 0;  // of 'i' and 'I'
};

struct Standin {
    std::vector<StandinCall> calls;  // of the current command
    unsigned seeks = 0;              // over the whole input: draws the outcome
    uint8_t seek_outcomes = 0;       // bit (seeks % 8) set: that seek succeeds
    uint8_t playable = 0;            // which of the candidate tracks have a decoder
    // The last orva_trackPlayable question and its answer.
    char asked_request = 0;
    int asked_track = -1;
    bool answered = false;
    std::string context;  // the line and answer being checked, for a failure's report
    // What orva_statusNow reports: the picture on screen at this title time
    // (45 kHz) of play item 0, whose in time is 0.
    uint64_t shown_title_time = 0;
};
extern Standin standin;

// Tracks with an opened decoder when their bit of playable is set.
constexpr int STANDIN_VIDEO[2] = {0x1011, 0x1012};
constexpr int STANDIN_AUDIO[2] = {0x1100, 0x1101};

void standin_require(bool ok, const char *what);
