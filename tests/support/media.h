// Test titles encoded with the ffmpeg tool: clips in 192-byte source packet
// mode on the disc PIDs, and whole disc trees around them.
#pragma once

#include <string>
#include <vector>

struct ClipSpec {
    std::string video = "h264";        // "h264", "mpeg2video" or "" (no video)
    int width = 320, height = 180;
    std::string fps = "24000/1001";    // as ffmpeg's -r takes it
    std::string video_bitrate = "";    // e.g. "30M"; empty: encoder default
    std::vector<std::string> audio = {"ac3"};  // one stream per entry: "ac3", "mp2", "eac3", ...
    std::vector<int> tones = {440, 880};       // left and right tone of the first audio stream
    int audio_channels = 2;
    int sample_rate = 48000;
    double seconds = 3.0;
    std::string video_source = "testsrc2";     // lavfi source of the picture
};

// Encodes spec into an m2ts clip (video on PID 0x1011, audio streams on
// 0x1100, 0x1101, ...), cached by its parameters under the build tree, and
// returns the cached file's path. Throws on an encoder failure.
std::string encode_clip(const ClipSpec &spec);

// First PTS (90 kHz) of a clip as ffprobe reports it.
double clip_start_seconds(const std::string &clip_path);

// Makes a disc tree at root: the clip as BDMV/STREAM/00000.m2ts and a
// playlist 0 describing it (streams and codings of spec, in/out covering the
// clip, marks at mark_seconds from the start, frame-rate code from fps).
void make_title(const std::string &root, const ClipSpec &spec,
                const std::vector<double> &mark_seconds = {0.0, 1.0, 2.0});
