// Extended mode plays the whole title: each play item's window of its clip,
// in playlist order, to the end of the title; seamless joins without a gap in
// picture or sound, a missing clip skipped, marks in later items, angles.
//
// What reaches the screen is followed picture by picture through the clock's
// log (KINORO_SHOWN_LOG: play item and time stamp of each picture shown).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clpi_writer.h"
#include "display.h"
#include "engine.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "shown_log.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// One picture period of 23.976 Hz in 90 kHz ticks.
constexpr double FRAME = 90000.0 * 1001 / 24000;
constexpr long long SECOND = 90000;

// Time stamp and byte position of every key frame of a clip's video.
struct KeyFrame {
    long long pts, pos;
};

std::vector<KeyFrame> key_frames(const std::string &clip)
{
    std::string out;
    EXPECT_EQ(run_command("ffprobe -v error -select_streams v -show_entries packet=pts,pos,flags -of compact=p=0 '" +
                              clip + "'",
                          &out),
              0);
    std::vector<KeyFrame> keys;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = -1, pos = -1;
        char flags[8] = {};
        if (sscanf(line.c_str(), "pts=%lld|pos=%lld|flags=%7s", &pts, &pos, flags) == 3 && flags[0] == 'K')
            keys.push_back({pts, pos});
    }
    return keys;
}

// The key frame nearest to time t.
KeyFrame key_near(const std::vector<KeyFrame> &keys, long long t)
{
    KeyFrame best = keys.at(0);
    for (const KeyFrame &k : keys)
        if (std::llabs(k.pts - t) < std::llabs(best.pts - t))
            best = k;
    return best;
}

// Aligned units first .. last - 1 of a clip as clip file `name` of the disc.
void add_units(const std::string &root, const std::string &name, const std::vector<uint8_t> &clip, size_t first,
               size_t last)
{
    const size_t unit = 6144;
    last = std::min(last, clip.size() / unit);
    add_clip(root, name, std::vector<uint8_t>(clip.begin() + long(first * unit), clip.begin() + long(last * unit)));
}

struct Window {
    int item;
    long long in, out;  // 90 kHz
};

// The pictures of one stretch of playing, item by item: each item's in
// order, one picture period apart (none lost), from the first picture at or
// after `from` (its in time unless a seek started later) to its out time.
void expect_items(const std::vector<Shown> &shown, const std::vector<Window> &windows, long long from)
{
    size_t k = 0;
    for (const Window &w : windows) {
        SCOPED_TRACE("play item " + std::to_string(w.item));
        ASSERT_LT(k, shown.size());
        const size_t first = k;
        while (k < shown.size() && shown[k].item == w.item) {
            EXPECT_GE(shown[k].pts, w.in);
            EXPECT_LT(shown[k].pts, w.out);
            if (k > first) {
                EXPECT_NEAR(double(shown[k].pts - shown[k - 1].pts), FRAME, 2.0) << "at picture " << k;
            }
            k++;
        }
        ASSERT_GT(k, first) << "no picture of the item";
        EXPECT_LT(double(shown[first].pts - std::max(w.in, from)), FRAME + 2) << "the item starts late";
        EXPECT_LT(double(w.out - shown[k - 1].pts), FRAME + 2) << "the item ends early";
        from = 0;
    }
    EXPECT_EQ(k, shown.size()) << "pictures after the last item";
}

struct Title {
    std::string root;
    std::vector<Window> windows;   // of the items that can be played
    std::vector<MplsMark> marks;
    std::string rec_clip;          // the recording items 0 and 1 cut from
    std::string late_clip;         // the last item's clip (MPEG-2, other pictures)
};

