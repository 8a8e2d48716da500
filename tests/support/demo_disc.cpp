/*
 * Builds test discs on disk by encoding clips and splicing extra display sets into their bytes.
 * One path draws text into bitmaps and adds them to a clip as subtitles; the other puts a menu in
 * front of the first picture of two clips, then writes playlists, index, movie objects and sounds
 * that lead to them. Both use one search over the video packets to turn a time into a byte offset.
 * A clip has to be written before subtitles are added, because that step reads and rewrites it in
 * place.
 */
#include "demo_disc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "ig_writer.h"
#include "media.h"
#include "mpls_writer.h"
#include "nav_writer.h"
#include "pgs_writer.h"
#include "sound_writer.h"
#include "testutil.h"
#include "ts_writer.h"

// The demo disc numbers its subtitles by position here, and the font has digits 1 to 4 only, so a
// fifth mark needs a new glyph first. The marks must also lie within the 40 second clip.
const std::vector<double> demo_marks = {0.0, 10.0, 20.0, 30.0};

namespace {

constexpr int VIDEO_W = 1280, VIDEO_H = 720;
constexpr uint16_t VIDEO_PID = 0x1011;
// Four bytes come ahead of each 188-byte transport packet, so the sync byte sits at offset 4.
constexpr size_t SP = 192;  // source packet

// 5 x 7 glyphs, one string of five cells per row ('#': ink).
const std::map<char, std::vector<const char *>> glyphs = {
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {' ', {"     ", "     ", "     ", "     ", "     ", "     ", "     "}},
};
constexpr int SCALE = 6, MARGIN = 12;
// Palette entries: 0 clear, 1 white letters, 2 a dark half-transparent band.
const std::vector<PgsPaletteEntry> palette = {{0, 16, 128, 128, 0}, {1, 235, 128, 128, 255}, {2, 16, 128, 128, 160}};

// Rows run top to bottom without padding, one palette index per byte.
struct Bitmap {
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
};

// A character without a glyph, lower case included, makes glyphs.at throw std::out_of_range.
// "CHAPTER 1" has 9 characters, giving 9 * 36 - 6 + 24 = 342 by 42 + 24 = 66 pixels.
Bitmap text_bitmap(const std::string &text)
{
    Bitmap b;
    const int cell = 6 * SCALE;  // a glyph and one column of space
    b.w = int(text.size()) * cell - SCALE + 2 * MARGIN;
    b.h = 7 * SCALE + 2 * MARGIN;
    // Everything starts as band, so the loops below need to set only the ink.
    b.pixels.assign(size_t(b.w) * size_t(b.h), 2);
    for (size_t k = 0; k < text.size(); ++k) {
        const std::vector<const char *> &g = glyphs.at(text[k]);
        // Dividing by SCALE repeats each glyph dot as a 6 x 6 block: pixel columns 12 to 17 all
        // read cell 2.
        for (int row = 0; row < 7 * SCALE; ++row)
            for (int col = 0; col < 5 * SCALE; ++col)
                if (g[size_t(row / SCALE)][col / SCALE] == '#')
                    b.pixels[size_t(MARGIN + row) * size_t(b.w) + size_t(MARGIN + int(k) * cell + col)] = 1;
    }
    return b;
}

// Offset of the first video source packet that begins a PES packet with a
// PTS of at least pts (90 kHz, on the 2^33 circle: up to half of it ahead;
// -1: any PTS), or the end of the clip; sets *found to its PTS.
size_t video_start_at(const std::vector<uint8_t> &clip, int64_t pts, uint64_t *found)
{
    for (size_t at = 0; at + SP <= clip.size(); at += SP) {
        const uint8_t *ts = &clip[at + 4];
        const uint16_t pid = uint16_t((ts[1] & 0x1f) << 8 | ts[2]);
        // Bit 0x40 marks a packet where a PES packet starts; the others hold no header to read a
        // PTS from.
        if (ts[0] != 0x47 || pid != VIDEO_PID || !(ts[1] & 0x40))
            continue;
        size_t pes = 4;
        // An adaptation field pushes the payload back by its length byte plus the length that byte
        // holds.
        if (ts[3] & 0x20)
            pes += 1 + ts[4];
        // The size test comes first because a long adaptation field could put pes beyond the
        // packet. The 14 bytes run up to the last PTS byte; bit 0x80 says that a PTS is there.
        if (pes + 14 > 188 || ts[pes] != 0 || ts[pes + 1] != 0 || ts[pes + 2] != 1 || !(ts[pes + 7] & 0x80))
            continue;
        const uint8_t *p = ts + pes + 9;
        // The 33 bits are spread over five bytes with marker bits between them, which the masks
        // and shifts drop. Bytes 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second.
        const uint64_t t = uint64_t(p[0] & 0x0e) << 29 | uint64_t(p[1]) << 22 | uint64_t(p[2] & 0xfe) << 14 |
                           uint64_t(p[3]) << 7 | uint64_t(p[4]) >> 1;
        // Subtracting modulo 2^33 keeps the order across a wrap: for pts 0x1fffffff0, a t of 0x10
        // is 0x20 ahead and matches, while a t one tick before pts comes out as 2^33 - 1 and does
        // not.
        if (pts < 0 || ((t - uint64_t(pts)) & 0x1ffffffffULL) < (1ULL << 32)) {
            *found = t;
            return at;
        }
    }
    *found = uint64_t(pts);
    // With no picture late enough, the caller appends at the end and keeps the time it asked for.
    return clip.size();
}

}  // namespace

