// Builds movie playlist files from a small description, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MplsStream {
    uint8_t stream_type = 1;  // 1 = stream of the play item's own clip; 2 to 4 of a sub-path
    uint8_t subpath_id = 0;   // types 2 to 4: written before the PID
    uint8_t subclip_id = 0;   // types 2 and 4: written after subpath_id
    uint16_t pid = 0;
    uint8_t coding = 0;
    uint8_t format = 0;  // video format, or audio presentation type (4 bits)
    uint8_t rate = 0;    // frame rate, or sampling frequency code (4 bits)
    std::string lang = "eng";
    std::vector<uint8_t> refs1;  // secondary audio: primary audio refs; secondary video: secondary audio refs
    std::vector<uint8_t> refs2;  // secondary video: picture-in-picture subtitle refs
    uint8_t entry_extra = 0;     // reserved bytes added to the stream entry part (length 9 + this)
    uint8_t attr_extra = 0;      // reserved bytes added to the attribute part (length 5 + this)
};

struct MplsAngle {
    std::string clip;  // 5 characters
    std::string codec = "M2TS";
    uint8_t stc = 0;
};

struct MplsPlayItem {
    std::string clip = "00000";
    std::string codec = "M2TS";
    uint8_t connection = 1;
    bool multiangle = false;
    uint8_t angle_count = 0;  // written when multiangle; angles holds angle_count - 1 entries normally
    uint8_t angle_flags = 0;
    std::vector<MplsAngle> angles;  // further angles, 1 .. angle_count - 1
    uint8_t stc = 0;
    uint32_t in = 0, out = 0;  // 45 kHz
    uint32_t uomask = 0, uomask2 = 0;
    uint8_t ra_flag = 0, still_mode = 0;
    uint16_t still_time = 0;
    std::vector<MplsStream> video, audio, pg, ig, sec_audio, sec_video, pip_pg;
    uint8_t table_extra = 0;  // bytes after the last entry, counted in the stream number table's length
};

struct MplsSubClip {
    std::string clip;
    std::string codec = "M2TS";
    uint8_t stc = 0;
};

struct MplsSubPlayItem {
    std::string clip = "00001";
    std::string codec = "M2TS";
    uint8_t connection = 1;
    bool multiclip = false;
    uint8_t stc = 0;
    uint32_t in = 0, out = 0;
    uint16_t sync_item = 0;
    uint32_t sync_pts = 0;
    std::vector<MplsSubClip> clips;  // further clip entries when multiclip
};

struct MplsSubPath {
    uint8_t type = 0;
    uint8_t repeat = 0;
    std::vector<MplsSubPlayItem> items;
};

struct MplsMark {
    uint8_t type = 1;  // 1 = entry mark (chapter)
    uint16_t item = 0;
    uint32_t time = 0;  // 45 kHz
    uint16_t pid = 0xffff;
    uint32_t duration = 0;
};

struct MplsDesc {
    std::string version = "0200";
    uint8_t pl_type = 1;
    std::vector<MplsPlayItem> items;
    std::vector<MplsSubPath> subpaths;
    std::vector<MplsMark> marks;
};

// The bytes of a conforming movie playlist file for desc (14-byte application
// information block, every length field filled in).
std::vector<uint8_t> mpls_write(const MplsDesc &desc);

// A one-item title for clip 00000: H.264 video on 0x1011 at frame rate code
// `rate`, AC-3 audio on each of audio_pids, PG on 0x1200, marks at mark_times
// (45 kHz), item in/out times in and out.
MplsDesc mpls_simple_title(uint32_t in, uint32_t out, std::vector<uint32_t> mark_times,
                           std::vector<uint16_t> audio_pids = {0x1100}, uint8_t rate = 1);
