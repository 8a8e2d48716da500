// Media for the benchmarks.
//
//   kinoro-bench-media title <root> <seconds>
//       a disc tree at root around a 1080p H.264 clip at 30 Mbit/s and
//       29.97 Hz with AC-3 stereo sound, its first sound packets moved to
//       the front; prints the path of the title's clip
//   kinoro-bench-media seektitle <root> <seconds> <h264|hevc> <bit rate>
//       the same for seeks, in grey (every colour matrix shows it alike),
//       one of eight brightness steps at every whole second of the clip, so
//       the second a picture belongs to can be told from the screen
//   kinoro-bench-media disctitle <root> <seconds> <hd|uhd>
//       a title encoded as heavily as a disc's, from a moving picture: hd,
//       with grain, 1080p 23.976 Hz H.264 at 31 Mbit/s with 5.1 AC-3; uhd,
//       2160p 23.976 Hz 10-bit HEVC at 43 Mbit/s, HDR10 (PQ, BT.2020, with
//       mastering display and content light level), with 5.1 TrueHD
//   kinoro-bench-media repeat <clip> <out> <bytes>
//       out = clip repeated until it holds at least bytes (cut after the first
//       whole aligned unit past that), with every copy's PTS, DTS and PCR
//       moved on by the clip's length and continuity counters renumbered, so
//       time stamps rise through the whole file
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media.h"
#include "testutil.h"