// Cue times are seconds from the first video PTS in the clip, not absolute stream times.
void add_text_subtitles(const std::string &clip_path, int video_w, int video_h, const std::vector<TextCue> &cues)
{
    std::vector<uint8_t> clip = read_file(clip_path);
    uint64_t first = 0;
    video_start_at(clip, -1, &first);
    // Each display set goes in just before the picture it is first shown
    // with: the player shows a subtitle from its place in the clip on.
    for (size_t k = 0; k < cues.size(); ++k) {
        const Bitmap text = text_bitmap(cues[k].text);
        // Centred, with a gap of a fifteenth of the height below: 342 x 66 text on 1280 x 720
        // lands at x 469, y 606. The text has to fit the picture, since a negative difference
        // would wrap in uint16_t.
        const uint16_t x = uint16_t((video_w - text.w) / 2), y = uint16_t(video_h - text.h - video_h / 15);
        const double seconds[2] = {cues[k].from, cues[k].to};
        for (int clear = 0; clear < 2; ++clear) {
            uint64_t pts = 0;
            // Searched again for each set, as every insertion moves the bytes behind it. Sets that
            // fall on the same picture stay in cue order, since each goes directly before the
            // video packet and so after the earlier ones.
            const size_t at = video_start_at(clip, int64_t((first + uint64_t(seconds[clear] * 90000)) & 0x1ffffffffULL), &pts);
            // Showing and clearing take consecutive numbers: cue 1 uses 2 and 3.
            const uint16_t number = uint16_t(2 * k + size_t(clear));
            std::vector<uint8_t> set;
            pgs_write_display_set(set, pts,
                                  clear ? pgs_clear_set(uint16_t(video_w), uint16_t(video_h), number)
                                        : pgs_display_set(uint16_t(video_w), uint16_t(video_h), number, x, y,
                                                          palette, text.pixels, uint16_t(text.w),
                                                          uint16_t(text.h)));
            // Whole units keep the clip a whole number of them.
            ts_pad_to_unit(set);
            clip.insert(clip.begin() + long(at), set.begin(), set.end());
        }
    }
    // Other readers see the subtitles by the disc's own stream types.
    ts_announce_hdmv(clip, {{0x90, 0x1200}});
    write_file(clip_path, clip);
}

void make_demo_disc(const std::string &root)
{
    ClipSpec spec;
    spec.width = VIDEO_W;
    spec.height = VIDEO_H;
    spec.seconds = 40.0;
    make_title(root, spec, demo_marks);
    std::vector<TextCue> cues;
    for (size_t k = 0; k < demo_marks.size(); ++k)
        cues.push_back({"CHAPTER " + std::to_string(k + 1), demo_marks[k] + DEMO_SUB_FROM, demo_marks[k] + DEMO_SUB_TO});
    add_text_subtitles(root + "/BDMV/STREAM/00000.m2ts", VIDEO_W, VIDEO_H, cues);
}

void make_menu_disc(const std::string &root, double seconds, const MenuTimeouts &timeouts,
                    const MenuCommands &commands)
{
    MenuDiscDesc desc;
    desc.seconds = seconds;
    desc.timeouts = timeouts;
    desc.commands = commands;
    make_menu_disc(root, desc);
}

