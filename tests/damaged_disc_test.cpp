// Damaged discs: one table of disc trees, each broken in one way and made at
// test time from a real title, played by the real program. On every one the
// program must either play what it can and keep answering its console, or
// refuse the title with "ERROR: can't initialize" and exit status 1; never
// crash, hang, trip a sanitizer or leave a probe file in /tmp.
//
// The cases run in parallel, each in a folder and under a clip name of its own
// (the probe file is named after the clip, so cases never see each other's).
// SDL's dummy drivers are enough here: the dummy video driver gives a real
// software surface, so decoding, conversion into the picture ring and the
// frame clock's copy into the surface all run; only the blit to a display is
// left out, and no damage reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "media.h"
#include "mpls_writer.h"
#include "player.h"
#include "testutil.h"
#include "ts_writer.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Seconds allowed for a refusal, for the probe's "b", for each answer, for
// the walker to reach the clip's end and for the ring to play out: deadlines
// for a hang, generous, since sanitizer builds start slowly and the cases
// share the machine (a busy two-processor one too).
constexpr double EXIT_LIMIT = 60.0;
constexpr double OPEN_LIMIT = 60.0;
constexpr double ANSWER_LIMIT = 30.0;
constexpr double END_LIMIT = 60.0;

enum class Outcome { Refused, Plays };

struct DamageCase {
    const char *name;
    const char *clip;  // 5-digit clip name of the case's title
    Outcome outcome;
    // Lines that must appear on standard output, in this order (others may be
    // in between). For Plays, "move to next stream" here means the walker must
    // reach the end of the clip; without it the line may or may not come.
    std::vector<std::string> lines;
    // Builds the disc under dir for clip name clip; returns the program's argument.
    std::function<std::string(const std::string &dir, const std::string &clip)> make;
};

// The real title every damage starts from: a 3 s H.264 + AC-3 clip.
ClipSpec base_spec()
{
    ClipSpec s;
    s.width = 320;
    s.height = 180;
    s.seconds = 3.0;
    return s;
}

ClipSpec six_channel_spec()
{
    ClipSpec s = base_spec();
    s.audio_channels = 6;
    s.tones = {330, 440, 550, 660, 770, 880};
    return s;
}

// Encoded clips and their playlists, made once before the cases run.
struct Material {
    std::string clip_path, six_path;
    Bytes clip;
    MplsDesc title, six_title;
};
Material *material = nullptr;

const std::vector<double> MARKS = {0.0, 1.0, 2.0};

MplsDesc title_for(const MplsDesc &d, const std::string &clip)
{
    MplsDesc t = d;
    t.items[0].clip = clip;
    return t;
}

// The simple title with a playlist that has something of every kind the
// reader walks over: IG, picture-in-picture PG, secondary audio and video
// entries with their reference lists, and a sub-path whose sub-play item has
// a second clip entry.
MplsDesc rich_playlist(const std::string &clip)
{
    MplsDesc d = title_for(material->title, clip);
    MplsPlayItem &it = d.items[0];
    MplsStream pip;
    pip.pid = 0x1a00;
    pip.coding = 0x90;
    it.pip_pg.push_back(pip);
    MplsStream ig;
    ig.pid = 0x1400;
    ig.coding = 0x91;
    it.ig.push_back(ig);
    MplsStream sa;
    sa.pid = 0x1a01;
    sa.coding = 0xa1;
    sa.refs1 = {0};
    it.sec_audio.push_back(sa);
    MplsStream sv;
    sv.pid = 0x1b00;
    sv.coding = 0x1b;
    sv.refs1 = {0};
    sv.refs2 = {0};
    it.sec_video.push_back(sv);
    MplsSubPath sp;
    sp.type = 5;
    MplsSubPlayItem spi;
    spi.clip = "99999";
    spi.multiclip = true;
    spi.clips.push_back({"99998", "M2TS", 0});
    sp.items.push_back(spi);
    d.subpaths.push_back(sp);
    return d;
}

