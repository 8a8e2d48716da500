#include "media.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

#include "testutil.h"
#include "ts_writer.h"

extern "C" {
#include <libavcodec/ac3_parser.h>
}

namespace fs = std::filesystem;

// Stream identifiers of the disc: video, first audio (the next ones follow).
constexpr int VIDEO_PID = 0x1011;
constexpr int AUDIO_PID = 0x1100;
constexpr int PG_PID = 0x1200;

// The source tree: named by the build, or else found from this file's own
// path (tests/support/media.cpp), which the build gives as an absolute one.
static std::string source_dir()
{
#ifdef KINORO_SOURCE_DIR
    return KINORO_SOURCE_DIR;
#else
    return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
#endif
}

static std::string cache_dir()
{
    const char *env = getenv("KINORO_MEDIA_CACHE");
    if (env && *env)
        return env;
    return source_dir() + "/build/test-media";
}

// Single quotes for the shell; a quote inside is closed, escaped and reopened.
static std::string shell_quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// FNV-1a, 64 bits: stable across runs and compilers, unlike std::hash.
static uint64_t fnv1a(const std::string &s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

static double fps_value(const std::string &fps)
{
    size_t slash = fps.find('/');
    double num = std::stod(fps.substr(0, slash));
    double den = slash == std::string::npos ? 1.0 : std::stod(fps.substr(slash + 1));
    if (!(num > 0) || !(den > 0))
        throw std::invalid_argument("bad frame rate " + fps);
    return num / den;
}

// The layout of a channel count and its channels in order.
struct Layout {
    const char *name, *channels;
};

static Layout channel_layout(int channels)
{
    static const Layout layouts[] = {{"mono", "FC"},
                                     {"stereo", "FL FR"},
                                     {"3.0", "FL FR FC"},
                                     {"quad", "FL FR BL BR"},
                                     {"5.0", "FL FR FC BL BR"},
                                     {"5.1", "FL FR FC LFE BL BR"},
                                     {"6.1", "FL FR FC LFE BC SL SR"},
                                     {"7.1", "FL FR FC LFE BL BR SL SR"}};
    if (channels < 1 || channels > 8)
        throw std::invalid_argument("unsupported channel count " + std::to_string(channels));
    return layouts[channels - 1];
}

// The join filter's map of input k to channel k of the layout. Without one it
// puts each mono (front centre) input on the centre channel first.
static std::string join_map(const Layout &layout)
{
    std::string map, names = layout.channels;
    int k = 0;
    for (size_t at = 0; at < names.size(); k++) {
        size_t end = names.find(' ', at);
        end = end == std::string::npos ? names.size() : end;
        map += (k ? "|" : "") + std::to_string(k) + ".0-" + names.substr(at, end - at);
        at = end + 1;
    }
    return map;
}

// The ffmpeg command that encodes spec into out (everything but the output
// path also names the cached file, so any change of it makes a new clip).
static std::string encode_command(const ClipSpec &spec, const std::string &out)
{
    if (spec.video.empty() && spec.audio.empty())
        throw std::invalid_argument("a clip needs a video or an audio stream");
    const std::string dur = std::to_string(spec.seconds);
    std::string inputs, filters, maps, codecs;
    int input = 0;
    int out_stream = 0;
    std::string ids;
    if (!spec.video.empty()) {
        inputs += " -f lavfi -i " + shell_quoted(spec.video_source + "=size=" + std::to_string(spec.width) + "x" +
                                           std::to_string(spec.height) + ":rate=" + spec.fps +
                                           (spec.video_filter.empty() ? "" : "," + spec.video_filter));
        maps += " -map " + std::to_string(input) + ":v";
        input++;
        // A keyframe about every second, so seeks and probes find one soon.
        int gop = std::max(1, static_cast<int>(std::lround(fps_value(spec.fps))));
        const char *pix_fmt = "yuv420p";
        if (spec.video == "h264") {
            codecs += " -c:v libx264 -preset veryfast -bf 2";
        } else if (spec.video == "mpeg2video" || spec.video == "mpeg1video") {
            codecs += " -c:v " + spec.video + " -bf 2" + std::string(spec.video_bitrate.empty() ? " -q:v 4" : "");
        } else if (spec.video == "hevc" || spec.video == "hevc10") {
            codecs += " -c:v libx265 -preset veryfast -bf 2 -x265-params " +
                      (spec.x265_params.empty() ? "log-level=error" : shell_quoted("log-level=error:" + spec.x265_params));
            if (spec.video == "hevc10")
                pix_fmt = "yuv420p10le";
        } else {
            throw std::invalid_argument("unsupported video encoder " + spec.video);
        }
        codecs += " -g " + std::to_string(gop) + " -pix_fmt " + pix_fmt;
        if (!spec.video_bitrate.empty())
            codecs += " -b:v " + spec.video_bitrate;
        if (!spec.video_options.empty())
            codecs += " " + spec.video_options;
        ids += " -streamid " + std::to_string(out_stream++) + ":" + std::to_string(VIDEO_PID);
    }
    if (spec.audio_formats.size() > spec.audio.size())
        throw std::invalid_argument("more audio formats than audio streams");
    for (size_t k = 0; k < spec.audio.size(); k++) {
        const AudioFormat own = k < spec.audio_formats.size() ? spec.audio_formats[k] : AudioFormat{};
        const int channels = own.channels > 0 ? own.channels : spec.audio_channels;
        const int rate = own.rate > 0 ? own.rate : spec.sample_rate;
        const std::vector<int> &tones = own.tones.empty() ? spec.tones : own.tones;
        const int step = own.tones.empty() ? 110 * static_cast<int>(k) : 0;
        if (tones.empty())
            throw std::invalid_argument("audio needs at least one tone");
        std::string joined;
        for (int c = 0; c < channels; c++) {
            int tone = tones[static_cast<size_t>(c) % tones.size()] + step;
            inputs += " -f lavfi -i " + shell_quoted("sine=frequency=" + std::to_string(tone) +
                                               ":sample_rate=" + std::to_string(rate));
            joined += "[" + std::to_string(input++) + ":a]";
        }
        std::string label = "[a" + std::to_string(k) + "]";
        if (!filters.empty())
            filters += ";";
        const Layout layout = channel_layout(channels);
        filters += joined + "join=inputs=" + std::to_string(channels) + ":channel_layout=" + layout.name;
        // Stereo and mono keep the command they always had (it names the cached clips).
        if (channels > 2)
            filters += ":map=" + join_map(layout);
        if (own.volume != 0)
            filters += ",volume=" + std::to_string(own.volume);
        filters += label;
        maps += " -map " + shell_quoted(label);
        const std::string a = ":a:" + std::to_string(k);
        codecs += " -c" + a + " " + spec.audio[k] + " -ar" + a + " " + std::to_string(rate) + " -ac" + a + " " +
                  std::to_string(channels);
        if (!own.sample_fmt.empty())
            codecs += " -sample_fmt" + a + " " + own.sample_fmt;
        ids += " -streamid " + std::to_string(out_stream++) + ":" + std::to_string(AUDIO_PID + static_cast<int>(k));
    }
    if (!spec.audio.empty())
        codecs += " -strict experimental";
    std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y" + inputs;
    if (!filters.empty())
        cmd += " -filter_complex " + shell_quoted(filters);
    // Only when asked for: the command names the cached clips.
    if (spec.ts_offset != 0)
        codecs += " -output_ts_offset " + std::to_string(spec.ts_offset);
    cmd += maps + " -t " + dur + codecs + " -f mpegts -mpegts_m2ts_mode 1" + ids + " " + shell_quoted(out);
    return cmd;
}

// Throws unless the file is whole source packets with the sync byte at byte 4
// of each, and ffprobe sees exactly the streams of spec on their PIDs.
static void check_clip(const ClipSpec &spec, const std::string &path)
{
    std::vector<uint8_t> bytes = read_file(path);
    if (bytes.empty() || bytes.size() % 192 != 0)
        throw std::runtime_error(path + ": not whole 192-byte source packets");
    for (size_t i = 0; i < bytes.size(); i += 192)
        if (bytes[i + 4] != 0x47)
            throw std::runtime_error(path + ": no sync byte at offset " + std::to_string(i + 4));
    std::string want;
    char line[64];
    if (!spec.video.empty()) {
        snprintf(line, sizeof line, "0x%x\n", VIDEO_PID);
        want += line;
    }
    for (size_t k = 0; k < spec.audio.size(); k++) {
        snprintf(line, sizeof line, "0x%x\n", AUDIO_PID + static_cast<int>(k));
        want += line;
    }
    std::string out;
    int status = run_command("ffprobe -v error -show_entries stream=id -of flat " + shell_quoted(path), &out);
    // Only the file's own stream list (the program's list repeats it), one
    // line per PID: FFmpeg shows a TrueHD PID as two streams.
    std::string got, last;
    size_t at = 0;
    while (at < out.size()) {
        size_t eol = out.find('\n', at);
        eol = eol == std::string::npos ? out.size() : eol + 1;
        const std::string l = out.substr(at, eol - at);
        const size_t quote = l.find("id=\"");
        if (l.compare(0, 15, "streams.stream.") == 0 && quote != std::string::npos) {
            std::string id = l.substr(quote + 4);
            id = id.substr(0, id.find('"')) + "\n";
            if (id != last)
                got += id;
            last = id;
        }
        at = eol;
    }
    if (status != 0 || got != want)
        throw std::runtime_error(path + ": streams on PIDs\n" + got + "instead of\n" + want);
}

std::string encode_clip(const ClipSpec &spec)
{
    const std::string dir = cache_dir();
    fs::create_directories(dir);
    char name[40];
    snprintf(name, sizeof name, "clip-%016llx.m2ts",
             static_cast<unsigned long long>(fnv1a(encode_command(spec, ""))));
    const std::string path = dir + "/" + name;
    if (fs::exists(path))
        return path;

    // Tests run in parallel: each encodes under a name of its own and renames
    // the finished, checked clip into place, so no reader sees half a clip.
    std::random_device rd;
    const std::string tmp = path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(rd()) + ".m2ts";
    try {
        std::string out;
        if (run_command(encode_command(spec, tmp) + " 2>&1", &out) != 0)
            throw std::runtime_error("ffmpeg failed for " + path + ":\n" + out);
        // Clip files are read in whole aligned units; null packets complete the last one.
        std::vector<uint8_t> bytes = read_file(tmp);
        size_t size = bytes.size();
        ts_pad_to_unit(bytes);
        if (bytes.size() != size)
            write_file(tmp, bytes);
        check_clip(spec, tmp);
        fs::rename(tmp, path);
    } catch (...) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
    return path;
}

static double probe_format_number(const std::string &clip_path, const char *entry)
{
    std::string out;
    if (run_command(std::string("ffprobe -v error -show_entries format=") + entry +
                        " -of default=noprint_wrappers=1:nokey=1 " + shell_quoted(clip_path),
                    &out) != 0)
        throw std::runtime_error("ffprobe failed on " + clip_path);
    char *end = nullptr;
    double v = strtod(out.c_str(), &end);
    if (end == out.c_str())
        throw std::runtime_error("ffprobe gave no " + std::string(entry) + " for " + clip_path);
    return v;
}

double clip_start_seconds(const std::string &clip_path)
{
    return probe_format_number(clip_path, "start_time");
}

double clip_duration_seconds(const std::string &clip_path)
{
    return probe_format_number(clip_path, "duration");
}

// Blu-ray frame-rate codes.
static uint8_t rate_code(const std::string &fps)
{
    static const struct {
        double fps;
        uint8_t code;
    } codes[] = {{24000.0 / 1001, 1}, {24, 2}, {25, 3}, {30000.0 / 1001, 4}, {50, 6}, {60000.0 / 1001, 7}};
    double v = fps_value(fps);
    for (const auto &c : codes)
        if (std::fabs(v - c.fps) < 0.001)
            return c.code;
    throw std::invalid_argument("no Blu-ray frame-rate code for " + fps);
}

// Blu-ray video format code of the nearest progressive format at least as tall.
static uint8_t format_code(int height)
{
    if (height <= 480)
        return 3;  // 480p
    if (height <= 576)
        return 7;  // 576p
    if (height <= 720)
        return 5;  // 720p
    if (height <= 1080)
        return 6;  // 1080p
    return 8;      // 2160p
}

static uint8_t audio_coding(const std::string &encoder)
{
    static const struct {
        const char *name;
        uint8_t coding;
    } codings[] = {{"ac3", 0x81},  {"eac3", 0x84},   {"mp2", 0x03},       {"dts", 0x82},
                   {"dca", 0x82},  {"truehd", 0x83}, {"pcm_bluray", 0x80}};
    for (const auto &c : codings)
        if (encoder == c.name)
            return c.coding;
    throw std::invalid_argument("no playlist coding type for audio encoder " + encoder);
}

MplsDesc title_playlist(const ClipSpec &spec, const std::string &clip_path,
                        const std::vector<double> &mark_seconds, const std::string &clip)
{
    MplsDesc d;
    MplsPlayItem it;
    it.clip = clip;
    // Playlist times count 45 kHz, half the 90 kHz of the clip's time stamps.
    it.in = static_cast<uint32_t>(std::llround(clip_start_seconds(clip_path) * 45000.0));
    it.out = it.in + static_cast<uint32_t>(std::llround(clip_duration_seconds(clip_path) * 45000.0));
    if (!spec.video.empty()) {
        MplsStream v;
        v.pid = VIDEO_PID;
        v.coding = spec.video == "h264"                              ? 0x1b
                   : spec.video == "hevc" || spec.video == "hevc10" ? 0x24
                   : spec.video == "mpeg1video"                     ? 0x01
                                                                    : 0x02;
        v.format = format_code(spec.height);
        v.rate = rate_code(spec.fps);
        it.video.push_back(v);
    }
    for (size_t k = 0; k < spec.audio.size(); k++) {
        MplsStream a;
        a.pid = static_cast<uint16_t>(AUDIO_PID + k);
        a.coding = audio_coding(spec.audio[k]);
        const AudioFormat own = k < spec.audio_formats.size() ? spec.audio_formats[k] : AudioFormat{};
        const int channels = own.channels > 0 ? own.channels : spec.audio_channels;
        const int rate = own.rate > 0 ? own.rate : spec.sample_rate;
        a.format = channels == 1 ? 1 : channels == 2 ? 3 : 6;
        // 48, 96 and 192 kHz have codes; nothing reads the code for other rates.
        a.rate = rate == 48000 ? 1 : rate == 96000 ? 4 : rate == 192000 ? 5 : 0;
        it.audio.push_back(a);
    }
    MplsStream pg;
    pg.pid = PG_PID;
    pg.coding = 0x90;
    it.pg.push_back(pg);
    for (double t : mark_seconds) {
        MplsMark m;
        m.time = it.in + static_cast<uint32_t>(std::llround(t * 45000.0));
        d.marks.push_back(m);
    }
    d.items.push_back(it);
    return d;
}

void make_title(const std::string &root, const ClipSpec &spec, const std::vector<double> &mark_seconds,
                const std::string &clip)
{
    const std::string clip_path = encode_clip(spec);
    make_disc(root, mpls_write(title_playlist(spec, clip_path, mark_seconds, clip)));
    fs::copy_file(clip_path, root + "/BDMV/STREAM/" + clip + ".m2ts", fs::copy_options::overwrite_existing);
}

// Where the payload of a source packet begins; 192 when it has none.
static size_t payload_offset(const uint8_t *sp)
{
    const int afc = sp[7] >> 4 & 3;
    size_t at = 8;
    if (afc & 2)
        at += 1 + size_t(sp[8]);
    return (afc & 1) && at < 192 ? at : 192;
}

// A PES packet of a clip's audio PID: the source packet it begins in, its
// PTS and its payload.
struct AudioPes {
    size_t start;
    std::optional<uint64_t> pts;
    std::vector<uint8_t> payload;
};

// Where payloads begin when the TrueHD bytes are cut as cut says: every
// size bytes, or at each access unit's start plus shift bytes. An access
// unit begins with a check nibble and its length in 16-bit words.
static std::vector<bool> cut_points(const std::vector<AudioPes> &pes, size_t cut, size_t shift)
{
    std::vector<uint8_t> bytes;
    for (const AudioPes &p : pes)
        bytes.insert(bytes.end(), p.payload.begin(), p.payload.end());
    std::vector<bool> starts(bytes.size(), false);
    if (cut != TRUEHD_UNIT_PAYLOADS) {
        for (size_t at = 0; at < bytes.size(); at += cut)
            starts[at] = true;
        return starts;
    }
    starts[0] = true;
    for (size_t at = 0; at + 2 <= bytes.size();) {
        const size_t length = size_t((bytes[at] << 8 | bytes[at + 1]) & 0xfff) * 2;
        if (length == 0)
            throw std::runtime_error("TrueHD access unit of length 0");
        if (at > 0 && at + shift < bytes.size())
            starts[at + shift] = true;
        at += length;
    }
    return starts;
}

// The same bytes in PES payloads cut at the given points (inside access units
// too). Each begins at the source packet of the original PES packet its
// first byte came from; the first of those carries that packet's PTS, the
// others none.
static std::vector<AudioPes> recut(const std::vector<AudioPes> &pes, const std::vector<bool> &starts)
{
    std::vector<AudioPes> out;
    size_t at = 0;  // bytes of pes before the current one
    for (const AudioPes &p : pes) {
        for (size_t k = 0; k < p.payload.size(); k++, at++) {
            if (starts[at])
                out.push_back({p.start, out.empty() || out.back().start != p.start ? p.pts : std::nullopt, {}});
            out.back().payload.push_back(p.payload[k]);
        }
    }
    return out;
}

// AC-3 frames of a tone_hz sine in every one of channels channels, 48 kHz,
// seconds long.
static std::vector<std::vector<uint8_t>> ac3_frames(int tone_hz, int channels, double seconds)
{
    TempDir tmp;
    const std::string ac3 = tmp.path + "/core.ac3";
    std::string out;
    if (run_command("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i " +
                        shell_quoted("sine=frequency=" + std::to_string(tone_hz) + ":sample_rate=48000") +
                        " -t " + std::to_string(seconds) + " -ac " + std::to_string(channels) +
                        " -c:a ac3 -f ac3 " + shell_quoted(ac3) + " 2>&1",
                    &out) != 0)
        throw std::runtime_error("ffmpeg failed on the AC-3 frames:\n" + out);
    const std::vector<uint8_t> stream = read_file(ac3);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < stream.size();) {
        uint8_t bsid = 0;
        uint16_t size = 0;
        if (av_ac3_parse_header(stream.data() + at, stream.size() - at, &bsid, &size) != 0 || size == 0 ||
            at + size > stream.size())
            break;
        frames.emplace_back(stream.begin() + long(at), stream.begin() + long(at + size));
        at += size;
    }
    if (frames.empty())
        throw std::runtime_error("no AC-3 frames encoded");

    return frames;
}