void make_menu_disc(const std::string &root, const MenuDiscDesc &desc)
{
    ClipSpec spec;
    spec.seconds = desc.seconds;
    spec.video_source = "color";  // black: the menu's colours stand out
    // Copied once length and picture source are set, so the two clips differ only in the audio
    // given next.
    ClipSpec feature = spec;
    // A count of zero or less still gives one stream.
    feature.audio.assign(size_t(std::max(1, desc.feature_audio_streams)), "ac3");
    std::filesystem::create_directories(root + "/BDMV/STREAM");
    std::filesystem::create_directories(root + "/BDMV/PLAYLIST");
    for (const bool popup : {false, true}) {
        const ClipSpec &clip_spec = popup ? feature : spec;
        std::vector<uint8_t> clip = read_file(encode_clip(clip_spec));
        uint64_t first = 0;
        const size_t at = video_start_at(clip, -1, &first);
        // In front of the first picture, due with it.
        IgCompositionDesc menu = ig_sample_composition(popup);
        const MenuCommands &commands = popup ? desc.popup_commands : desc.commands;
        // Only the first page's buttons are changed, and a button whose id is not in the map keeps
        // the sample's commands.
        for (IgGroupDesc &g : menu.pages[0].groups)
            for (IgButtonDesc &b : g.buttons)
                if (commands.count(b.id))
                    b.commands = commands.at(b.id);
        // The selection and composition timeouts are points on the clip's clock, hence the added
        // first PTS, while the user timeout is a plain duration: 2.5 s is 225000 ticks. Zero or
        // less leaves the sample's value.
        if (desc.timeouts.selection > 0)
            menu.selection_timeout = first + uint64_t(desc.timeouts.selection * 90000);
        if (desc.timeouts.composition > 0)
            menu.composition_timeout = first + uint64_t(desc.timeouts.composition * 90000);
        if (desc.timeouts.user > 0)
            menu.user_timeout = uint32_t(desc.timeouts.user * 90000);
        std::vector<uint8_t> set;
        ig_write_display_set(set, first, ig_sample_display_set_of(menu));
        ts_pad_to_unit(set);
        clip.insert(clip.begin() + long(at), set.begin(), set.end());
        ts_announce_hdmv(clip, {{0x91, IG_PID}});
        const std::string name = popup ? "00001" : "00000";
        const std::string path = root + "/BDMV/STREAM/" + name + ".m2ts";
        write_file(path, clip);
        // Needs the clip on disk already, menu included, as it reads the file back.
        if (popup && !desc.feature_subtitles.empty())
            add_text_subtitles(path, feature.width, feature.height, desc.feature_subtitles);
        MplsDesc pl = title_playlist(clip_spec, path, {0.0}, name);
        MplsStream ig;
        ig.pid = IG_PID;
        ig.coding = 0x91;
        pl.items[0].ig.push_back(ig);
        // The feature's playlist is written four times with the same bytes, as 00011, 00012, 00013
        // and 00099; the menu's once, as 00000.
        for (int n : popup ? std::vector<int>{11, 12, 13, 99} : std::vector<int>{0}) {
            char file[32];
            snprintf(file, sizeof file, "/BDMV/PLAYLIST/%05d.mpls", n);
            write_file(root + file, mpls_write(pl));
        }
    }
    IndexDesc index;
    index.first_play = {1, 1, 0};
    index.top_menu = {1, 1, 0};
    index.titles = {{1, 0, 1}};
    write_file(root + "/BDMV/index.bdmv", index_write(index));
    // The numbers given to nav_play match playlists written above: 0 for the menu and 11 for the
    // feature.
    write_file(root + "/BDMV/MovieObject.bdmv", mobj_write({{false, false, false, {nav_play(0)}},
                                                            {desc.title_resume, false, false, {nav_play(11)}}}));
    // Slot 0 holds a default sound, so that tone b sits at index b, with b times the base
    // frequency.
    std::vector<SoundDesc> sounds(1);
    for (int b = 1; b <= 3; b++)
        sounds.push_back(sound_tone(MENU_SOUND_HZ * b, MENU_SOUND_SECONDS, 1, 12000));
    std::filesystem::create_directories(root + "/BDMV/AUXDATA");
    write_file(root + "/BDMV/AUXDATA/sound.bdmv", sound_file_write(sounds));
}