// A title of four play items:
//   0: clip 00000, the first part of a continuous recording, cut at a key
//      frame about 3 s in, although the clip goes on for another second;
//   1: clip 00001, the recording from that key frame on, joined seamlessly
//      (connection condition 6) and cut 3 s later, 2 s before the clip ends;
//   2: clip 00009, which is missing;
//   3: clip 00003, MPEG-2 video of other pictures and no sound, from 1.5 s
//      (between two key frames) to 3 s of its 4 s.
// Marks: 0 at the start, 1 at a key frame of item 1, 2 at item 3's in time.
Title make_sequence_title(const std::string &root)
{
    ClipSpec rec;
    rec.seconds = 8;
    const std::string rec_path = encode_clip(rec);
    ClipSpec late;
    late.video = "mpeg2video";
    late.video_source = "testsrc";
    late.audio = {};
    late.seconds = 4;
    const std::string late_path = encode_clip(late);

    const std::vector<KeyFrame> keys = key_frames(rec_path);
    const long long start = keys.at(0).pts;
    const KeyFrame cut = key_near(keys, start + 3 * SECOND);
    const KeyFrame after = key_near(keys, start + 4 * SECOND);
    const std::vector<uint8_t> bytes = read_file(rec_path);

    MplsDesc rec_title = title_playlist(rec, rec_path, {});
    MplsDesc late_title = title_playlist(late, late_path, {});
    MplsPlayItem a = rec_title.items.at(0), b = a, missing = a, c = late_title.items.at(0);
    a.clip = "00000";
    a.out = uint32_t(cut.pts / 2);
    b.clip = "00001";
    b.connection = 6;
    b.in = a.out;
    b.out = uint32_t(b.in + 3 * SECOND / 2);
    missing.clip = "00009";
    c.clip = "00003";
    c.in = uint32_t(c.in + 3 * SECOND / 4);
    c.out = uint32_t(c.in + 3 * SECOND / 4);

    MplsDesc d;
    d.items = {a, b, missing, c};
    d.marks = {{1, 0, a.in, 0xffff, 0}, {1, 1, uint32_t(after.pts / 2), 0xffff, 0}, {1, 3, c.in, 0xffff, 0}};
    make_disc(root, mpls_write(d));
    add_units(root, "00000", bytes, 0, size_t(after.pos / 6144) + 1);
    add_units(root, "00001", bytes, size_t(cut.pos / 6144), bytes.size());
    fs::copy_file(late_path, root + "/BDMV/STREAM/00003.m2ts");

    Title t{root, {}, d.marks, rec_path, late_path};
    for (int i : {0, 1, 3})
        t.windows.push_back({i, 2ll * d.items[size_t(i)].in, 2ll * d.items[size_t(i)].out});
    return t;
}

std::vector<Shown> since(const std::vector<Shown> &all, size_t from)
{
    return std::vector<Shown>(all.begin() + long(std::min(from, all.size())), all.end());
}

}  // namespace

