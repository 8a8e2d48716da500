// Writes seed inputs for the fuzz targets: pieces of the shared fixtures in
// each target's input layout, and small inputs made with the test writers.
//
// usage: fuzz_seeds <corpus folder> <shared folder>
// Files go to <corpus folder>/<target>/; existing files are overwritten.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "clpi_writer.h"
#include "disc_image.h"
#include "ig_writer.h"
#include "sound_writer.h"
#include "m2ts.h"
#include "mpls_writer.h"
#include "nav_writer.h"
#include "pgs_writer.h"
#include "testutil.h"
#include "ts_writer.h"
#include "udf_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Set once in main, before the first call of seed, which puts each target's folder under it.
std::string out_root;

// The target name becomes the folder name. Creating a folder that already exists is no error, so
// several seeds can share one.
void seed(const char *target, const std::string &name, const Bytes &bytes)
{
    fs::create_directories(out_root + "/" + target);
    write_file(out_root + "/" + target + "/" + name, bytes);
}

// The first n bytes, or all of b when it is shorter, so a small fixture gives a smaller seed and
// not a read past its end.
Bytes head(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }

// Demultiplexer input: PID selection, reset points, packets.
Bytes demux_input(const Bytes &packets, unsigned reset1 = 0xffff, unsigned reset2 = 0xffff, bool repeat = false)
{
    Bytes b;
    // The fourth value is above 8191, the largest 13-bit PID, so no packet can match it and that
    // slot stays unused.
    for (unsigned pid : {0x1011u, 0x1100u, 0x1200u, 0xffffu})
        put16(b, pid);
    // The default index 0xffff lies beyond the submissions these small seeds reach, so no reset
    // happens unless one is asked for.
    put16(b, reset1);
    put16(b, reset2);
    // Closes the 13-byte header: 8 bytes of PIDs, 4 of reset indexes and this flag. The packets
    // must start right after it.
    b.push_back(repeat ? 1 : 0);
    b.insert(b.end(), packets.begin(), packets.end());
    return b;
}

// Subtitle input: overlay and picture sizes, padding, length-prefixed segments.
Bytes subtitle_input(const std::vector<Bytes> &segments, uint8_t w, uint8_t h)
{
    // Sizes are stored less one, so 64 is written as 63. Overlay and picture get the same size
    // here.
    Bytes b = {uint8_t(w - 1), uint8_t(h - 1), uint8_t(w - 1), uint8_t(h - 1), 3, 5};
    for (const Bytes &s : segments) {
        // The prefix and the copy below use the same limit of 0x7fff bytes. If they differed for a
        // long segment, the next prefix would be looked for in the wrong place.
        put16(b, unsigned(std::min<size_t>(s.size(), 0x7fff)));
        b.insert(b.end(), s.begin(), s.begin() + long(std::min<size_t>(s.size(), 0x7fff)));
    }
    return b;
}

// The PES payloads of pid in a clip, through the real demultiplexer.
std::vector<Bytes> payloads(const Bytes &clip, int pid, size_t max_count)
{
    std::vector<Bytes> out;
    // The demultiplexer keeps its state outside this function, so each call starts it afresh, and
    // nothing collected from an earlier clip gets into this result.
    m2tsInitialize();
    const int proc[4] = {pid, 0xffff, 0xffff, 0xffff};
    // Stops at max_count payloads or at the last whole packet. A payload still being collected at
    // the end of the clip is not returned.
    for (size_t at = 0; at + M2TS_PACKET_SIZE <= clip.size() && out.size() < max_count;
         at += M2TS_PACKET_SIZE) {
        int got_pid = -1;
        int32_t len = 0;
        int r = m2tsSet192Data(clip.data() + at, &got_pid, &len, proc);
        // M2TS_ENDED hands out the finished payload without taking the packet just given, so
        // stepping back cancels the loop's advance. At offset 0 the unsigned value wraps and the
        // advance brings it back to 0.
        if (r == M2TS_ENDED)
            at -= M2TS_PACKET_SIZE;  // submitted again
        if (r == M2TS_COMPLETE || r == M2TS_ENDED) {
            // The bytes lie in the demultiplexer's own buffer, so they are copied out before the
            // next packet is submitted. len is replaced by the length that belongs to these bytes.
            unsigned char *d = get_m2tsStreamData(got_pid, &len);
            out.emplace_back(d, d + len);
        }
    }
    return out;
}

