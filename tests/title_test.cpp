// Title opening on discs made at test time with the ffmpeg tool: which
// decoders get opened, what reaches the probe file, and that no probe file is
// ever left in /tmp.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <string>

#include "m2ts.h"
#include "media.h"
#include "testutil.h"
#include "velorum.h"

namespace fs = std::filesystem;

namespace {

// Releases what a successful opening keeps for the rest of a run, so each
// case starts from nothing and leak checkers stay quiet.
void close_title(BD_MovieData &md)
{
    if (md.pCodecCtx)
        for (int pid = 0; pid < BD_PID_COUNT; pid++)
            avcodec_free_context(&md.pCodecCtx[pid]);
    delete[] md.pCodecCtx;
    delete[] md.pFrame;
    delete[] md.pPCM;
    delete[] md.pvCodec;
    delete[] md.paCodec;
    avformat_close_input(&md.pFormatCtx);
}

struct Opened {
    int result = 0;
    std::string out, err;
};

// orva_setMovie with standard output and standard error captured.
Opened open_title(BD_MovieData &md, const std::string &root)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Opened o;
    o.result = orva_setMovie(&md, root.c_str(), 0);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// Probe files of clip name clip in /tmp (the clip names of the cases differ,
// so cases running in parallel do not see each other's files).
std::vector<std::string> probes_of(const std::string &clip)
{
    std::vector<std::string> found;
    for (const std::string &p : probe_files_in_tmp())
        if (p.rfind("/tmp/temp_" + clip + "_", 0) == 0)
            found.push_back(p);
    return found;
}

int open_count(const BD_MovieData &md)
{
    int n = 0;
    for (int pid = 0; pid < BD_PID_COUNT; pid++)
        n += md.pCodecCtx[pid] && avcodec_is_open(md.pCodecCtx[pid]);
    return n;
}

// The first bytes of a clip as a clip file of a disc.
void truncate_clip(const std::string &root, const std::string &clip, size_t size)
{
    fs::resize_file(root + "/BDMV/STREAM/" + clip + ".m2ts", size);
}

struct GoodCase {
    const char *name;
    const char *clip;
    std::string video;  // encoder; "" for none
    int width, height;
    std::vector<std::string> audio;
    int channels;
};

void PrintTo(const GoodCase &c, std::ostream *os) { *os << c.name; }

class OpensDecoders : public testing::TestWithParam<GoodCase> {};

TEST_P(OpensDecoders, OnTheStreamPids)
{
    const GoodCase &c = GetParam();
    TempDir tmp;
    ClipSpec spec;
    spec.video = c.video;
    spec.width = c.width;
    spec.height = c.height;
    spec.audio = c.audio;
    spec.audio_channels = c.channels;
    make_title(tmp.path, spec, {0.0}, c.clip);

    BD_MovieData md;
    Opened o = open_title(md, tmp.path);
    ASSERT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(o.out, "a\nb\n");
    EXPECT_NE(o.err.find("Input #0, mpegts, from '/tmp/temp_" + std::string(c.clip) + "_"), std::string::npos)
        << o.err;

    // The probe file had a unique name of its own and is gone, while FFmpeg
    // still holds it open.
    const std::string probe = md.pFormatCtx->url;
    const std::string head = "/tmp/temp_" + std::string(c.clip) + "_";
    ASSERT_EQ(probe.size(), head.size() + 6 + 5) << probe;
    EXPECT_EQ(probe.substr(0, head.size()), head);
    EXPECT_EQ(probe.substr(head.size() + 6), ".m2ts");
    EXPECT_TRUE(std::all_of(probe.begin() + long(head.size()), probe.end() - 5,
                            [](unsigned char ch) { return std::isalnum(ch) != 0; }))
        << probe;
    EXPECT_FALSE(fs::exists(probe));
    EXPECT_TRUE(probes_of(c.clip).empty());

    AVCodecContext *v = md.pCodecCtx[0x1011];
    AVCodecContext *a = md.pCodecCtx[0x1100];
    if (!c.video.empty()) {
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(avcodec_is_open(v));
        AVCodecID id = c.video == "h264" ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG2VIDEO;
        EXPECT_EQ(v->codec_id, id);
        EXPECT_EQ(md.pvCodec[0]->id, id);
        EXPECT_EQ(v->width, c.width);
        EXPECT_EQ(v->height, c.height);
        EXPECT_EQ(v->thread_type & FF_THREAD_FRAME, FF_THREAD_FRAME);
        EXPECT_GE(v->thread_count, 1);
        EXPECT_LE(v->thread_count, 16);
    } else {
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(md.pl.p_vs_length[0], 0);
    }
    if (!c.audio.empty()) {
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(avcodec_is_open(a));
        EXPECT_EQ(a->codec_id, AV_CODEC_ID_AC3);
        EXPECT_EQ(md.paCodec[0]->id, AV_CODEC_ID_AC3);
        EXPECT_EQ(a->sample_rate, 48000);
        EXPECT_EQ(a->ch_layout.nb_channels, c.channels);
    } else {
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(md.pl.p_as_length[0], 0);
    }
    EXPECT_EQ(open_count(md), int(!c.video.empty()) + int(c.audio.size()));
    for (int pid = 0; pid < BD_PID_COUNT; pid++) {
        EXPECT_EQ(md.pFrame[pid], nullptr);
        EXPECT_EQ(md.pPCM[pid], nullptr);
    }
    close_title(md);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, OpensDecoders,
    testing::Values(GoodCase{"H264Ac3", "71001", "h264", 320, 180, {"ac3"}, 2},
                    GoodCase{"Mpeg2Ac3", "71002", "mpeg2video", 720, 576, {"ac3"}, 2},
                    GoodCase{"VideoOnly", "71003", "h264", 320, 180, {}, 2},
                    GoodCase{"AudioOnly51", "71004", "", 0, 0, {"ac3"}, 6},
                    GoodCase{"TwoAc3", "71005", "h264", 320, 180, {"ac3", "ac3"}, 2}),
    [](const testing::TestParamInfo<GoodCase> &i) { return std::string(i.param.name); });

// A failed opening returns -1, leaves no probe file and no half-made tables.
void expect_refused(BD_MovieData &md, const Opened &o, const std::string &clip)
{
    EXPECT_EQ(o.result, -1);
    EXPECT_TRUE(probes_of(clip).empty());
    EXPECT_EQ(md.pCodecCtx, nullptr);
    EXPECT_EQ(md.pFormatCtx, nullptr);
    EXPECT_EQ(md.pvCodec, nullptr);
    EXPECT_EQ(md.paCodec, nullptr);
}

struct BadCase {
    const char *name;
    const char *clip;
    std::vector<std::string> audio;
    void (*damage)(MplsDesc &d, const std::string &root, const std::string &clip);
    const char *out;  // what reached standard output
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class Refuses : public testing::TestWithParam<BadCase> {};

TEST_P(Refuses, WithoutLeavingAnything)
{
    const BadCase &c = GetParam();
    TempDir tmp;
    ClipSpec spec;
    spec.audio = c.audio;
    make_title(tmp.path, spec, {0.0}, c.clip);
    MplsDesc d = title_playlist(spec, encode_clip(spec), {0.0}, c.clip);
    c.damage(d, tmp.path, c.clip);
    make_disc(tmp.path, mpls_write(d));

    BD_MovieData md;
    Opened o = open_title(md, tmp.path);
    expect_refused(md, o, c.clip);
    EXPECT_EQ(o.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, Refuses,
    testing::Values(
        // The first audio stream is opened, then the second is not AC-3.
        BadCase{"SecondAudioTrueHd", "71101", {"ac3", "ac3"},
                [](MplsDesc &d, const std::string &, const std::string &) { d.items[0].audio[1].coding = 0x83; },
                "a\nb\n"},
        BadCase{"EnhancedAc3", "71102", {"ac3"},
                [](MplsDesc &d, const std::string &, const std::string &) { d.items[0].audio[0].coding = 0x84; },
                "a\nb\n"},
        // The VC-1 decoder is found, but the probed stream is H.264.
        BadCase{"Vc1OnH264", "71103", {"ac3"},
                [](MplsDesc &d, const std::string &, const std::string &) { d.items[0].video[0].coding = 0xEA; },
                "a\nb\n"},
        BadCase{"UnknownVideoCoding", "71104", {"ac3"},
                [](MplsDesc &d, const std::string &, const std::string &) { d.items[0].video[0].coding = 0x20; },
                "a\nb\n"},
        BadCase{"VideoPidNotInClip", "71105", {"ac3"},
                [](MplsDesc &d, const std::string &, const std::string &) { d.items[0].video[0].pid = 0x1012; },
                "a\nb\n"},
        BadCase{"AudioPidNotInClip", "71106", {"ac3"},
                [](MplsDesc &d, const std::string &, const std::string &) { d.items[0].audio[0].pid = 0x1101; },
                "a\nb\n"},
        BadCase{"EmptyClip", "71107", {"ac3"},
                [](MplsDesc &, const std::string &root, const std::string &clip) { truncate_clip(root, clip, 0); },
                "a\n"},
        // Less than one whole unit: nothing reaches the probe file.
        BadCase{"ClipShorterThanAUnit", "71108", {"ac3"},
                [](MplsDesc &, const std::string &root, const std::string &clip) {
                    truncate_clip(root, clip, M2TS_UNIT_SIZE - 1);
                },
                "a\n"},
        BadCase{"NoPlayItems", "71109", {"ac3"},
                [](MplsDesc &d, const std::string &, const std::string &) {
                    d.items.clear();
                    d.marks.clear();
                },
                ""},
        BadCase{"ClipMissing", "71110", {"ac3"},
                [](MplsDesc &, const std::string &root, const std::string &clip) {
                    fs::remove(root + "/BDMV/STREAM/" + clip + ".m2ts");
                },
                ""},
        // A FIFO would block the open or the reads for ever.
        BadCase{"ClipIsFifo", "71111", {"ac3"},
                [](MplsDesc &, const std::string &root, const std::string &clip) {
                    std::string p = root + "/BDMV/STREAM/" + clip + ".m2ts";
                    fs::remove(p);
                    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
                },
                ""},
        BadCase{"ClipIsDirectory", "71112", {"ac3"},
                [](MplsDesc &, const std::string &root, const std::string &clip) {
                    std::string p = root + "/BDMV/STREAM/" + clip + ".m2ts";
                    fs::remove(p);
                    fs::create_directory(p);
                },
                ""}),
    [](const testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

TEST(Title, MissingPlaylist)
{
    TempDir tmp;
    BD_MovieData md;
    Opened o = open_title(md, tmp.path);
    // No clip name is known, so no probe file can have been made.
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(md.pCodecCtx, nullptr);
    EXPECT_EQ(md.pFormatCtx, nullptr);
    EXPECT_EQ(o.out, "");
}

// What reaches the probe file: whole units only, at most 50. FFmpeg keeps the
// (already removed) probe file open, so its size is what FFmpeg saw.
struct SizeCase {
    const char *name;
    const char *clip;
    size_t clip_bytes;
    int64_t probe_bytes;
};

void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class ProbeSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ProbeSize, WholeUnitsUpToFifty)
{
    const SizeCase &c = GetParam();
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 8;
    spec.video_bitrate = "2M";
    make_title(tmp.path, spec, {0.0}, c.clip);
    ASSERT_GE(fs::file_size(encode_clip(spec)), c.clip_bytes);
    truncate_clip(tmp.path, c.clip, c.clip_bytes);

    BD_MovieData md;
    Opened o = open_title(md, tmp.path);
    ASSERT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(avio_size(md.pFormatCtx->pb), c.probe_bytes);
    EXPECT_TRUE(probes_of(c.clip).empty());
    close_title(md);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, ProbeSize,
    testing::Values(SizeCase{"SevenUnitsAndABit", "71201", 7 * 6144 + 1000, 43008},
                    SizeCase{"HundredUnits", "71202", 100 * 6144, 307200},
                    SizeCase{"FiftyUnits", "71203", 50 * 6144, 307200}),
    [](const testing::TestParamInfo<SizeCase> &i) { return std::string(i.param.name); });

// A probe file that takes fewer bytes than written (here a file size limit,
// as a full disk would) fails the opening and is removed.
TEST(Title, ShortWriteOfTheProbeFile)
{
    TempDir tmp;
    ClipSpec spec;
    make_title(tmp.path, spec, {0.0}, "71301");
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {20000, 20000};
        setrlimit(RLIMIT_FSIZE, &lim);
        BD_MovieData md;
        _exit(orva_setMovie(&md, tmp.path.c_str(), 0) == -1 && md.pFormatCtx == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(probes_of("71301").empty());
}

// Disc roots up to the longest whose paths fit in 512 bytes open; one more
// character is refused rather than cut.
TEST(Title, LongDiscRoot)
{
    TempDir tmp;
    ClipSpec spec;
    // "/BDMV/PLAYLIST/00000.mpls" is the longest path below the root: 25
    // characters, so the root may have 486.
    for (size_t len : {size_t(486), size_t(487)}) {
        std::string root = tmp.path + "/";
        while (root.size() < len) {
            size_t part = std::min<size_t>(200, len - root.size());
            root += std::string(part, 'd');
            if (root.size() < len)
                root += "/";
        }
        // A trailing "/" would count towards the length but change nothing.
        if (root.back() == '/')
            root.back() = 'e';
        ASSERT_EQ(root.size(), len);
        make_title(root, spec, {0.0}, len == 486 ? "71401" : "71402");
        BD_MovieData md;
        Opened o = open_title(md, root);
        EXPECT_EQ(o.result, len == 486 ? 0 : -1) << len;
        close_title(md);
    }
    EXPECT_TRUE(probes_of("71401").empty());
    EXPECT_TRUE(probes_of("71402").empty());
}

// The shared sample disc: full-HD H.264, AC-3 stereo and a PG stream.
TEST(Title, SharedDisc)
{
    BD_MovieData md;
    Opened o = open_title(md, KINORO_SHARED "/fixtures/discs/h264-ac3-pgs");
    ASSERT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(o.out, "a\nb\n");
    AVCodecContext *v = md.pCodecCtx[0x1011];
    AVCodecContext *a = md.pCodecCtx[0x1100];
    ASSERT_TRUE(v && a);
    EXPECT_TRUE(avcodec_is_open(v));
    EXPECT_EQ(v->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(v->width, 1920);
    EXPECT_EQ(v->height, 1080);
    EXPECT_TRUE(avcodec_is_open(a));
    EXPECT_EQ(a->sample_rate, 48000);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    // The subtitle stream has a context from the probe but no decoder.
    ASSERT_NE(md.pCodecCtx[0x1200], nullptr);
    EXPECT_FALSE(avcodec_is_open(md.pCodecCtx[0x1200]));
    EXPECT_FALSE(fs::exists(md.pFormatCtx->url));
    close_title(md);
}

}  // namespace

// At a high bit rate the probe's 50 units may end before the first audio
// frame: the playlist's attributes (stereo, 48 kHz; 1080p) then give the
// parameters. A clip whose first 50 units carry no audio packet shows it.
TEST(Title, ParametersFromThePlaylistWhenTheProbeMissesThem)
{
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 12;
    std::string clip_path = encode_clip(spec);
    std::vector<uint8_t> clip = read_file(clip_path);
    // Audio packets of the first 50 units become null packets (PID 0x1fff).
    for (size_t at = 0; at < 50 * 6144 && at + 192 <= clip.size(); at += 192)
        if (((clip[at + 5] & 0x1f) << 8 | clip[at + 6]) == 0x1100) {
            clip[at + 5] = static_cast<uint8_t>((clip[at + 5] & 0xe0) | 0x1f);
            clip[at + 6] = 0xff;
        }
    MplsDesc d = title_playlist(spec, clip_path, {0.0}, "71090");
    ASSERT_EQ(d.items[0].audio.size(), 1u);
    d.items[0].audio[0].format = 3;  // stereo
    d.items[0].audio[0].rate = 1;    // 48 kHz
    make_disc(tmp.path, mpls_write(d));
    add_clip(tmp.path, "71090", clip);

    BD_MovieData md;
    Opened o = open_title(md, tmp.path);
    ASSERT_EQ(o.result, 0) << o.err;
    AVCodecContext *a = md.pCodecCtx[0x1100];
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(avcodec_is_open(a));
    EXPECT_EQ(a->sample_rate, 48000);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_TRUE(probes_of("71090").empty());
    close_title(md);

    // Without attributes in the playlist the title is refused, naming why.
    d.items[0].audio[0].format = 0;
    d.items[0].audio[0].rate = 0;
    make_disc(tmp.path, mpls_write(d));
    BD_MovieData md2;
    Opened o2 = open_title(md2, tmp.path);
    EXPECT_EQ(o2.result, -1);
    EXPECT_NE(o2.err.find("sample rate and channel count of stream 0x1100"), std::string::npos) << o2.err;
}

// ---- extended mode --------------------------------------------------------

namespace {

// The library's notice level for one case: the program sets it from the
// options before opening the title (quiet in extended mode unless -v).
struct LogLevel {
    int old = av_log_get_level();
    explicit LogLevel(int level) { av_log_set_level(level); }
    ~LogLevel() { av_log_set_level(old); }
};

struct ExtendedCase {
    const char *name;
    const char *clip;
    void (*spec)(ClipSpec &s);
    void (*playlist)(MplsDesc &d);  // changes to the written playlist, or null
    AVCodecID video, audio;         // decoders opened on 0x1011 and 0x1100; NONE: none
    const char *skipped;            // the one line on standard error, or ""
};

void PrintTo(const ExtendedCase &c, std::ostream *os) { *os << c.name; }

class ExtendedOpens : public testing::TestWithParam<ExtendedCase> {};

// Every coding the decoders of FFmpeg play is opened; a stream that cannot be
// played is skipped with one line that names it, and the rest of the title
// still opens. Standard output stays free of the probe's progress marks and
// standard error of its dump.
TEST_P(ExtendedOpens, EveryCodingWithoutProbeOutput)
{
    const ExtendedCase &c = GetParam();
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 2;
    c.spec(spec);
    const std::string clip_path = encode_clip(spec);
    MplsDesc d = title_playlist(spec, clip_path, {0.0}, c.clip);
    if (c.playlist)
        c.playlist(d);
    make_disc(tmp.path, mpls_write(d));
    add_clip(tmp.path, c.clip, read_file(clip_path));

    BD_MovieData md;
    md.opt.extended = true;
    LogLevel quiet(AV_LOG_QUIET);
    Opened o = open_title(md, tmp.path);
    ASSERT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.skipped[0] ? std::string(c.skipped) + "\n" : std::string()) << o.err;

    const std::pair<int, AVCodecID> wanted[] = {{0x1011, c.video}, {0x1100, c.audio}};
    for (auto [pid, id] : wanted) {
        AVCodecContext *ctx = md.pCodecCtx[pid];
        if (id == AV_CODEC_ID_NONE) {
            EXPECT_FALSE(ctx && avcodec_is_open(ctx)) << std::hex << pid;
            continue;
        }
        ASSERT_NE(ctx, nullptr) << std::hex << pid;
        EXPECT_TRUE(avcodec_is_open(ctx)) << std::hex << pid;
        EXPECT_EQ(ctx->codec_id, id) << std::hex << pid;
    }
    if (c.video != AV_CODEC_ID_NONE) {
        EXPECT_EQ(md.pCodecCtx[0x1011]->width, spec.width);
        EXPECT_EQ(md.pCodecCtx[0x1011]->pix_fmt,
                  spec.video == "hevc10" ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P);
    }
    if (c.audio != AV_CODEC_ID_NONE && !spec.audio_formats.empty()) {
        EXPECT_EQ(md.pCodecCtx[0x1100]->sample_rate, spec.audio_formats[0].rate);
        EXPECT_EQ(md.pCodecCtx[0x1100]->ch_layout.nb_channels, spec.audio_formats[0].channels);
    }
    EXPECT_TRUE(probes_of(c.clip).empty());
    close_title(md);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, ExtendedOpens,
    testing::Values(
        ExtendedCase{"HevcEac3", "72001",
                     [](ClipSpec &s) {
                         s.video = "hevc";
                         s.audio = {"eac3"};
                     },
                     nullptr, AV_CODEC_ID_HEVC, AV_CODEC_ID_EAC3, ""},
        // FFmpeg shows the TrueHD PID as two streams, the second one AC-3:
        // the TrueHD one is the PID's own.
        ExtendedCase{"Hevc10TrueHd", "72002",
                     [](ClipSpec &s) {
                         s.video = "hevc10";
                         s.audio = {"truehd"};
                     },
                     nullptr, AV_CODEC_ID_HEVC, AV_CODEC_ID_TRUEHD, ""},
        // The demuxer gives MPEG-1 and MPEG-2 video one stream type.
        ExtendedCase{"Mpeg1Dts", "72003",
                     [](ClipSpec &s) {
                         s.video = "mpeg1video";
                         s.audio = {"dca"};
                     },
                     nullptr, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_DTS, ""},
        ExtendedCase{"Mpeg2DtsHdMa", "72004",
                     [](ClipSpec &s) {
                         s.video = "mpeg2video";
                         s.audio = {"dca"};
                     },
                     [](MplsDesc &d) { d.items[0].audio[0].coding = 0x86; }, AV_CODEC_ID_MPEG2VIDEO,
                     AV_CODEC_ID_DTS, ""},
        // An MVC stream's base view is H.264.
        ExtendedCase{"MvcLpcm24", "72005",
                     [](ClipSpec &s) {
                         s.audio = {"pcm_bluray"};
                         s.audio_formats = {AudioFormat{96000, 6, "s32", {}}};
                     },
                     [](MplsDesc &d) { d.items[0].video[0].coding = 0x20; }, AV_CODEC_ID_H264,
                     AV_CODEC_ID_PCM_BLURAY, ""},
        ExtendedCase{"SecondAudioWithoutDecoder", "72006",
                     [](ClipSpec &s) { s.audio = {"ac3", "mp2"}; }, nullptr, AV_CODEC_ID_H264, AV_CODEC_ID_AC3,
                     "kinoro: skipped audio stream 0x1101, coding 0x03 (mp1): no decoder plays this coding"},
        // The TrueHD decoder does not open an AC-3 stream.
        ExtendedCase{"AudioCodingNotTheStreams", "72007", [](ClipSpec &) {},
                     [](MplsDesc &d) { d.items[0].audio[0].coding = 0x83; }, AV_CODEC_ID_H264, AV_CODEC_ID_NONE,
                     "kinoro: skipped audio stream 0x1100, coding 0x83 (truehd): its decoder refuses the stream"},
        ExtendedCase{"AudioPidNotInClip", "72008", [](ClipSpec &) {},
                     [](MplsDesc &d) { d.items[0].audio[0].pid = 0x1101; }, AV_CODEC_ID_H264, AV_CODEC_ID_NONE,
                     "kinoro: skipped audio stream 0x1101, coding 0x81 (ac3): not found in the first units of the "
                     "clip"},
        // Without playable video the title opens for its sound.
        ExtendedCase{"VideoCodingNotTheStreams", "72009", [](ClipSpec &) {},
                     [](MplsDesc &d) { d.items[0].video[0].coding = 0xea; }, AV_CODEC_ID_NONE, AV_CODEC_ID_AC3,
                     "kinoro: skipped video stream 0x1011, coding 0xea (vc1): its decoder refuses the stream"},
        ExtendedCase{"AudioCodingOfVideo", "72010", [](ClipSpec &) {},
                     [](MplsDesc &d) { d.items[0].audio[0].coding = 0x1b; }, AV_CODEC_ID_H264, AV_CODEC_ID_NONE,
                     "kinoro: skipped audio stream 0x1100, coding 0x1b (h264): not a coding of its kind"}),
    [](const testing::TestParamInfo<ExtendedCase> &i) { return std::string(i.param.name); });

}  // namespace

// Nothing left to play after the skips: the title is refused, leaving nothing.
TEST(Title, ExtendedNothingPlayable)
{
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 2;
    spec.audio = {"mp2"};
    make_title(tmp.path, spec, {0.0}, "72101");
    MplsDesc d = title_playlist(spec, encode_clip(spec), {0.0}, "72101");
    d.items[0].video[0].coding = 0x05;
    make_disc(tmp.path, mpls_write(d));

    BD_MovieData md;
    md.opt.extended = true;
    LogLevel quiet(AV_LOG_QUIET);
    Opened o = open_title(md, tmp.path);
    expect_refused(md, o, "72101");
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("kinoro: the title has no stream kinoro can play\n"), std::string::npos) << o.err;
}

// -v brings the progress marks and the dump back, on standard error.
TEST(Title, ExtendedVerboseOnStandardError)
{
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 2;
    make_title(tmp.path, spec, {0.0}, "72102");
    BD_MovieData md;
    md.opt.extended = true;
    md.opt.verbose = true;
    Opened o = open_title(md, tmp.path);
    ASSERT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("a\n", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("\nb\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Input #0, mpegts, from '/tmp/temp_72102_"), std::string::npos) << o.err;
    close_title(md);
}