// The whole title to its end, then marks into later items, each played on to
// the end of the title again.
TEST(Sequence, WholeTitleSeamlessJoinMissingClipAndMarks)
{
    VirtualDisplay display;
    TempDir tmp;
    const Title title = make_sequence_title(tmp.path + "/disc");
    const std::string log = tmp.path + "/shown.log", sound = tmp.path + "/sound.raw";
    PlayerEnv env = window_env(display, sound);
    env.push_back({"KINORO_SHOWN_LOG", log});
    // The screenshot below is of the picture alone: no bar from item 3's chapter.
    Player p({"--extended", "--no-osd", title.root}, env);

    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
    ASSERT_TRUE(wait_shown_settle(log, 1.5, 60));
    const std::vector<Shown> first = read_shown(log);
    expect_items(first, title.windows, 0);
    EXPECT_NE(p.err_text().find("ERROR: clip 00009 of play item 2 can't be read: skipped"), std::string::npos)
        << p.err_text();

    // The last picture, item 3's, stays on the screen: a picture of the late
    // clip, decoded by the MPEG-2 decoder opened for it.
    const RgbImage shot = screenshot(display.name);
    EXPECT_GT(best_match(shot, reference_frames(title.late_clip, CMP_W, CMP_H)).second,
              best_match(shot, reference_frames(title.rec_clip, CMP_W, CMP_H)).second + 10.0);

    // Sound: the two items of the recording, and only their windows, as one
    // unbroken tone (the item without sound follows).
    const Tone tone = analyse_loud(read_file(sound), 48000, 2);
    const double windows_s = double(title.windows[1].out - title.windows[0].in) / SECOND;
    EXPECT_GT(tone.seconds, windows_s - 1.0);
    EXPECT_LT(tone.seconds, windows_s);
    EXPECT_NEAR(tone.hz.at(0), 440.0, 5.0);
    EXPECT_NEAR(tone.hz.at(1), 880.0, 10.0);
    EXPECT_LT(tone.max_step, 1.5 * sine_step(tone.amplitude, 880.0, 48000)) << "a gap or jump in the sound";

    // A mark in item 3, one in item 1 from which the title plays on over the
    // missing clip to its end, and a time in item 1 (the first item whose
    // window holds it).
    const long long late_time = title.windows[1].in / 2 + 3 * SECOND / 4;
    const struct {
        std::string command;
        long long target;  // 45 kHz
        std::vector<Window> windows;
    } seeks[] = {
        {"mark 2", title.marks[2].time, {title.windows[2]}},
        {"mark 1", title.marks[1].time, {title.windows[1], title.windows[2]}},
        {"time " + std::to_string(late_time), late_time, {title.windows[1], title.windows[2]}},
    };
    for (const auto &s : seeks) {
        SCOPED_TRACE(s.command);
        const size_t before = read_shown(log).size();
        p.send(s.command + "\n");
        ASSERT_TRUE(p.wait_line("INFO: seek to " + std::to_string(s.target), 30)) << p.err_text();
        ASSERT_TRUE(p.wait_line("EVENT: end of title", 60));
        ASSERT_TRUE(wait_shown_settle(log, 1.5, 60));
        std::vector<Shown> shown = since(read_shown(log), before);
        // The seek lands on the packet nearest the target: the pictures up to
        // the first key frame after it may be missing, never shown out of place.
        ASSERT_FALSE(shown.empty());
        EXPECT_GE(shown.front().pts, 2 * s.target - 2 * SECOND);
        expect_items(shown, s.windows, shown.front().pts);
    }
    EXPECT_TRUE(p.alive());
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// The default player plays the first item's clip, whole, and ends with the
// clip: nothing of the later items, no end-of-title line.
TEST(Sequence, DefaultModePlaysTheFirstClipOnly)
{
    VirtualDisplay display;
    TempDir tmp;
    const Title title = make_sequence_title(tmp.path + "/disc");
    const std::string log = tmp.path + "/shown.log";
    PlayerEnv env = window_env(display, "");
    env.push_back({"KINORO_SHOWN_LOG", log});
    Player p({title.root}, env);
    ASSERT_TRUE(p.wait_line("move to next stream", 60)) << p.err_text();
    ASSERT_TRUE(wait_shown_settle(log, 1.5, 60));
    const std::vector<Shown> shown = read_shown(log);
    ASSERT_FALSE(shown.empty());
    for (const Shown &s : shown)
        EXPECT_EQ(s.item, 0);
    // The clip goes on after the item's out time, and so does the picture.
    EXPECT_GT(shown.back().pts, title.windows[0].out + SECOND / 2);
    for (const std::string &line : p.lines())
        EXPECT_EQ(line.rfind("EVENT:", 0), std::string::npos) << line;
}

// --angle N plays angle N's clip of a multi-angle item, from the start and
// after a seek; angle 1 is the item's own clip.
TEST(Sequence, AngleClip)
{
    VirtualDisplay display;
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    ClipSpec own, other;
    own.seconds = other.seconds = 2;
    other.video_source = "smptebars";
    const std::string own_path = encode_clip(own), other_path = encode_clip(other);
    MplsDesc d = title_playlist(own, own_path, {0.0});
    d.items[0].multiangle = true;
    d.items[0].angle_count = 2;
    d.items[0].angles = {{"00001"}};
    make_disc(root, mpls_write(d));
    fs::copy_file(own_path, root + "/BDMV/STREAM/00000.m2ts");
    fs::copy_file(other_path, root + "/BDMV/STREAM/00001.m2ts");
    const std::vector<RgbImage> own_refs = reference_frames(own_path, CMP_W, CMP_H);
    const std::vector<RgbImage> other_refs = reference_frames(other_path, CMP_W, CMP_H);

    for (int angle : {1, 2}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        const std::string log = tmp.path + "/shown" + std::to_string(angle) + ".log";
        PlayerEnv env = window_env(display, "");
        env.push_back({"KINORO_SHOWN_LOG", log});
        // The picture alone: no bar from the mark's seek over it.
        Player p({"--extended", "--no-osd", "--angle", std::to_string(angle), root}, env);
        const std::vector<RgbImage> &want = angle == 1 ? own_refs : other_refs;
        const std::vector<RgbImage> &not_want = angle == 1 ? other_refs : own_refs;
        size_t before = 0;
        for (int round = 0; round < 2; round++) {
            ASSERT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
            // The round's pictures play out; the last one stays.
            ASSERT_TRUE(wait_until([&] { return read_shown(log).size() > before; }, 60));
            ASSERT_TRUE(wait_shown_settle(log, 1.0, 60));
            before = read_shown(log).size();
            RgbImage shot = screenshot(display.name);
            // Small pictures, scaled up and down again, keep little detail;
            // the other clip's pictures are still far away.
            EXPECT_GT(best_match(shot, want).second, best_match(shot, not_want).second + 10.0);
            p.send("mark 0\n");
            ASSERT_TRUE(p.wait_line("INFO: seek to " + std::to_string(d.marks.at(0).time), 30));
        }
    }
}

// A title whose first item's clip is missing opens with the next item in
// extended mode, which plays it to the end of the title; the default player,
// which plays the first clip, refuses it.
TEST(Sequence, FirstItemsClipMissing)
{
    TempDir tmp;
    ClipSpec spec;
    const std::string clip = encode_clip(spec);
    MplsDesc d = title_playlist(spec, clip, {0.0});
    MplsPlayItem missing = d.items.at(0);
    missing.clip = "00009";
    d.items.insert(d.items.begin(), missing);
    d.marks.at(0).item = 1;
    const std::string root = tmp.path + "/disc", log = tmp.path + "/shown.log";
    make_disc(root, mpls_write(d));
    add_clip(root, "00000", read_file(clip));

    const PlayerRun refused = run_player({root});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, std::vector<std::string>{"ERROR: can't initialize"});

    Player p({"--extended", root}, {{"KINORO_SHOWN_LOG", log}});
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
    EXPECT_NE(p.err_text().find("ERROR: clip 00009 of play item 0 can't be read: skipped"), std::string::npos)
        << p.err_text();
    ASSERT_TRUE(wait_shown_settle(log, 1.0, 60));
    const std::vector<Shown> shown = read_shown(log);
    EXPECT_EQ(shown.size(), size_t(spec.seconds * 24000 / 1001 + 0.5));
    for (const Shown &s : shown)
        EXPECT_EQ(s.item, 1);
}

