// Discs for extended mode's one-process session: a title whose movie object
// plays several playlists in turn, each heard at a tone of its own, and
// titles of one playlist whose play items hold stills or refuse user
// operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tones that tone_level tells apart over 10 ms: a few hundred hertz between
// any two.
const std::vector<int> SESSION_TONES = {440, 660, 990};

// Writes at root a disc whose title 1 (movie object 0) plays playlists 1,
// 2, ... in turn, one for each tone: playlist n plays clip 0000n alone, a
// 320x180 H.264 picture with AC-3 stereo of `seconds` seconds whose both
// channels sound tones[n - 1], with a chapter at its start.
void make_session_title(const std::string &root, const std::vector<int> &tones = SESSION_TONES,
                        double seconds = 3.0);

// A play item of make_item_title: its own clip, sounding tone on both
// channels for `seconds`, its still (0 none, 1 for still_time seconds, 2 until
// released) and its user-operation mask (see uo_bit).
struct SessionItem {
    int tone = 440;
    double seconds = 3.0;
    uint8_t still_mode = 0;
    uint16_t still_time = 0;
    uint64_t uo_mask = 0;
};

// Writes at root a disc whose title 1 plays playlist 1 alone: item k plays
// clip 0000(k+1), made as items[k] says; the playlist's own user-operation
// mask is playlist_uo_mask.
void make_item_title(const std::string &root, const std::vector<SessionItem> &items, uint64_t playlist_uo_mask = 0);

// The bit of user operation op (0 the menu call, 1 title search, 2 chapter
// search, 3 time search, ...) in a 64-bit user-operation mask: operations
// count from the top bit, and the mask's upper half is the one written
// first.
inline uint64_t uo_bit(unsigned op) { return uint64_t(1) << (63 - op); }