// Where the fields of rich_playlist lie in the written file. Every stream
// entry is 16 bytes (a 10-byte stream entry part, a 6-byte attribute part); a
// reference list of one entry is 4 bytes (count, reserved, entry, pad).
struct RichLayout {
    static constexpr size_t mark_addr = 12;
    static constexpr size_t item_count = 64;
    static constexpr size_t sub_count = 66;
    static constexpr size_t item = 68;
    static constexpr size_t item_flags = item + 12;
    static constexpr size_t table = item + 34;       // stream number table
    static constexpr size_t counts = table + 4;      // video, audio, PG, IG, sec audio, sec video, PiP
    static constexpr size_t video_entry = table + 16;
    static constexpr size_t audio_entry = video_entry + 16;
    static constexpr size_t sec_audio_entry = video_entry + 16 * 5;  // after video, audio, PG, PiP, IG
    static constexpr size_t sec_audio_refs = sec_audio_entry + 16;
    static constexpr size_t sec_video_entry = sec_audio_refs + 4;
    static constexpr size_t sec_video_pip_refs = sec_video_entry + 16 + 4;
    static constexpr size_t table_end = sec_video_pip_refs + 4;
    static constexpr size_t sub_path = table_end;
    static constexpr size_t sub_item_count = sub_path + 9;
    static constexpr size_t sub_item = sub_path + 10;
    static constexpr size_t sub_clip_entries = sub_item + 30;
    static constexpr size_t marks = sub_clip_entries + 2 + 10;
};

uint32_t be(const Bytes &b, size_t at, int width)
{
    uint32_t v = 0;
    for (int k = 0; k < width; k++)
        v = v << 8 | b[at + k];
    return v;
}

void put_be(Bytes &b, size_t at, int width, uint32_t v)
{
    for (int k = width - 1; k >= 0; k--, v >>= 8)
        b[at + k] = static_cast<uint8_t>(v);
}

Bytes rich_bytes(const std::string &clip)
{
    Bytes b = mpls_write(rich_playlist(clip));
    using L = RichLayout;
    // The layout above must describe the file the writer made.
    if (be(b, L::mark_addr, 4) != L::marks || be(b, L::table, 2) != L::table_end - L::table - 2 ||
        be(b, L::counts, 4) != 0x01010101 || be(b, L::counts + 4, 3) != 0x010101 ||
        b[L::sub_item_count] != 1 || b[L::sub_clip_entries] != 2 || be(b, L::marks + 4, 2) != MARKS.size() ||
        b[L::sec_audio_refs] != 1 || b[L::sec_video_pip_refs] != 1 || b[L::video_entry] != 9 ||
        b[L::audio_entry + 10] != 5)
        throw std::logic_error("RichLayout does not match the written playlist");
    return b;
}

std::string copy_clip(const std::string &dir, const std::string &clip, const std::string &from)
{
    fs::create_directories(dir + "/BDMV/STREAM");
    fs::copy_file(from, dir + "/BDMV/STREAM/" + clip + ".m2ts", fs::copy_options::overwrite_existing);
    return dir;
}

std::string title(const std::string &dir, const std::string &clip)
{
    make_disc(dir, mpls_write(title_for(material->title, clip)));
    return copy_clip(dir, clip, material->clip_path);
}

// The title with its playlist replaced by mpls.
std::string with_playlist(const std::string &dir, const std::string &clip, const Bytes &mpls)
{
    make_disc(dir, mpls);
    return copy_clip(dir, clip, material->clip_path);
}

// The title with its clip replaced by bytes.
std::string with_clip(const std::string &dir, const std::string &clip, const Bytes &bytes)
{
    make_disc(dir, mpls_write(title_for(material->title, clip)));
    add_clip(dir, clip, bytes);
    return dir;
}

// A maker for the rich title with the field of width bytes at `at` set to value.
auto rich_patched(size_t at, int width, uint32_t value)
{
    return [=](const std::string &dir, const std::string &clip) {
        Bytes b = rich_bytes(clip);
        put_be(b, at, width, value);
        return with_playlist(dir, clip, b);
    };
}

// The rich title's mark section address at the file's end (+ past) bytes.
auto rich_marks_at_end(uint32_t past)
{
    return [=](const std::string &dir, const std::string &clip) {
        Bytes b = rich_bytes(clip);
        put_be(b, RichLayout::mark_addr, 4, static_cast<uint32_t>(b.size()) + past);
        return with_playlist(dir, clip, b);
    };
}