// A clip that holds its pictures twice, in two sequences of its clock (the
// second starts the time stamps again), and two items over it, one per
// sequence: through the clip information file each item plays its own
// sequence, so every picture is shown once per item.
TEST(Sequence, ItemsBoundToTheClipsClockSequences)
{
    TempDir tmp;
    ClipSpec spec;
    const std::string clip = encode_clip(spec);
    std::vector<uint8_t> bytes = read_file(clip);
    const uint32_t copy = uint32_t(bytes.size() / 192);  // source packets of one copy
    bytes.insert(bytes.end(), bytes.begin(), bytes.end());
    MplsDesc d = title_playlist(spec, clip, {0.0});
    MplsPlayItem second = d.items.at(0);
    second.stc = 1;
    d.items.push_back(second);
    const std::string root = tmp.path + "/disc", log = tmp.path + "/shown.log";
    make_disc(root, mpls_write(d));
    add_clip(root, "00000", bytes);

    ClpiDesc info;
    info.stc = {{0x1011, 0, second.in, second.out}, {0x1011, copy, second.in, second.out}};
    info.streams = {{0x1011, 0x1b}, {0x1100, 0x81}};
    ClpiEpStream ep;
    for (uint32_t base : {0u, copy})
        for (const KeyFrame &k : key_frames(clip))
            ep.entries.push_back({uint64_t(k.pts), base + uint32_t(k.pos / 192)});
    info.ep_map = {ep};
    fs::create_directories(root + "/BDMV/CLIPINF");
    write_file(root + "/BDMV/CLIPINF/00000.clpi", clpi_write(info));

    Player p({"--extended", root}, {{"KINORO_SHOWN_LOG", log}});
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
    ASSERT_TRUE(wait_shown_settle(log, 1.0, 60));
    const std::vector<Shown> shown = read_shown(log);
    const size_t pictures = size_t(spec.seconds * 24000 / 1001 + 0.5);
    for (int item : {0, 1})
        EXPECT_EQ(size_t(std::count_if(shown.begin(), shown.end(), [item](const Shown &s) { return s.item == item; })),
                  pictures)
            << "item " << item;
    EXPECT_EQ(shown.size(), 2 * pictures);
}