void playlist_seeds(const std::string &shared)
{
    for (const char *name : {"tiny", "simple", "large", "multi-angle"})
        seed("playlist", name, read_file(shared + "/fixtures/mpls/" + name + ".mpls"));
    seed("playlist", "disc", read_file(shared + "/fixtures/discs/h264-ac3-pgs/BDMV/PLAYLIST/00000.mpls"));
    seed("playlist", "written-simple", mpls_write(mpls_simple_title(0, 45000, {0, 100}, {0x1100, 0x1101})));

    // Every table kind at once: angles, secondary streams, sub-paths with clips.
    MplsDesc d = mpls_simple_title(0, 90000, {0});
    // A reference into d, so the settings below change the description that is written at the end.
    MplsPlayItem &it = d.items[0];
    it.multiangle = true;
    // The count includes the item's own clip, so 2 goes with a single extra entry in angles.
    it.angle_count = 2;
    it.angles = {MplsAngle{"00001"}};
    it.ig = {MplsStream{}};
    it.sec_audio = {MplsStream{1, 0, 0, 0x1a00, 0x81, 3, 1, "fra", {0}, {}}};
    it.sec_video = {MplsStream{1, 0, 0, 0x1b00, 0x1b, 6, 1, "", {0}, {1}}};
    it.pip_pg = {MplsStream{}};
    MplsSubPlayItem spi;
    spi.multiclip = true;
    spi.clips = {MplsSubClip{"00003"}};
    // One sub-path with two play items: the one with several clips, and one left at its defaults.
    d.subpaths = {MplsSubPath{5, 0, {spi, MplsSubPlayItem{}}}};
    seed("playlist", "written-all-tables", mpls_write(d));

    ClpiDesc c;
    c.stc = {{0x1001, 0, 100, 9000}, {0x1001, 800, 9000, 20000}};
    c.streams = {{0x1011, 0x1b}, {0x1100, 0x81}, {0x1200, 0x90}};
    ClpiEpStream ep;
    for (uint32_t k = 0; k < 40; k++)
        ep.entries.push_back({0x1fffe0000ull + uint64_t(k) * 45045, k * 900});
    // The second stream has no entries, so the map also holds an empty table.
    c.ep_map = {ep, {0x1100, {}}};
    seed("clpi", "written-wrap", clpi_write(c));
}

void demux_seeds(const Bytes &clip)
{
    seed("demux", "disc-4-units", demux_input(head(clip, 4 * M2TS_UNIT_SIZE)));
    // A unit is 32 packets, so the resets before submissions 7 and 40 fall in the first and the
    // second of the two units, in the middle of the stream.
    seed("demux", "disc-reset", demux_input(head(clip, 2 * M2TS_UNIT_SIZE), 7, 40));
    Bytes w;
    ts_write_pes(w, 0x1011, 0xe0, Bytes(700, 0x11), 90000);
    // The two 0x1100 payloads announce no length, so the first can end only when the second
    // begins; that is the M2TS_ENDED path, where a packet is submitted again.
    ts_write_pes(w, 0x1100, 0xbd, Bytes(300, 0x22), 90000, false);
    ts_write_pes(w, 0x1100, 0xbd, Bytes(200, 0x33), 93000, false);
    ts_write_pes(w, 0x1200, 0xbd, Bytes(40, 0x44), 93000);
    seed("demux", "written-bounded-unbounded", demux_input(w));
    // Collection that begins without a PES header (no announced length),
    // continued past the buffer's end.
    Bytes big;
    TsPacketSpec cont;
    cont.pid = 0x1100;
    SourcePacket more = ts_packet(cont, Bytes(184, 0x77));
    // Four packets are enough because the repeat flag has the target go round them up to 8192
    // submissions: 8192 times 184 bytes is 1507328, well past the 1048576 of the buffer.
    for (int k = 0; k < 4; k++)
        big.insert(big.end(), more.begin(), more.end());
    seed("demux", "written-past-buffer", demux_input(big, 0xffff, 0xffff, true));
    Bytes a;
    TsPacketSpec s;
    s.pusi = true;
    s.adaptation_length = 150;
    Bytes pes = pes_header(0xe0, 1000, 20);
    pes.resize(pes.size() + 20, 0x55);
    SourcePacket p1 = ts_packet(s, pes);
    s.pusi = false;
    // The spec is reused, so the adaptation length of 150 stays, but this packet carries no
    // payload bytes to collect.
    s.adaptation_only = true;
    SourcePacket p2 = ts_packet(s, {});
    a.insert(a.end(), p1.begin(), p1.end());
    a.insert(a.end(), p2.begin(), p2.end());
    seed("demux", "written-adaptation", demux_input(a));
}