uint16_t packet_pid(const uint8_t *sp) { return static_cast<uint16_t>((sp[5] & 0x1f) << 8 | sp[6]); }

// Offset in the source packet where its payload starts, or 192 for none.
size_t payload_start(const uint8_t *sp)
{
    int afc = sp[7] >> 4 & 3;
    if (!(afc & 1))
        return 192;
    return afc & 2 ? std::min<size_t>(192, 9 + sp[8]) : 8;
}

constexpr uint16_t VIDEO_PID = 0x1011, AUDIO_PID = 0x1100;

// Offset of the PES header that begins in source packet sp, or 0 for none.
size_t pes_at(const uint8_t *sp)
{
    size_t at = payload_start(sp);
    if (!(sp[5] & 0x40) || at + 9 > 192 || sp[at] || sp[at + 1] || sp[at + 2] != 1)
        return 0;
    return at;
}

// The clip with every byte of the video and audio payloads from byte `from`
// on random, but the packet headers, adaptation fields and PES headers kept.
Bytes random_payloads(Bytes clip, uint32_t seed, size_t from)
{
    std::mt19937 rng(seed);
    for (size_t off = from; off + 192 <= clip.size(); off += 192) {
        uint8_t *sp = &clip[off];
        uint16_t pid = packet_pid(sp);
        if (pid != VIDEO_PID && pid != AUDIO_PID)
            continue;
        size_t at = payload_start(sp);
        if (size_t pes = pes_at(sp))
            at = std::min<size_t>(192, pes + 9 + sp[pes + 8]);
        for (; at < 192; at++)
            sp[at] = static_cast<uint8_t>(rng());
    }
    return clip;
}

// The clip with every seventh video or audio source packet from byte `from`
// on damaged, in turn: a bad sync byte; an adaptation field longer than the
// packet; a payload start flag on a continuation (or a PES start stripped of
// its payload); a PES header length past the packet (or scrambling bits); a
// random PES packet length; the packet moved to the subtitle PID.
Bytes damaged_packets(Bytes clip, uint32_t seed, size_t from)
{
    std::mt19937 rng(seed);
    int kind = 0;
    for (size_t off = from, n = 0; off + 192 <= clip.size(); off += 192) {
        uint8_t *sp = &clip[off];
        uint16_t pid = packet_pid(sp);
        if ((pid != VIDEO_PID && pid != AUDIO_PID) || ++n % 7 != 0)
            continue;
        size_t pes = pes_at(sp);
        switch (kind++ % 6) {
        case 0:
            sp[4] = 0x46;
            break;
        case 1:
            sp[7] = static_cast<uint8_t>((sp[7] & 0xcf) | 0x30);
            sp[8] = 255;
            break;
        case 2:
            if (pes)
                sp[7] = static_cast<uint8_t>((sp[7] & 0xcf) | 0x20);
            sp[5] |= 0x40;
            break;
        case 3:
            if (pes)
                sp[pes + 8] = 255;
            else
                sp[7] |= 0xc0;
            break;
        case 4:
            if (pes)
                put_be(clip, off + pes + 4, 2, static_cast<uint16_t>(rng()));
            else
                sp[7] = static_cast<uint8_t>((sp[7] & 0xf0) | (rng() & 0x0f));
            break;
        default:
            sp[5] = static_cast<uint8_t>((sp[5] & 0xe0) | 0x12);
            sp[6] = 0x00;
            break;
        }
    }
    return clip;
}

// The clip with the time stamp of every PES header from byte `from` on
// random, so that the seek's bisection meets times in no order.
Bytes random_time_stamps(Bytes clip, uint32_t seed, size_t from)
{
    std::mt19937 rng(seed);
    for (size_t off = from; off + 192 <= clip.size(); off += 192) {
        size_t pes = pes_at(&clip[off]);
        if (pes && pes + 14 <= 192 && (clip[off + pes + 7] & 0x80))
            for (size_t k = 9; k < 14; k++)
                clip[off + pes + k] = static_cast<uint8_t>(rng());
    }
    return clip;
}