namespace {

constexpr uint64_t PTS_WRAP = 1ull << 33;
constexpr int SP = 192;

ClipSpec title_spec(double seconds)
{
    ClipSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.fps = "30000/1001";
    spec.video_bitrate = "30M";
    spec.seconds = seconds;
    return spec;
}

ClipSpec disc_spec(double seconds, bool uhd)
{
    ClipSpec spec;
    spec.seconds = seconds;
    spec.fps = "24000/1001";
    spec.audio_channels = 6;
    if (!uhd) {
        // Grain makes every picture cost what a film's does at this rate.
        spec.video_filter = "noise=alls=10:allf=t";
        spec.width = 1920;
        spec.height = 1080;
        spec.video_bitrate = "31M";
        return spec;
    }
    // No grain here: at 2160p it made decoding alone cost three times what a
    // disc's pictures do, more than two processors give.
    spec.width = 3840;
    spec.height = 2160;
    spec.video = "hevc10";
    spec.video_bitrate = "43M";
    spec.audio = {"truehd"};
    spec.video_options = "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc";
    spec.x265_params = "hdr10=1:repeat-headers=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                       "WP(15635,16450)L(10000000,50):max-cll=1000,400";
    return spec;
}

uint64_t get_ts(const unsigned char *b)
{
    return uint64_t(b[0] & 0x0e) << 29 | uint64_t(b[1]) << 22 | uint64_t(b[2] & 0xfe) << 14 |
           uint64_t(b[3]) << 7 | b[4] >> 1;
}

void put_ts(unsigned char *b, uint64_t t)
{
    b[0] = static_cast<unsigned char>((b[0] & 0xf1) | ((t >> 29) & 0x0e));
    b[1] = static_cast<unsigned char>(t >> 22);
    b[2] = static_cast<unsigned char>((b[2] & 0x01) | ((t >> 14) & 0xfe));
    b[3] = static_cast<unsigned char>(t >> 7);
    b[4] = static_cast<unsigned char>((b[4] & 0x01) | ((t << 1) & 0xfe));
}

// Start of the PES header in a packet, or null.
unsigned char *pes_header(unsigned char *sp)
{
    if (!(sp[5] & 0x40))
        return nullptr;
    const int afc = (sp[7] >> 4) & 3;
    if (afc == 2)
        return nullptr;
    const int start = afc == 3 ? 9 + sp[8] : 8;
    if (start + 19 > SP)
        return nullptr;
    unsigned char *h = sp + start;
    return h[0] == 0 && h[1] == 0 && h[2] == 1 ? h : nullptr;
}

// Moves PTS, DTS and PCR of one packet on by offset (90 kHz).
void shift_packet(unsigned char *sp, uint64_t offset)
{
    const int afc = (sp[7] >> 4) & 3;
    if ((afc & 2) && sp[8] >= 7 && (sp[9] & 0x10)) {
        unsigned char *p = sp + 10;
        uint64_t base = uint64_t(p[0]) << 25 | uint64_t(p[1]) << 17 | uint64_t(p[2]) << 9 |
                        uint64_t(p[3]) << 1 | p[4] >> 7;
        base = (base + offset) % PTS_WRAP;
        p[0] = static_cast<unsigned char>(base >> 25);
        p[1] = static_cast<unsigned char>(base >> 17);
        p[2] = static_cast<unsigned char>(base >> 9);
        p[3] = static_cast<unsigned char>(base >> 1);
        p[4] = static_cast<unsigned char>((p[4] & 0x7f) | ((base & 1) << 7));
    }
    if (unsigned char *h = pes_header(sp)) {
        if (h[7] & 0x80)
            put_ts(h + 9, (get_ts(h + 9) + offset) % PTS_WRAP);
        if ((h[7] & 0xc0) == 0xc0)
            put_ts(h + 14, (get_ts(h + 14) + offset) % PTS_WRAP);
    }
}

// The title's first picture fills more than the 50 units that title opening
// probes, so the sound stream would not be seen there: the first audio PES
// packets are moved to the front, right after the tables, as a disc's
// multiplexer would place them. Nothing else changes.
int front_load_audio(const std::string &path)
{
    std::vector<uint8_t> clip = read_file(path);
    const size_t n = clip.size() / SP;
    auto pid_of = [&](size_t i) { return (clip[i * SP + 5] & 0x1f) << 8 | clip[i * SP + 6]; };
    size_t tables = 0;
    while (tables < n && pid_of(tables) != 0x1011 && pid_of(tables) != 0x1100)
        tables++;
    std::vector<size_t> audio;
    int starts = 0;
    for (size_t i = tables; i < n; i++) {
        if (pid_of(i) != 0x1100)
            continue;
        if ((clip[i * SP + 5] & 0x40) && ++starts > 3)
            break;
        audio.push_back(i);
    }
    std::vector<uint8_t> out(clip.begin(), clip.begin() + long(tables * SP));
    for (size_t i : audio)
        out.insert(out.end(), clip.begin() + long(i * SP), clip.begin() + long((i + 1) * SP));
    size_t next = 0;
    for (size_t i = tables; i < n; i++) {
        if (next < audio.size() && audio[next] == i) {
            next++;
            continue;
        }
        out.insert(out.end(), clip.begin() + long(i * SP), clip.begin() + long((i + 1) * SP));
    }
    write_file(path, out);
    return 0;
}

int make_bench_title(const std::string &root, const ClipSpec &spec)
{
    make_title(root, spec, {0.0});
    const std::string clip = root + "/BDMV/STREAM/00000.m2ts";
    front_load_audio(clip);
    printf("%s\n", clip.c_str());
    return 0;
}

int repeat(const std::string &in, const std::string &out, uint64_t bytes)
{
    std::vector<uint8_t> clip = read_file(in);
    if (clip.empty() || clip.size() % 6144 != 0) {
        fprintf(stderr, "%s: not whole aligned units\n", in.c_str());
        return 1;
    }
    // The copy's length: the PTS span of the clip plus one frame period.
    uint64_t lo = UINT64_MAX, hi = 0;
    for (size_t i = 0; i < clip.size(); i += SP)
        if (const unsigned char *h = pes_header(clip.data() + i); h && (h[7] & 0x80)) {
            const uint64_t t = get_ts(h + 9);
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
    if (lo > hi) {
        fprintf(stderr, "%s: no time stamps\n", in.c_str());
        return 1;
    }
    const uint64_t span = hi - lo + 3003;

    FILE *f = fopen(out.c_str(), "wb");
    if (!f) {
        perror(out.c_str());
        return 1;
    }
    std::vector<uint8_t> copy(clip.size());
    uint8_t cc[8192];
    bool seen[8192] = {};
    uint64_t written = 0;
    for (uint64_t k = 0; written < bytes; k++) {
        copy = clip;
        for (size_t i = 0; i < copy.size(); i += SP) {
            unsigned char *sp = copy.data() + i;
            shift_packet(sp, k * span);
            const int pid = (sp[5] & 0x1f) << 8 | sp[6];
            if (sp[7] & 0x10) {  // payload: the counter moves on
                cc[pid] = seen[pid] ? (cc[pid] + 1) & 15 : sp[7] & 15;
                seen[pid] = true;
            }
            if (seen[pid])
                sp[7] = static_cast<unsigned char>((sp[7] & 0xf0) | cc[pid]);
        }
        size_t n = copy.size();
        if (written + n > bytes)
            n = size_t((bytes - written + 6143) / 6144 * 6144);
        if (fwrite(copy.data(), 1, n, f) != n) {
            perror(out.c_str());
            fclose(f);
            return 1;
        }
        written += n;
    }
    return fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 4 && strcmp(argv[1], "title") == 0)
            return make_bench_title(argv[2], title_spec(atof(argv[3])));
        if (argc == 6 && strcmp(argv[1], "seektitle") == 0) {
            ClipSpec spec = title_spec(atof(argv[3]));
            spec.video = argv[4];
            spec.video_bitrate = argv[5];
            spec.video_filter = "hue=s=0,eq=eval=frame:brightness=0.1*(floor(t)-8*floor(t/8))-0.35";
            return make_bench_title(argv[2], spec);
        }
        if (argc == 5 && strcmp(argv[1], "disctitle") == 0 && (strcmp(argv[4], "hd") == 0 || strcmp(argv[4], "uhd") == 0))
            return make_bench_title(argv[2], disc_spec(atof(argv[3]), strcmp(argv[4], "uhd") == 0));
        if (argc == 5 && strcmp(argv[1], "repeat") == 0)
            return repeat(argv[2], argv[3], strtoull(argv[4], nullptr, 10));
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    fprintf(stderr, "usage: %s title <root> <seconds> | seektitle <root> <seconds> <h264|hevc> <bit rate> | "
            "disctitle <root> <seconds> <hd|uhd> | repeat <clip> <out> <bytes>\n", argv[0]);
    return 2;
}