void subtitle_seeds(const Bytes &clip)
{
    std::vector<Bytes> segs = payloads(clip, 0x1200, 64);
    // The disc's segments in order, in seeds of a few KB.
    size_t k = 0;
    // k is not reset between seeds: each one goes on where the last stopped, and after four seeds
    // the remaining segments are dropped.
    for (int n = 0; k < segs.size() && n < 4; n++) {
        std::vector<Bytes> part;
        size_t bytes = 0;
        // With sizes 2500, 3000 and 900 the first two share a seed, since 6400 is not below 6000,
        // and the third opens the next. The test for an empty part lets an oversized segment in
        // alone; without it k would never move past that segment.
        for (; k < segs.size() && (part.empty() || bytes + segs[k].size() < 6000); k++) {
            bytes += segs[k].size();
            // Only a segment that is alone in its seed can be long enough to be cut here.
            part.push_back(head(segs[k], 6000));
        }
        seed("subtitles", "disc-" + std::to_string(n), subtitle_input(part, 64, 64));
    }
    const std::vector<PgsPaletteEntry> palette = {{1, 235, 128, 128, 255}, {2, 81, 90, 240, 128}};
    Bytes bitmap(12 * 6);
    // Indexes run 0, 1, 2, 0 and so on. The palette above defines 1 and 2 only, so a third of the
    // pixels have no entry of their own.
    for (size_t i = 0; i < bitmap.size(); i++)
        bitmap[i] = uint8_t(i % 3);
    std::vector<Bytes> set = pgs_display_set(64, 48, 0, 5, 7, palette, bitmap, 12, 6);
    std::vector<Bytes> clear = pgs_clear_set(64, 48, 1);
    // The clearing set goes in the same seed, so one input both shows a picture and takes it away.
    set.insert(set.end(), clear.begin(), clear.end());
    seed("subtitles", "written-set", subtitle_input(set, 64, 48));
    // The 20x20 object is placed at 30,30 and so reaches 50, ten pixels beyond the 40x40 picture
    // on the right and at the bottom.
    std::vector<Bytes> split = {pgs_composition(40, 40, 0, {{0, 0, 30, 30}}), pgs_window(30, 30, 20, 20),
                                pgs_palette(palette)};
    std::vector<Bytes> pieces = pgs_object_split(0, 0, 20, 20, pgs_rle_encode(Bytes(400, 2), 20, 20,
                                                                              PgsRle::LongColor), 7);
    // The pieces must stay in order and come before the end segment, which closes the display set.
    split.insert(split.end(), pieces.begin(), pieces.end());
    split.push_back(pgs_end());
    seed("subtitles", "written-split-clipped", subtitle_input(split, 40, 40));
}