// The clip with every video PES packet of unannounced length (0), as
// transport streams often carry video: each ends at the next one's start.
Bytes unbounded_video(Bytes clip)
{
    for (size_t off = 0; off + 192 <= clip.size(); off += 192)
        if (size_t pes = pes_at(&clip[off]); pes && packet_pid(&clip[off]) == VIDEO_PID)
            put_be(clip, off + pes + 4, 2, 0);
    return clip;
}

// The clip with its video and audio packets moved to PIDs that nothing names
// (the program table still announces the old ones).
Bytes moved_pids(Bytes clip)
{
    for (size_t off = 0; off + 192 <= clip.size(); off += 192) {
        uint8_t *sp = &clip[off];
        uint16_t pid = packet_pid(sp);
        uint16_t to = pid == VIDEO_PID ? 0x0777 : pid == AUDIO_PID ? 0x0778 : pid;
        sp[5] = static_cast<uint8_t>((sp[5] & 0xe0) | to >> 8);
        sp[6] = static_cast<uint8_t>(to);
    }
    return clip;
}

// PTS of the PES header that begins in source packet sp, if any.
std::optional<uint64_t> packet_pts(const uint8_t *sp)
{
    size_t at = pes_at(sp);
    if (!at || at + 14 > 192 || !(sp[at + 7] & 0x80))
        return std::nullopt;
    const uint8_t *h = sp + at + 9;
    return (uint64_t(h[0] & 0x0e) << 29) | uint64_t(h[1]) << 22 | uint64_t(h[2] & 0xfe) << 14 |
           uint64_t(h[3]) << 7 | h[4] >> 1;
}

// The clip with a PES packet of random subtitle segments on the PG PID after
// every eighth source packet, stamped with the video's latest PTS. Half the
// segments have a real segment type and a length that matches their body,
// the others are random bytes throughout.
Bytes random_subtitles(const Bytes &clip, uint32_t seed)
{
    static const uint8_t types[] = {0x14, 0x15, 0x16, 0x17, 0x80};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(clip.size() * 2);
    uint64_t pts = 0;
    for (size_t off = 0; off + 192 <= clip.size(); off += 192) {
        const uint8_t *sp = &clip[off];
        if (packet_pid(sp) == VIDEO_PID)
            if (auto p = packet_pts(sp))
                pts = *p;
        out.insert(out.end(), sp, sp + 192);
        if (off / 192 % 8 != 7)
            continue;
        Bytes payload;
        for (int n = 1 + rng() % 4; n > 0; n--) {
            size_t body = rng() % 400;
            bool shaped = rng() % 2;
            payload.push_back(shaped ? types[rng() % 5] : static_cast<uint8_t>(rng()));
            uint16_t len = shaped ? static_cast<uint16_t>(body) : static_cast<uint16_t>(rng());
            payload.push_back(static_cast<uint8_t>(len >> 8));
            payload.push_back(static_cast<uint8_t>(len));
            for (size_t k = 0; k < body; k++)
                payload.push_back(static_cast<uint8_t>(rng()));
        }
        ts_write_pes(out, 0x1200, 0xbd, payload, pts);
    }
    ts_pad_to_unit(out);
    return out;
}

Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// A disc root of at least length characters that names dir itself ("/." steps).
std::string long_root(const std::string &dir, size_t length)
{
    std::string root = dir;
    while (root.size() < length)
        root += "/.";
    return root;
}

const std::vector<std::string> PLAYS_TO_END = {"a", "b", "move to next stream"};

