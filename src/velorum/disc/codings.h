// The primary stream codings and the decoders that play them.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "options.h"

// How a primary stream coding type is decoded: the FFmpeg decoder, the kind
// of stream, and whether the default player decodes it (the others only in
// extended mode).
struct BD_Coding {
    uint8_t coding;
    AVCodecID codec;
    AVMediaType kind;
    bool default_mode;  // played without --extended
};
// The row of a primary video or audio coding type; null for a coding no
// decoder is known for (subtitles and graphics included).
const BD_Coding *orva_codingDecoder(uint8_t coding);
// Whether a player with these options decodes the coding.
bool orva_codingPlayable(const BD_Options &opt, uint8_t coding);