void seek_seeds(const Bytes &clip)
{
    Bytes b;
    // The input starts with the time to seek to in four bytes, here four seconds at 45 kHz; the
    // clip follows.
    put32(b, 4 * 45000);
    Bytes disc = head(clip, 12 * M2TS_UNIT_SIZE);
    b.insert(b.end(), disc.begin(), disc.end());
    seed("seek", "disc-12-units", b);
    for (uint32_t target : {0u, 3003u * 5, 3003u * 40}) {
        Bytes r;
        put32(r, target);
        // The stamps start 4096 below 2^32 and rise by 6006, so the second one already passes the
        // 32-bit limit. The targets are 0, 15015 and 120120.
        Bytes rising = ts_rising_clip(12, 0x1011, 0xfffff000u, 3003 * 2);
        r.insert(r.end(), rising.begin(), rising.end());
        seed("seek", "written-rising-" + std::to_string(target), r);
    }
}

void console_seeds()
{
    // Puts the four leading bytes in front of the command text, with nothing in between.
    auto text = [](const Bytes &h, const std::string &t) {
        Bytes b = h;
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    // Track numbers are given in decimal here: 4113 is 0x1011, 4352 is 0x1100 and 4608 is 0x1200.
    seed("console", "commands",
         text({0x03, 0xaa, 0x0f, 0x80}, "mark 0\nmark 2\nmark 3\ntime 90000\nvideo 4113\naudio 4352\n"
                                        "subtitle 65535\nsubtitle 4608 text\npause\nplayback\nstop\n"));
    // 4294967296 is 2^32, one more than a 32-bit time can hold. The last word has no line end, so
    // the input stops inside a command.
    seed("console", "refusals",
         text({0x00, 0x00, 0x00, 0x40}, "mark\nmark x\ntime -1\ntime 4294967296\nvideo 1\naudio\n"
                                        "subtitles 1\npause \n\nstop\r\nunfinished"));
    // A command follows quit, so the input does not end where the session does.
    seed("console", "newer",
         text({0x35, 0x5a, 0x2f, 0x60}, "chapter 1\nchapter 2 \nchapter 3x\nseek 5\nseek 0:00:05.25\nseek +3\n"
                                        "seek -10.5\nseek 1:5\nseek 99\nstatus\naudio 0x1101\nvideo 0x1012 hex\n"
                                        "quit\nstatus\n"));
    // A valid command comes after the 1030 letters, so the input also covers what happens to the
    // line after an overlong one.
    seed("console", "long-line", text({0x01, 0xff, 0x05, 0x10}, std::string(1030, 'a') + "\nmark 0\n"));
}

// Navigation input: the index file's length, the index file, the movie
// object file.
Bytes navigation_input(const Bytes &index, const Bytes &mobj)
{
    Bytes b;
    // Two bytes hold lengths up to 65535, so the index file must not be larger, or the target
    // would split the two files at the wrong place.
    put16(b, unsigned(index.size()));
    b.insert(b.end(), index.begin(), index.end());
    b.insert(b.end(), mobj.begin(), mobj.end());
    return b;
}

void navigation_seeds(const std::string &shared)
{
    const std::string disc = shared + "/fixtures/discs/h264-ac3-pgs/BDMV/";
    seed("navigation", "disc", navigation_input(read_file(disc + "index.bdmv"), read_file(disc + "MovieObject.bdmv")));
    IndexDesc index;
    index.first_play = {1, 1, 0};
    index.titles = {{1, 0, 1}, {2, 2, 0, "00001"}, {1, 0, 2}};
    // Each command group, registers of both kinds, calls and a loop.
    const std::vector<MovieObjectDesc> objects = {
        {false, false, false, {nav_play(0), nav_jump_title(1)}},
        {true, false, false,
         {nav_move(1, imm(7)), nav_set(0, 6, {gpr(1), imm(3)}), nav_compare(2, gpr(1), imm(2)),
          nav_branch(2, 0, {gpr(1)}), nav_set(1, 1, {imm(0x80018000), imm(0)}), nav_branch(1, 2, {imm(2)}),
          nav_branch(1, 3, {imm(3)})}},
        {false, false, false,
         {nav_set(0, 3, {gpr(0), psr(20)}), nav_branch(0, 1, {imm(0)}), nav_branch(1, 4)}},
    };
    // The target stops a title's commands after 20000 steps, so the endless loop in these objects
    // does not hang it.
    seed("navigation", "written", navigation_input(index_write(index), mobj_write(objects)));
}

// Menu input: operations, then a menu's segments.
void ig_seeds()
{
    // The target reads the number of operations from the low 4 bits of the first byte, so ops may
    // hold at most 15. With 16 it would read 0 and take the operations for segments.
    const auto input = [](const Bytes &ops, const Bytes &segments) {
        Bytes b{uint8_t(ops.size())};
        b.insert(b.end(), ops.begin(), ops.end());
        b.insert(b.end(), segments.begin(), segments.end());
        return b;
    };
    // Down, right, activate (page 1), down (auto-action), pop-up on, activate.
    const Bytes walk = {0x08, 0x18, 0x01, 0x08, 0x0a, 0x01};
    // An operation byte is the argument times 8 plus the operation: 0x18 is operation 0 (move)
    // with argument 3, and 0x0a is operation 2 (pop-up) with argument 1.
    seed("ig", "written", input(walk, ig_join(ig_sample_display_set())));
    // Pop-up on, activate, then the user timeout, which the walk above does not reach.
    seed("ig", "written-popup", input({0x0a, 0x01, 0x05}, ig_join(ig_sample_display_set(true))));
    seed("ig", "written-fragments", input(walk, ig_join(ig_sample_display_set(false, 40, 6))));
}

}  // namespace