namespace {

// A record with play items of the given windows (45 kHz) and no clips.
BD_MovieData *windows_record(const std::vector<std::pair<uint32_t, uint32_t>> &windows, bool extended)
{
    static BD_MovieData mdata;
    mdata.pl = BD_PlayList{};
    BD_PlayList &pl = mdata.pl;
    pl.playlength = static_cast<uint16_t>(windows.size());
    for (auto [in, out] : windows) {
        pl.intime.push_back(in);
        pl.outtime.push_back(out);
        pl.clipname.push_back({BD_ClipName{'0', '0', '0', '0', '0', '\0'}});
        pl.c_condition.push_back(1);
    }
    mdata.opt = BD_Options{};
    mdata.opt.extended = extended;
    return &mdata;
}

// A stamp of item's clip as the demultiplexer hands it on to the decoders.
int64_t on_line(const BD_MovieData *mdata, int item, int64_t pts)
{
    return orva_lineTime(orva_timeLine(mdata, item), pts);
}

}  // namespace

// Which frames a play item's window presents: its in time inside, its out
// time outside, on the 32-bit circle of the doubled times (a window may
// cross the wrap of the 33-bit time stamps' low 32 bits); the sound frames
// of a PES packet after its first take their time from the one before.
TEST(SequenceWindow, FramesInsideTheItemsWindow)
{
    AVFrame *frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    const struct {
        uint32_t in, out;      // 45 kHz
        int64_t pts;           // 90 kHz, -1: none
        int sample_rate;       // 0: a picture
        bool presented;
    } cases[] = {
        {1000, 2000, 2000, 0, true},          // the in time
        {1000, 2000, 1999, 0, false},         // just before it
        {1000, 2000, 3999, 0, true},          // the last tick inside
        {1000, 2000, 4000, 0, false},         // the out time
        {1000, 2000, -1, 0, true},            // a picture without time stamp
        // The doubled window runs from 0xfffffe00 over the wrap to 0x200.
        {0x7fffff00u, 0x80000100u, 0xffffff00ll, 0, true},
        {0x7fffff00u, 0x80000100u, 0x100000100ll, 0, true},
        {0x7fffff00u, 0x80000100u, 0x100000200ll, 0, false},
        {0x7fffff00u, 0x80000100u, 0xfffffd00ll, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("window " + std::to_string(c.in) + ".." + std::to_string(c.out) + " pts " +
                     std::to_string(c.pts));
        for (bool extended : {false, true}) {
            BD_MovieData *mdata = windows_record({{c.in, c.out}}, extended);
            orva_sequenceEnter(mdata, 0);
            frame->best_effort_timestamp = c.pts < 0 ? AV_NOPTS_VALUE : on_line(mdata, 0, c.pts);
            frame->reordered_opaque = 0;
            frame->sample_rate = c.sample_rate;
            EXPECT_EQ(orva_sequencePresents(mdata, frame), extended ? c.presented : true);
        }
    }

    // Sound frames of 1536 samples at 48 kHz (2880 ticks), cut to the sample;
    // the second and third of a PES packet have no time stamp of their own.
    frame->sample_rate = 48000;
    frame->nb_samples = 1536;
    const struct {
        bool extended;
        int64_t pts;
        int skip, samples;
    } sound[] = {
        {true, 20000 - 2880, 1536, 0},  // ends at the in time
        {true, -1, 0, 1536},            // follows: begins at the in time
        {true, -1, 0, 1536},
        {true, 20000 - 1000, 534, 1002},  // the in time 1000 ticks (533.3 samples) in
        {true, 40000 - 1000, 0, 534},     // the out time 1000 ticks in
        {true, 40000 - 1, 0, 1},
        {true, -1, 0, 0},               // follows: begins after the out time
        {false, 40000 - 1, 0, 1536},
    };
    for (const auto &c : sound) {
        SCOPED_TRACE("sound at " + std::to_string(c.pts) + (c.extended ? " extended" : ""));
        BD_MovieData *mdata = windows_record({{10000, 20000}}, c.extended);
        if (c.pts >= 0)
            orva_sequenceEnter(mdata, 0);
        frame->best_effort_timestamp = c.pts < 0 ? AV_NOPTS_VALUE : on_line(mdata, 0, c.pts);
        int skip = -1;
        int64_t time = -2;
        EXPECT_EQ(orva_sequenceSound(mdata, frame, &skip, &time), c.samples);
        EXPECT_EQ(skip, c.skip);
    }
    BD_MovieData *mdata = nullptr;
    // A frame decoded from another item is judged by that item's window.
    mdata = windows_record({{1000, 2000}, {1000, 1500}}, true);
    orva_sequenceEnter(mdata, 1);
    frame->sample_rate = 0;
    frame->best_effort_timestamp = on_line(mdata, 0, 3500);
    frame->reordered_opaque = 0;
    EXPECT_TRUE(orva_sequencePresents(mdata, frame));
    frame->best_effort_timestamp = on_line(mdata, 1, 3500);
    frame->reordered_opaque = 1;
    EXPECT_FALSE(orva_sequencePresents(mdata, frame));
    av_frame_free(&frame);
}

// --angle N names angle N's clip in multi-angle items that have it, in
// extended mode only.
TEST(SequenceWindow, AngleClipNames)
{
    BD_MovieData *mdata = windows_record({{0, 100}, {0, 100}}, true);
    BD_PlayList &pl = mdata->pl;
    pl.multiangle = {1, 0};
    pl.angleEntries = {3, 0};
    pl.clipname[0] = {BD_ClipName{'0', '0', '0', '1', '0', '\0'}, BD_ClipName{'0', '0', '0', '1', '1', '\0'},
                      BD_ClipName{'0', '0', '0', '1', '2', '\0'}};
    const struct {
        bool extended;
        int angle, item;
        std::string clip;
    } cases[] = {
        {true, 1, 0, "00010"}, {true, 2, 0, "00011"}, {true, 3, 0, "00012"},
        {true, 4, 0, "00010"},  // an angle the item lacks: its own clip
        {true, 2, 1, "00000"},  // an item without angles
        {false, 2, 0, "00010"},
    };
    for (const auto &c : cases) {
        mdata->opt.extended = c.extended;
        mdata->opt.angle = c.angle;
        EXPECT_EQ(std::string(orva_itemClip(mdata, c.item).data()), c.clip)
            << "angle " << c.angle << " item " << c.item << (c.extended ? " extended" : "");
    }
}

// An item ends once the walker has passed its out time, by the margin of
// reordering, on each selected stream its clip has: a stream the item's
// table does not list (a clip without sound) is not waited for.
TEST(SequenceWindow, ItemEndsOnTheStreamsItsClipHas)
{
    constexpr int VIDEO = 0x1011, AUDIO = 0x1100;
    constexpr int64_t OUT = 2 * 2000, PAST = OUT + 45000;  // 90 kHz: the out time, and past it by the margin
    const struct {
        const char *name;
        std::vector<uint32_t> video, audio;  // the item's table
        std::vector<std::pair<int, int64_t>> payloads;
        bool ended;
    } cases[] = {
        {"both listed, both passed", {VIDEO}, {AUDIO}, {{VIDEO, PAST}, {AUDIO, PAST}}, true},
        {"both listed, audio not passed", {VIDEO}, {AUDIO}, {{VIDEO, PAST}, {AUDIO, OUT}}, false},
        {"clip without sound", {VIDEO}, {}, {{VIDEO, PAST}}, true},
        {"clip without sound, video not passed", {VIDEO}, {}, {{VIDEO, OUT}}, false},
        {"clip without pictures", {}, {AUDIO}, {{AUDIO, PAST}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BD_MovieData *mdata = windows_record({{1000, 2000}}, true);
        mdata->pl.vs_pid = {c.video};
        mdata->pl.as_pid = {c.audio};
        mdata->pids[0] = VIDEO;
        mdata->pids[1] = AUDIO;
        orva_sequenceEnter(mdata, 0);
        bool ended = false;
        for (auto [pid, pts] : c.payloads)
            ended = orva_sequencePassed(mdata, pid, on_line(mdata, 0, pts));
        EXPECT_EQ(ended, c.ended);
    }
}