std::vector<DamageCase> cases()
{
    using L = RichLayout;
    const Outcome R = Outcome::Refused, P = Outcome::Plays;
    return {
        // Intact titles: what the damage below is measured against.
        {"intact title", "10001", P, PLAYS_TO_END, title},
        {"intact rich playlist", "10002", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) { return with_playlist(d, c, rich_bytes(c)); }},

        // The disc tree and the playlist file.
        {"no BDMV", "10003", R, {}, [](const std::string &d, const std::string &) { return d; }},
        {"missing playlist", "10004", R, {},
         [](const std::string &d, const std::string &c) {
             title(d, c);
             fs::remove(d + "/BDMV/PLAYLIST/00000.mpls");
             return d;
         }},
        {"playlist is a folder", "10005", R, {},
         [](const std::string &d, const std::string &c) {
             title(d, c);
             fs::remove(d + "/BDMV/PLAYLIST/00000.mpls");
             fs::create_directory(d + "/BDMV/PLAYLIST/00000.mpls");
             return d;
         }},
        {"playlist is a FIFO", "10006", R, {},
         [](const std::string &d, const std::string &c) {
             title(d, c);
             fs::remove(d + "/BDMV/PLAYLIST/00000.mpls");
             if (mkfifo((d + "/BDMV/PLAYLIST/00000.mpls").c_str(), 0600) != 0)
                 throw std::runtime_error("mkfifo failed");
             return d;
         }},
        {"empty playlist", "10007", R, {},
         [](const std::string &d, const std::string &c) { return with_playlist(d, c, {}); }},
        {"playlist of 3 bytes", "10008", R, {},
         [](const std::string &d, const std::string &c) { return with_playlist(d, c, {'M', 'P', 'L'}); }},
        {"wrong magic", "10009", R, {},
         [](const std::string &d, const std::string &c) {
             Bytes b = rich_bytes(c);
             b[3] = 'T';
             return with_playlist(d, c, b);
         }},
        {"playlist cut in the stream table", "10010", R, {},
         [](const std::string &d, const std::string &c) {
             Bytes b = rich_bytes(c);
             b.resize(L::audio_entry + 3);
             return with_playlist(d, c, b);
         }},
        {"playlist cut in the marks", "10011", R, {},
         [](const std::string &d, const std::string &c) {
             Bytes b = rich_bytes(c);
             b.erase(b.end() - 5, b.end());
             return with_playlist(d, c, b);
         }},

        // Header fields past the end of the file.
        {"mark section at the end of the file", "10012", R, {}, rich_marks_at_end(0)},
        {"mark count cut by the end of the file", "10013", R, {}, rich_marks_at_end(static_cast<uint32_t>(-5))},
        {"mark section address 0xffffffff", "10014", R, {}, rich_patched(L::mark_addr, 4, 0xffffffff)},
        {"one more play item than written", "10015", R, {}, rich_patched(L::item_count, 2, 2)},
        {"65535 play items announced", "10016", R, {}, rich_patched(L::item_count, 2, 65535)},
        {"one more sub-path than written", "10017", P, PLAYS_TO_END, rich_patched(L::sub_count, 2, 2)},
        {"65535 sub-paths announced", "10018", R, {}, rich_patched(L::sub_count, 2, 65535)},
        {"one more mark than written", "10019", R, {}, rich_patched(L::marks + 4, 2, MARKS.size() + 1)},
        {"65535 marks announced", "10020", R, {}, rich_patched(L::marks + 4, 2, 65535)},

        // Play item and stream number table fields past their data.
        {"angle count 255 past the end", "10021", R, {},
         [](const std::string &d, const std::string &c) {
             Bytes b = rich_bytes(c);
             b[L::item_flags] = 0x11;
             b[L::table] = 255;
             return with_playlist(d, c, b);
         }},
        {"stream table length past the end", "10022", R, {}, rich_patched(L::table, 2, 0xffff)},
        {"stream table length shorter than its entries", "10023", R, {}, rich_patched(L::table, 2, 14)},
        // One entry more than written: the walk reads the next entries' bytes
        // as entries of the kind. An extra primary entry has a foreign coding
        // type (audio's for video, PG's for audio), so the title is refused
        // when it is opened; extra secondary entries run past the table's
        // length. Extra PG, IG and PiP entries stay inside the table and the
        // file, and leave play item 0's primary streams as they are: the title
        // plays. So does a sub-path read from the bytes of the mark section.
        {"one more primary video stream", "10024", R, {"a", "b"}, rich_patched(L::counts + 0, 1, 2)},
        {"one more primary audio stream", "10025", R, {"a", "b"}, rich_patched(L::counts + 1, 1, 2)},
        {"one more PG stream", "10026", P, PLAYS_TO_END, rich_patched(L::counts + 2, 1, 2)},
        {"one more IG stream", "10027", P, PLAYS_TO_END, rich_patched(L::counts + 3, 1, 2)},
        {"one more secondary audio stream", "10028", R, {}, rich_patched(L::counts + 4, 1, 2)},
        {"one more secondary video stream", "10029", R, {}, rich_patched(L::counts + 5, 1, 2)},
        {"one more PiP subtitle stream", "10030", P, PLAYS_TO_END, rich_patched(L::counts + 6, 1, 2)},
        // A count of 255 runs past the end of the file.
        {"255 primary video streams", "10054", R, {}, rich_patched(L::counts + 0, 1, 255)},
        {"255 primary audio streams", "10055", R, {}, rich_patched(L::counts + 1, 1, 255)},
        {"255 PG streams", "10056", R, {}, rich_patched(L::counts + 2, 1, 255)},
        {"255 IG streams", "10057", R, {}, rich_patched(L::counts + 3, 1, 255)},
        {"255 secondary audio streams", "10058", R, {}, rich_patched(L::counts + 4, 1, 255)},
        {"255 secondary video streams", "10059", R, {}, rich_patched(L::counts + 5, 1, 255)},
        {"255 PiP subtitle streams", "10060", R, {}, rich_patched(L::counts + 6, 1, 255)},
        {"255 streams of every kind announced", "10031", R, {},
         [](const std::string &d, const std::string &c) {
             Bytes b = rich_bytes(c);
             std::fill_n(b.begin() + L::counts, 7, 255);
             return with_playlist(d, c, b);
         }},
        {"stream entry length 255", "10032", R, {}, rich_patched(L::video_entry, 1, 255)},
        {"attribute length 255", "10033", R, {}, rich_patched(L::audio_entry + 10, 1, 255)},
        {"secondary audio reference count 255", "10034", R, {}, rich_patched(L::sec_audio_refs, 1, 255)},
        {"PiP reference count 255", "10035", R, {}, rich_patched(L::sec_video_pip_refs, 1, 255)},
        {"sub-play item count 255", "10036", R, {}, rich_patched(L::sub_item_count, 1, 255)},
        {"clip entry count 255", "10037", R, {}, rich_patched(L::sub_clip_entries, 1, 255)},

        // Large tables whose data is all there.
        {"65535 marks written", "10038", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) {
             MplsDesc t = title_for(material->title, c);
             MplsMark m = t.marks[0];
             t.marks.assign(65535, m);
             return with_playlist(d, c, mpls_write(t));
         }},
        {"255 PG streams written", "10039", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) {
             MplsDesc t = title_for(material->title, c);
             MplsStream pg = t.items[0].pg[0];
             t.items[0].pg.assign(255, pg);
             return with_playlist(d, c, mpls_write(t));
         }},

        // Clip names and the disc root as parts of paths.
        {"clip name with a slash", "10040", R, {},
         [](const std::string &d, const std::string &c) {
             Bytes b = rich_bytes(c);
             b[L::item + 4] = '/';
             // The clip is there under the path the name would lead to.
             fs::create_directories(d + "/BDMV/STREAM/10");
             fs::copy_file(material->clip_path, d + "/BDMV/STREAM/10/40.m2ts");
             return with_playlist(d, c, b);
         }},
        {"clip name with a NUL", "10041", R, {},
         [](const std::string &d, const std::string &c) {
             Bytes b = rich_bytes(c);
             b[L::item + 6] = 0;
             // A clip of the name cut at the NUL is there.
             copy_clip(d, "1004", material->clip_path);
             return with_playlist(d, c, b);
         }},
        {"disc root of 600 characters", "10042", R, {},
         [](const std::string &d, const std::string &c) { return long_root(title(d, c), 600); }},
        {"disc root of 5000 characters", "10043", R, {},
         [](const std::string &d, const std::string &c) { return long_root(title(d, c), 5000); }},

        // The clip file.
        {"missing clip", "10044", R, {},
         [](const std::string &d, const std::string &c) {
             make_disc(d, mpls_write(title_for(material->title, c)));
             return d;
         }},
        {"clip is a FIFO", "10045", R, {},
         [](const std::string &d, const std::string &c) {
             make_disc(d, mpls_write(title_for(material->title, c)));
             if (mkfifo((d + "/BDMV/STREAM/" + c + ".m2ts").c_str(), 0600) != 0)
                 throw std::runtime_error("mkfifo failed");
             return d;
         }},
        {"empty clip", "10046", R, {"a"},
         [](const std::string &d, const std::string &c) { return with_clip(d, c, {}); }},
        {"clip shorter than a unit", "10047", R, {"a"},
         [](const std::string &d, const std::string &c) {
             return with_clip(d, c, Bytes(material->clip.begin(), material->clip.begin() + 6000));
         }},
        {"clip cut in the middle of a unit", "10048", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) {
             size_t units = material->clip.size() / 6144;
             Bytes b(material->clip.begin(), material->clip.begin() + static_cast<long>(units / 2 * 6144 + 3000));
             return with_clip(d, c, b);
         }},
        {"clip of random bytes", "10049", R, {"a"},
         [](const std::string &d, const std::string &c) { return with_clip(d, c, random_bytes(200 * 1024, 49)); }},
        // With every payload random the probe finds no picture size.
        {"clip of valid packets with random payloads", "10050", R, {"a"},
         [](const std::string &d, const std::string &c) {
             return with_clip(d, c, random_payloads(material->clip, 50, 0));
         }},
        // The first units intact, so the probe finds the streams' parameters
        // and the decoders are fed random payloads from then on.
        {"random payloads after the first units", "10061", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) {
             return with_clip(d, c, random_payloads(material->clip, 61, 4 * 6144));
         }},
        // The program table names PIDs that carry nothing: the probe finds no
        // parameters for them, the playlist's attributes stand in, and the
        // walker reaches the end without a packet to decode.
        {"clip whose PIDs match nothing", "10051", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) { return with_clip(d, c, moved_pids(material->clip)); }},
        {"damaged packets after the first units", "10062", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) {
             return with_clip(d, c, damaged_packets(material->clip, 62, 4 * 6144));
         }},
        {"random time stamps after the first unit", "10063", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) {
             return with_clip(d, c, random_time_stamps(material->clip, 63, 6144));
         }},
        {"video PES packets of unannounced length", "10064", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) { return with_clip(d, c, unbounded_video(material->clip)); }},
        {"six-channel audio", "10052", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) {
             make_disc(d, mpls_write(title_for(material->six_title, c)));
             return copy_clip(d, c, material->six_path);
         }},
        {"random subtitle segments in a real title", "10053", P, PLAYS_TO_END,
         [](const std::string &d, const std::string &c) {
             return with_clip(d, c, random_subtitles(material->clip, 53));
         }},
    };
}