// Small UDF images: a playlist and a clip of a few units made by a real
// tool, the same as UDF 2.50 with a metadata partition and the clip in two
// extents, and the first with an encrypted disc's key files; and a bare
// clip, whose tables and time stamps make its title.
void image_seeds(const std::string &shared, const Bytes &clip)
{
    seed("image", "clip", head(clip, 8 * M2TS_UNIT_SIZE));
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    make_disc(root, read_file(shared + "/fixtures/discs/h264-ac3-pgs/BDMV/PLAYLIST/00000.mpls"));
    add_clip(root, "00000", head(clip, 4 * M2TS_UNIT_SIZE));
    make_udf_image(root, tmp.path + "/plain.iso");
    seed("image", "plain", read_file(tmp.path + "/plain.iso"));
    // Extents are limited to two units, so the clip of four units is split in two.
    write_udf_image(root, tmp.path + "/metadata.iso", UdfWriterOptions{0x0250, 2 * M2TS_UNIT_SIZE, true});
    seed("image", "metadata-partition", read_file(tmp.path + "/metadata.iso"));
    // Encrypts the folder in place, so it must come after both plain images are made from the same
    // folder; earlier, they would hold encrypted files too.
    aacs_encrypt_tree(root, AacsKey{});
    make_udf_image(root, tmp.path + "/aacs.iso");
    seed("image", "aacs", read_file(tmp.path + "/aacs.iso"));
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <corpus folder> <shared folder>\n", argv[0]);
        return 2;
    }
    // Must be set before the calls below, since seed builds each path from it.
    out_root = argv[1];
    const std::string shared = argv[2];
    // Read once and handed to each function that cuts pieces from it.
    const Bytes clip = read_file(shared + "/fixtures/discs/h264-ac3-pgs/BDMV/STREAM/00000.m2ts");
    playlist_seeds(shared);
    demux_seeds(clip);
    subtitle_seeds(clip);
    seek_seeds(clip);
    console_seeds();
    image_seeds(shared, clip);
    navigation_seeds(shared);
    ig_seeds();
    // A sound of one channel, one of two, and one with no samples at all, which the target must
    // accept as whole frames.
    seed("menu_sound", "written",
         sound_file_write({sound_tone(1000, 0.01, 1, 8000), sound_tone(2000, 0.01, 2, 8000), {1, {}}}));
    return 0;
}
