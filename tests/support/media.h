// Test titles encoded with the ffmpeg tool: clips in 192-byte source packet
// mode on the disc PIDs, and whole disc trees around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpls_writer.h"

// What one audio stream of a clip has of its own; 0 and empty fields take
// the clip's sample rate, channel count and tones (tones given here are used
// as they are, without the per-stream 110 Hz step).
struct AudioFormat {
    int rate = 0;
    int channels = 0;
    std::string sample_fmt;  // the encoder's, e.g. "s32" for 24-bit LPCM
    std::vector<int> tones;  // 0 Hz is a silent channel
    double volume = 0;       // gain on every channel's tone (1/8 of full scale); 0: none
};

struct ClipSpec {
    // "h264", "mpeg2video", "mpeg1video", "hevc" (8-bit), "hevc10" (10-bit)
    // or "" (no video)
    std::string video = "h264";
    int width = 320, height = 180;
    std::string fps = "24000/1001";    // as ffmpeg's -r takes it
    std::string video_bitrate = "";    // e.g. "30M"; empty: encoder default
    // One stream per entry: "ac3", "mp2", "eac3", "truehd", "dca", "pcm_bluray", ...
    std::vector<std::string> audio = {"ac3"};
    std::vector<AudioFormat> audio_formats;    // entry k for stream k, when given
    std::vector<int> tones = {440, 880};       // tone of each channel (repeated when fewer);
                                               // audio stream k adds k * 110 Hz
    int audio_channels = 2;
    int sample_rate = 48000;
    double seconds = 3.0;
    std::string video_source = "testsrc2";     // lavfi source of the picture
    std::string video_filter = "";             // lavfi filters after the source, e.g. "hue=s=0"
    // Seconds added to every time stamp (ffmpeg's -output_ts_offset); the
    // muxer writes them modulo 2^33 ticks, so a clip may cross the wrap.
    double ts_offset = 0;
    std::string video_options = "";            // more encoder options, e.g. colour tags
    std::string x265_params = "";              // more libx265 parameters, e.g. "max-cll=1000,400"
};

// Encodes spec into an m2ts clip (video on PID 0x1011, audio streams on
// 0x1100, 0x1101, ...), cached by its parameters under the build tree, and
// returns the cached file's path. Throws on an encoder failure.
std::string encode_clip(const ClipSpec &spec);

// First time stamp of a clip, in seconds, as ffprobe reports it.
double clip_start_seconds(const std::string &clip_path);

// Length in seconds of a clip as ffprobe reports it.
double clip_duration_seconds(const std::string &clip_path);

// The playlist that make_title writes for the clip at clip_path (encoded from
// spec) under the clip name clip: one play item from the clip's first PTS to
// its end, H.264 (0x1B), MPEG-2 (0x02), MPEG-1 (0x01) or HEVC (0x24) video on
// 0x1011, audio on 0x1100 ... (ac3 0x81, eac3 0x84, mp2 0x03, dts 0x82,
// truehd 0x83, pcm_bluray 0x80), PG on 0x1200.
// Tests change it to describe a title differently. Throws for an fps without
// a Blu-ray frame-rate code.
MplsDesc title_playlist(const ClipSpec &spec, const std::string &clip_path,
                        const std::vector<double> &mark_seconds, const std::string &clip = "00000");

// Makes a disc tree at root: a copy of the clip as BDMV/STREAM/<clip>.m2ts
// (a copy, so a test may damage it) and the playlist 0 of title_playlist.
void make_title(const std::string &root, const ClipSpec &spec,
                const std::vector<double> &mark_seconds = {0.0, 1.0, 2.0},
                const std::string &clip = "00000");

// Writes to out_path a copy of the clip at clip_path whose TrueHD stream on
// PID 0x1100 also carries AC-3 frames of a tone_hz sine (in every channel of
// a channels-channel stream, at 48 kHz), the way discs carry both: each PES
// packet holds one AC-3 frame or TrueHD access units, with stream_id 0xfd and
// the stream_id_extension 0x76 (AC-3) or 0x72 (TrueHD), an AC-3 frame
// before the TrueHD packet it is due with.
// tone_hz 0: no AC-3 frames. truehd_payload > 0: the TrueHD bytes are cut
// into PES payloads of that many bytes wherever that falls, inside access
// units too, as some muxers pack them; TRUEHD_UNIT_PAYLOADS: one access unit
// a payload, as other muxers pack them, each cut unit_shift bytes after the
// start of its unit (so that a unit's header may straddle two payloads).
constexpr size_t TRUEHD_UNIT_PAYLOADS = SIZE_MAX;
void remux_truehd(const std::string &clip_path, const std::string &out_path, int tone_hz, int channels,
                  size_t truehd_payload = 0, size_t unit_shift = 0);