// Probe files that the program made for clip (temp_<clip>_XXXXXX.m2ts).
std::vector<std::string> probes_of(const std::string &clip)
{
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator("/tmp")) {
        std::string name = entry.path().filename().string();
        if (name.rfind("temp_" + clip, 0) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

// The problem that output shows: the lines of want missing (in order), or a
// sanitizer report. Empty when none.
std::string check_output(const std::vector<std::string> &out, const std::string &err,
                         const std::vector<std::string> &want)
{
    size_t at = 0;
    for (const std::string &w : want) {
        while (at < out.size() && out[at] != w)
            at++;
        if (at == out.size())
            return "line \"" + w + "\" missing (in order)";
        at++;
    }
    for (const char *report : {"Sanitizer", "runtime error:"})
        if (err.find(report) != std::string::npos)
            return std::string("sanitizer report: ") + report;
    return {};
}

struct CaseResult {
    std::vector<std::string> problems;
    std::string out, err;
    double seconds = 0;
};

std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

CaseResult run_case(const DamageCase &c)
{
    CaseResult res;
    auto fail = [&](const std::string &why) { res.problems.push_back(why); };
    auto started = Clock::now();
    TempDir tmp;
    std::string root;
    try {
        root = c.make(tmp.path, c.clip);
    } catch (const std::exception &e) {
        fail(std::string("making the disc: ") + e.what());
        return res;
    }
    {
        Player player({root});
        if (c.outcome == Outcome::Refused) {
            std::optional<int> status = player.wait_exit(EXIT_LIMIT);
            if (!status)
                fail("still running after " + std::to_string(EXIT_LIMIT) + " s (hang)");
            else if (*status != 1)
                fail("exit status " + std::to_string(*status) + (*status > 128 ? " (signal)" : ""));
            std::vector<std::string> out = player.lines();
            if (std::find(out.begin(), out.end(), "ERROR: can't initialize") == out.end())
                fail("no \"ERROR: can't initialize\"");
        } else {
            if (!player.wait_line("b", OPEN_LIMIT))
                fail("the title was not opened");
            bool ends = std::find(c.lines.begin(), c.lines.end(), "move to next stream") != c.lines.end();
            if (ends && !player.wait_line("move to next stream", END_LIMIT))
                fail("the clip was not played to its end");
            // The console answers, in order, while the engine has played or is playing.
            for (const char *cmd : {"pause", "playback", "mark 1", "stop"}) {
                std::string answer = std::string(cmd).rfind("mark", 0) == 0 ? "INFO: seek to" : "INFO: " +
                                                                              std::string(cmd);
                player.send(std::string(cmd) + "\n");
                auto line = player.next_line(ANSWER_LIMIT, "^(INFO|ERROR):");
                if (!line || line->rfind(answer, 0) != 0)
                    fail(std::string("\"") + cmd + "\" answered with " + (line ? "\"" + *line + "\"" : "nothing"));
            }
            // The walker has fed the decoders the whole clip; played on, the
            // ring plays out, and then every picture has been through the
            // clock too: a damage that breaks the presentation has broken it
            // by then.
            if (ends) {
                player.send("playback\n");
                if (!player.wait_line("INFO: playback", ANSWER_LIMIT) || !played_out(player, END_LIMIT))
                    fail("the status never said the title had ended");
            }
            if (!player.alive())
                fail("ended by itself, status " + std::to_string(player.wait_exit(0).value_or(-1)));
            player.send("pause\n");
            if (!player.wait_line("INFO: pause", ANSWER_LIMIT))
                fail("no answer once the title had played out");
        }
        // Lines and sanitizer reports are read only after the process has
        // ended or been answered, so the check sees all it has said.
        res.out = joined(player.lines()) + player.partial_line();
        res.err = player.err_text();
        std::string bad = check_output(player.lines(), res.err, c.lines);
        if (!bad.empty())
            fail(bad);
    }
    // The player is gone (the destructor ends a running one): its probe file must be too.
    for (const std::string &p : probes_of(c.clip)) {
        fail("probe file left: " + p);
        std::error_code ec;
        fs::remove(p, ec);
    }
    res.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return res;
}

TEST(DamagedDisc, EveryCaseOpensAndPlaysOrIsRefused)
{
    Material m;
    m.clip_path = encode_clip(base_spec());
    m.six_path = encode_clip(six_channel_spec());
    m.clip = read_file(m.clip_path);
    m.title = title_playlist(base_spec(), m.clip_path, MARKS);
    m.six_title = title_playlist(six_channel_spec(), m.six_path, MARKS);
    material = &m;

    const std::vector<DamageCase> table = cases();
    std::vector<CaseResult> results(table.size());
    std::atomic<size_t> next{0};
    // Playing cases mostly wait; a few at a time per processor keep the run short.
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 12u);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; w++)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < table.size();)
                results[i] = run_case(table[i]);
        });
    for (auto &t : pool)
        t.join();
    material = nullptr;

    int refused = 0, plays = 0;
    for (size_t i = 0; i < table.size(); i++) {
        const DamageCase &c = table[i];
        const CaseResult &r = results[i];
        (c.outcome == Outcome::Refused ? refused : plays)++;
        printf("  %-48s %-8s %5.1f s%s\n", c.name, c.outcome == Outcome::Refused ? "refused" : "plays",
               r.seconds, r.problems.empty() ? "" : "  FAILED");
        for (const std::string &p : r.problems)
            ADD_FAILURE() << c.name << " (clip " << c.clip << "): " << p << "\n--- stdout\n"
                          << r.out << "--- stderr (tail)\n"
                          << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    }
    printf("%zu cases: %d refused, %d play\n", table.size(), refused, plays);
}

}  // namespace