void remux_truehd(const std::string &clip_path, const std::string &out_path, int tone_hz, int channels,
                  size_t truehd_payload, size_t unit_shift)
{
    const std::vector<uint8_t> in = read_file(clip_path);
    // The clip's PES packets on the audio PID: the source packet each begins
    // in, its PTS and its payload.
    std::vector<AudioPes> truehd;
    for (size_t off = 0; off + 192 <= in.size(); off += 192) {
        const uint8_t *sp = &in[off];
        if (((sp[5] & 0x1f) << 8 | sp[6]) != AUDIO_PID)
            continue;
        size_t at = payload_offset(sp);
        if (at >= 192)
            continue;
        if (sp[5] & 0x40) {
            const uint8_t *h = sp + at;
            if (at + 14 > 192 || h[0] != 0 || h[1] != 0 || h[2] != 1 || !(h[7] & 0x80) || at + 9 + h[8] > 192)
                throw std::runtime_error(clip_path + ": audio PES header without a PTS in its first packet");
            const uint64_t pts = uint64_t(h[9] >> 1 & 7) << 30 | uint64_t(h[10]) << 22 | uint64_t(h[11] >> 1) << 15 |
                                 uint64_t(h[12]) << 7 | uint64_t(h[13] >> 1);
            truehd.push_back({off, pts, {}});
            at += 9 + size_t(h[8]);
        } else if (truehd.empty()) {
            continue;
        }
        truehd.back().payload.insert(truehd.back().payload.end(), sp + at, sp + 192);
    }
    if (truehd.empty())
        throw std::runtime_error(clip_path + ": no audio PES packets");

    // AC-3 frames of 1536 samples at 48 kHz: 2880 ticks of 90 kHz each.
    std::vector<std::vector<uint8_t>> frames;
    if (tone_hz > 0)
        frames = ac3_frames(tone_hz, channels, double(*truehd.back().pts - *truehd.front().pts) / 90000.0 + 0.1);
    if (truehd_payload > 0)
        truehd = recut(truehd, cut_points(truehd, truehd_payload, unit_shift));

    std::vector<uint8_t> result;
    size_t next_pes = 0, next_frame = 0;
    for (size_t off = 0; off + 192 <= in.size(); off += 192) {
        const uint8_t *sp = &in[off];
        if (next_pes < truehd.size() && truehd[next_pes].start == off) {
            for (; next_pes < truehd.size() && truehd[next_pes].start == off; next_pes++) {
                const AudioPes &p = truehd[next_pes];
                for (; next_frame < frames.size() && p.pts; next_frame++) {
                    const uint64_t pts = *truehd.front().pts + 2880 * next_frame;
                    if (pts > *p.pts)
                        break;
                    ts_write_pes(result, AUDIO_PID, 0xfd, frames[next_frame], pts, true, 0x76);
                }
                ts_write_pes(result, AUDIO_PID, 0xfd, p.payload, p.pts, true, 0x72);
            }
        } else if (((sp[5] & 0x1f) << 8 | sp[6]) != AUDIO_PID) {
            result.insert(result.end(), sp, sp + 192);
        }
    }
    ts_pad_to_unit(result);
    write_file(out_path, result);
}
