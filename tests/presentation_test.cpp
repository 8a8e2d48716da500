// Which pictures and which sound are presented, through the real title
// opening, seek, decode pipeline, decoders and picture ring, on titles
// encoded by the ffmpeg tool at test time: every picture from the seek's
// target to the clip's last, the sound from the same moment, the colours
// of each matrix. No clock runs: the ring and the paused sound device keep
// everything the pipeline presents, and the test reads it back.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "engine.h"
#include "m2ts.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "shown_log.h"
#include "test_ring.h"
#include "testutil.h"
#include "ts_writer.h"

namespace {

constexpr int W = 320, H = 180;
constexpr int VIDEO_PID = 0x1011, AUDIO_PID = 0x1100;
constexpr int GOP = 24;


// A ring slot as an RGB picture.
RgbImage slot_rgb(int slot)
{
    RgbImage img{W, H, std::vector<uint8_t>(size_t(W) * H * 3)};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t *bgr = pFrameBGR[slot]->data[0] + y * pFrameBGR[slot]->linesize[0] + x * 3;
            uint8_t *rgb = &img.rgb[(size_t(y) * W + x) * 3];
            rgb[0] = bgr[2], rgb[1] = bgr[1], rgb[2] = bgr[0];
        }
    return img;
}

std::vector<int64_t> numbers(const std::string &text)
{
    std::vector<int64_t> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "N/A")
            out.push_back(std::stoll(line));
    return out;
}

// A disc with one 4 s title: pictures with B-frames and a key picture every
// 24 (MPEG-2: open groups, whose first B pictures lean on the group before),
// and white noise as AC-3 stereo, so that any stretch of the sound is found
// at exactly one place of the reference.
struct Title {
    TempDir dir;
    std::string root, clip;
    std::vector<int64_t> video_pts;     // every picture, in presentation order
    std::vector<RgbImage> pictures;     // the same, as the ffmpeg tool converts them
    int64_t audio_pts = 0;              // stamp of the first sample of pcm
    std::vector<int16_t> pcm;           // all the sound, stereo, 48 kHz
};

const Title &title(const std::string &codec)
{
    static std::map<std::string, Title> titles;
    Title &t = titles[codec];
    if (!t.root.empty())
        return t;
    t.root = t.dir.path + "/disc";
    t.clip = t.dir.path + "/clip.m2ts";
    const std::string video = codec == "h264" ? "-c:v libx264 -preset veryfast -bf 2 -sc_threshold 0"
                                              : "-c:v mpeg2video -bf 2 -q:v 4 -sc_threshold 1000000000";
    std::string out;
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=" +
                            std::to_string(W) + "x" + std::to_string(H) +
                            ":rate=24000/1001 -f lavfi -i anoisesrc=r=48000:a=0.3:seed=7 -map 0:v -map 1:a -t 4 " +
                            video + " -g " + std::to_string(GOP) +
                            " -pix_fmt yuv420p -c:a ac3 -ac 2 -ar 48000 -f mpegts -mpegts_m2ts_mode 1 "
                            "-streamid 0:4113 -streamid 1:4352 " + t.clip + " 2>&1";
    if (run_command(cmd, &out) != 0)
        throw std::runtime_error("ffmpeg failed: " + out);
    ClipSpec spec;
    spec.video = codec;
    spec.seconds = 4;
    make_disc(t.root, mpls_write(title_playlist(spec, t.clip, {0.0})));
    add_clip(t.root, "00000", read_file(t.clip));

    out.clear();
    run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 " + t.clip, &out);
    t.video_pts = numbers(out);
    t.pictures = reference_frames(t.clip, W, H);
    out.clear();
    run_command("ffprobe -v error -select_streams a:0 -show_entries frame=pts -of csv=p=0 " + t.clip, &out);
    t.audio_pts = numbers(out).at(0);
    const std::string raw = t.dir.path + "/sound.raw";
    run_command("ffmpeg -v error -nostdin -y -i " + t.clip + " -map 0:a -f s16le -ac 2 -ar 48000 " + raw);
    const std::vector<uint8_t> bytes = read_file(raw);
    t.pcm.resize(bytes.size() / 2);
    memcpy(t.pcm.data(), bytes.data(), t.pcm.size() * 2);
    if (t.video_pts.size() < 90 || t.pictures.size() != t.video_pts.size() || t.pcm.empty())
        throw std::runtime_error("reference decoding failed");
    return t;
}

// Where in the reference a stretch of sound lies: the offset in sample
// frames with the smallest mean difference over `frames` frames.
std::pair<long, double> locate(const std::vector<int16_t> &ref, const int16_t *s, long frames)
{
    std::pair<long, double> best{-1, 1e9};
    for (long off = 0; (off + frames) * 2 <= long(ref.size()); ++off) {
        double diff = 0;
        for (long i = 0; i < frames * 2 && diff < best.second * frames * 2; ++i)
            diff += std::abs(ref[size_t(off * 2 + i)] - s[i]);
        diff /= double(frames * 2);
        if (diff < best.second)
            best = {off, diff};
    }
    return best;
}

// A movie record playing a title as the program does, with the sound device
// on SDL's disk driver, opened (and so paused) as the playback thread opens it.
class Presentation : public ::testing::Test {
protected:
    TempDir dir;
    BD_MovieData md;

    void open(const Title &t, bool extended)
    {
        md.opt.extended = extended;
        ASSERT_EQ(m2tsInitialize(), 0);
        ASSERT_EQ(orva_setMovie(&md, t.root.c_str(), 0), 0);
        md.pids[0] = VIDEO_PID;
        md.pids[1] = AUDIO_PID;
        md.pids[2] = 0x1200;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir.path + "/played.raw").c_str(), 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        make_test_ring(W, H);
        ASSERT_EQ(orva_soundOpen(&md), 0);
        md.pFrame[VIDEO_PID] = av_frame_alloc();
        ASSERT_EQ(orva_subInit(W, H), 0);
        ASSERT_EQ(orva_decodeInit(&md), 0);
        pipeline_ended.store(false);
    }

    void TearDown() override
    {
        SDL_CloseAudio();
        sound_open.store(false);
        orva_soundDrop();
        SDL_Quit();
        if (md.pCodecCtx)
            for (int pid = 0; pid < BD_PID_COUNT; pid++) {
                avcodec_free_context(&md.pCodecCtx[pid]);
                av_frame_free(&md.pFrame[pid]);
                free(md.pPCM[pid]);
            }
        delete[] md.pCodecCtx;
        delete[] md.pFrame;
        delete[] md.pPCM;
        delete[] md.pvCodec;
        delete[] md.paCodec;
        avformat_close_input(&md.pFormatCtx);
        sws_freeContext(md.imgConvertCtx);
        if (FILE *fp = md.fp.exchange(nullptr))
            fclose(fp);
    }

    // Seeks to the time of picture k and plays the clip to its end.
    void play_from(const Title &t, size_t k)
    {
        const uint32_t in = md.pl.intime[0];
        orva_playback(&md);
        ASSERT_EQ(orva_seek(&md, in + uint32_t((t.video_pts[k] - t.video_pts[0]) / 2)), 0);
        std::thread walk([&] { orva_pipeline(&md, md.fp.exchange(nullptr)); });
        // Extended mode stays at the end of the title, waiting for a seek.
        EXPECT_TRUE(wait_until([] { return pipeline_ended.load(); }, 120, 0.001))
            << "the clip's end was not reached in 120 s";
        orva_pipelineStop();
        walk.join();
    }

    // The stamps of the pictures the ring holds for the clock, in order.
    static std::vector<int64_t> ring_pts()
    {
        std::vector<int64_t> pts;
        for (int s = 0; s < setframe.load(); ++s)
            pts.push_back(ring_info[s].stamp);
        return pts;
    }
};

struct SeekCase {
    const char *codec;
    size_t picture;  // the picture whose time the seek asks for
    bool extended;
};

class PresentationFrom : public Presentation, public ::testing::WithParamInterface<SeekCase> {};

// From the target picture to the last: every picture in the ring, in order
// and intact; the sound begins at the target's time.
TEST_P(PresentationFrom, EveryPictureFromTheTargetAndSoundFromTheSameTime)
{
    const SeekCase c = GetParam();
    const Title &t = title(c.codec);
    open(t, c.extended);
    play_from(t, c.picture);

    // The target as a stamp of the clip, from the line the decoders compare on.
    const int64_t target = orva_lineStamp(orva_timeLine(&md, 0), md.target_pts.load());
    ASSERT_GE(target, 0);
    // The first picture at or after the target; for the mid-group cases one
    // that is neither a key picture nor next to one.
    const size_t first = size_t(std::find_if(t.video_pts.begin(), t.video_pts.end(),
                                             [&](int64_t p) { return p >= target; }) -
                                t.video_pts.begin());
    ASSERT_LT(first, t.video_pts.size());
    if (c.picture % GOP != 0) {
        EXPECT_GT(first % GOP, 1u) << "target at picture " << first;
    }
    const std::vector<int64_t> ring = ring_pts();
    const std::vector<int64_t> expected_pts(t.video_pts.begin() + long(first), t.video_pts.end());
    EXPECT_EQ(ring.size(), expected_pts.size());
    EXPECT_EQ(ring, expected_pts) << "first difference at picture "
                                  << first + size_t(std::mismatch(ring.begin(), ring.end(), expected_pts.begin(),
                                                                  expected_pts.end()).first - ring.begin());
    for (int s = 0; s < setframe.load() && first + size_t(s) < t.pictures.size(); ++s) {
        const double q = psnr(slot_rgb(s), t.pictures[first + size_t(s)]);
        EXPECT_GT(q, 30.0) << "slot " << s << ": picture " << first + size_t(s);
        if (q <= 30.0)
            break;
    }

    // Queued sound: it starts at the target, to the sample (AC-3 frames are
    // 32 ms long, so whole frames alone would not reach this). Looked up
    // from its second AC-3 frame on: a decoder that starts in the middle of
    // the stream lacks the overlap of the frame before for its first one.
    const long frames = 2048, skip = 1536;
    ASSERT_GE(sound.dlen.load(), uint32_t((skip + frames) * 4));
    std::vector<int16_t> queued(size_t(frames) * 2);
    ASSERT_EQ(orva_soundPeek(uint32_t(skip * 4), reinterpret_cast<unsigned char *>(queued.data()), uint32_t(frames * 4)),
              uint32_t(frames * 4));
    const auto [at, diff] = locate(t.pcm, queued.data(), frames);
    // At any other offset the noise differs by thousands of levels.
    EXPECT_LT(diff, 100.0);
    const double expected = double(target - t.audio_pts) * 48000.0 / 90000.0;
    EXPECT_NEAR(double(at - skip), expected, 2.0) << "target " << target << ", sound from " << t.audio_pts;
    // And lasts to the end of the clip's sound.
    EXPECT_NEAR(double(sound.dlen.load() / 4), double(t.pcm.size() / 2) - expected, 1536.0);
}

INSTANTIATE_TEST_SUITE_P(Seeks, PresentationFrom,
                         ::testing::Values(SeekCase{"h264", 0, false}, SeekCase{"h264", 0, true},
                                           SeekCase{"h264", 30, false}, SeekCase{"h264", 30, true},
                                           SeekCase{"mpeg2video", 0, false}, SeekCase{"mpeg2video", 30, false},
                                           // A leading picture of an open group: decoding
                                           // starts a group earlier.
                                           SeekCase{"mpeg2video", 47, false},
                                           SeekCase{"mpeg2video", 47, true}));

// The first picture of a clip encoded with extra ffmpeg options, decoded
// by a decoder of the test's own.
AVFrame *first_picture(const std::string &path)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    const AVStream *st = fmt->streams[0];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    bool got = false;
    while (!got && av_read_frame(fmt, pkt) >= 0) {
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        got = avcodec_receive_frame(ctx, frame) == 0;
    }
    if (!got) {
        avcodec_send_packet(ctx, nullptr);
        got = avcodec_receive_frame(ctx, frame) == 0;
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    if (!got)
        throw std::runtime_error("no picture in " + path);
    return frame;
}

// The first picture of a clip as the ffmpeg tool converts it at the ring's size.
std::vector<uint8_t> tool_rgb(const std::string &path, const std::string &matrix, const std::string &range)
{
    std::string out;
    if (run_command("ffmpeg -v error -nostdin -i " + path + " -frames:v 1 -vf scale=" + std::to_string(W) + ":" +
                        std::to_string(H) + ":in_color_matrix=" + matrix + ":in_range=" + range +
                        " -f rawvideo -pix_fmt rgb24 -",
                    &out) != 0 ||
        out.size() != size_t(W) * H * 3)
        throw std::runtime_error("ffmpeg could not convert " + path);
    return std::vector<uint8_t>(out.begin(), out.end());
}

class RingTest : public ::testing::Test {
protected:
    TempDir dir;
    BD_MovieData md;

    void SetUp() override
    {
        av_log_set_level(AV_LOG_QUIET);
        make_test_ring(W, H);
    }
    void TearDown() override { sws_freeContext(md.imgConvertCtx); }

    std::string encode(const std::string &name, const std::string &size, const std::string &options,
                       const std::string &source = "smptebars")
    {
        const std::string path = dir.path + "/" + name + ".ts";
        std::string out;
        if (run_command("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i " + source + "=size=" + size +
                            ":rate=25 -frames:v 1 -c:v libx264 -preset ultrafast -qp 0 " + options + " " + path +
                            " 2>&1",
                        &out) != 0)
            throw std::runtime_error("ffmpeg failed: " + out);
        return path;
    }
};

// Colour bars as the ffmpeg tool converts them with the matrix and range the
// picture calls for, within a few levels, at the middle of each bar; and far
// from the conversion with the other matrix, so that the case tells the two
// apart.
TEST_F(RingTest, ColoursFollowThePicturesMatrixAndRange)
{
    struct Case {
        const char *name, *size, *options;
        const char *matrix, *range, *other;
    } cases[] = {
        {"hd-untagged", "1920x1080", "-pix_fmt yuv420p", "bt709", "tv", "bt601"},
        {"sd-untagged", "720x576", "-pix_fmt yuv420p", "bt601", "tv", "bt709"},
        {"sd-tagged-709", "720x576", "-pix_fmt yuv420p -colorspace bt709", "bt709", "tv", "bt601"},
        {"hd-tagged-601-full", "1280x720", "-pix_fmt yuv420p -colorspace smpte170m -color_range pc", "bt601",
         "pc", "bt709"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = encode(c.name, c.size, c.options);
        AVFrame *picture = first_picture(path);
        orva_ringReset();
        orva_ringPut(&md, picture, 0);
        av_frame_free(&picture);
        const RgbImage ours = slot_rgb(0);
        const std::vector<uint8_t> want = tool_rgb(path, c.matrix, c.range);
        const std::vector<uint8_t> other = tool_rgb(path, c.other, c.range);
        int worst = 0, apart = 0;
        for (int bar = 0; bar < 7; ++bar) {
            const size_t at = (size_t(H / 3) * W + size_t((2 * bar + 1) * W / 14)) * 3;
            for (size_t k = 0; k < 3; ++k) {
                worst = std::max(worst, std::abs(int(ours.rgb[at + k]) - int(want[at + k])));
                apart = std::max(apart, std::abs(int(other[at + k]) - int(want[at + k])));
            }
        }
        EXPECT_LE(worst, 3);
        EXPECT_GE(apart, 15);
    }
}

// The colour details follow each picture, not the converter's address: after
// a change of size or format the scaler may hand back a new converter where
// the old one was, and the HD pictures that follow must still be BT.709.
TEST_F(RingTest, ColoursStayRightAcrossSizeAndFormatChanges)
{
    struct Step {
        const char *name, *size, *options;
    } steps[] = {
        {"hd-1080", "1920x1080", "-pix_fmt yuv420p"},
        {"hd-720", "1280x720", "-pix_fmt yuv420p"},
        {"hd-1080-444", "1920x1080", "-pix_fmt yuv444p"},
        {"hd-1080-again", "1920x1080", "-pix_fmt yuv420p"},
    };
    orva_ringReset();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        const std::string path = encode(s.name, s.size, s.options);
        AVFrame *picture = first_picture(path);
        // The converter of the step before is replaced in place.
        orva_ringPut(&md, picture, 0);
        orva_ringPublish();
        av_frame_free(&picture);
        const int slot = (setframe.load() + BD_RING_SLOTS - 1) % BD_RING_SLOTS;
        const RgbImage ours = slot_rgb(slot);
        const std::vector<uint8_t> want = tool_rgb(path, "bt709", "tv");
        int worst = 0;
        for (int bar = 0; bar < 7; ++bar) {
            const size_t at = (size_t(H / 3) * W + size_t((2 * bar + 1) * W / 14)) * 3;
            for (size_t k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(int(ours.rgb[at + k]) - int(want[at + k])));
        }
        EXPECT_LE(worst, 3);
        viewframe.store(setframe.load());  // the clock's part: the slot is shown
    }
}

// HDR and wide-gamut pictures reach the window as the ffmpeg tool's own
// zscale and tonemap filters make them SDR BT.709 (within a few dB), and far
// from their code values shown as they are.
TEST_F(RingTest, HdrAndWideGamutPicturesAreMappedToSdr)
{
    struct Case {
        const char *name, *tags, *reference;
        double apart;  // dB closer to the tool's mapping than the raw picture is
    } cases[] = {
        {"pq", "-color_trc smpte2084 -color_primaries bt2020 -colorspace bt2020nc",
         "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0:peak=10,", 6.0},
        {"bt2020-sdr", "-color_trc bt2020-10 -color_primaries bt2020 -colorspace bt2020nc",
         "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,", 2.0},
    };
    orva_toneMapEnable(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = encode(c.name, "1280x720", std::string("-pix_fmt yuv420p10le ") + c.tags);
        AVFrame *picture = first_picture(path);
        orva_ringReset();
        orva_ringPut(&md, picture, 0);
        av_frame_free(&picture);
        const RgbImage ours = slot_rgb(0);
        std::string out;
        ASSERT_EQ(run_command("ffmpeg -v error -nostdin -i " + path + " -frames:v 1 -vf " + c.reference +
                                  "zscale=t=bt709:w=" + std::to_string(W) + ":h=" + std::to_string(H) +
                                  ",format=rgb24 -f rawvideo -",
                              &out),
                  0);
        ASSERT_EQ(out.size(), size_t(W) * H * 3);
        const RgbImage mapped{W, H, std::vector<uint8_t>(out.begin(), out.end())};
        const RgbImage raw{W, H, tool_rgb(path, "bt2020", "tv")};
        // Compared small: the tool's resampling of edges differs from the scaler's.
        // The middle of each bar within a few levels of the tool's.
        int worst = 0;
        for (int bar = 0; bar < 7; ++bar) {
            const size_t at = (size_t(H / 3) * W + size_t((2 * bar + 1) * W / 14)) * 3;
            for (size_t k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(int(ours.rgb[at + k]) - int(mapped.rgb[at + k])));
        }
        EXPECT_LE(worst, 4);
        const RgbImage o = scaled(ours, 64, 36), m = scaled(mapped, 64, 36), r = scaled(raw, 64, 36);
        const double near = psnr(o, m), apart = psnr(r, m);
        EXPECT_GT(near, 30.0);
        EXPECT_GT(near - apart, c.apart) << "raw pictures are " << apart << " dB from the mapped ones";
    }
    orva_toneMapEnable(false);
}

// The tone mapper works on runs of pixels and bands of rows: a picture of
// one colour comes out as that one colour at every window size, whether its
// rows end on a whole run or in the middle of one, over one band or several,
// and writes nothing past a row's pixels or the last row.
TEST(ToneMap, OneColourAtEveryWindowSizeAndNothingOutside)
{
    AVFrame *pic = av_frame_alloc();
    pic->format = AV_PIX_FMT_YUV420P10;
    pic->width = 256;
    pic->height = 144;
    ASSERT_GE(av_frame_get_buffer(pic, 0), 0);
    const uint16_t code[3] = {600, 490, 550};  // a warm colour, above SDR white in PQ
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? pic->height / 2 : pic->height); ++y)
            std::fill_n(reinterpret_cast<uint16_t *>(pic->data[p] + ptrdiff_t(y) * pic->linesize[p]),
                        p ? pic->width / 2 : pic->width, code[p]);
    pic->colorspace = AVCOL_SPC_BT2020_NCL;
    pic->color_primaries = AVCOL_PRI_BT2020;
    pic->color_trc = AVCOL_TRC_SMPTE2084;
    constexpr uint8_t GUARD = 0xab;
    constexpr int PAD = 16;
    const struct {
        int w, h;
    } sizes[] = {{300, 169}, {8, 4}, {63, 7}, {64, 3}, {65, 33}, {130, 9}, {1200, 675}};
    std::vector<uint8_t> first;
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const int linesize = size.w * 3 + PAD;
        std::vector<uint8_t> out(size_t(linesize) * size_t(size.h + 1), GUARD);
        ASSERT_TRUE(orva_toneMap(pic, out.data(), linesize, size.w, size.h));
        if (first.empty())
            first.assign(out.begin(), out.begin() + 3);
        int wrong = 0, outside = 0;
        for (int y = 0; y <= size.h; ++y)
            for (int x = 0; x < linesize; ++x) {
                const uint8_t v = out[size_t(y) * size_t(linesize) + size_t(x)];
                if (y < size.h && x < size.w * 3)
                    wrong += v != first[size_t(x % 3)];
                else
                    outside += v != GUARD;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(outside, 0);
    }
    // Mapped, not black and not clipped white: blue lowest, red highest.
    EXPECT_LT(first[0], first[2]);
    EXPECT_GT(first[0], 0);
    EXPECT_LT(first[2], 255);
    av_frame_free(&pic);
}

// 10-bit 4:2:0 pictures are sampled straight from their planes, other
// formats through the scaler: the same picture in both ways (a 16-bit copy
// goes through the scaler) comes out alike, shrunk and enlarged, in four-byte
// pixels whose fourth byte is 255, with nothing written past a row or the
// last row.
TEST(ToneMap, SampledPictureMatchesTheScaledOne)
{
    AVFrame *pic[2] = {av_frame_alloc(), av_frame_alloc()};
    const AVPixelFormat format[2] = {AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV420P16};
    for (int k = 0; k < 2; ++k) {
        pic[k]->format = format[k];
        pic[k]->width = 640;
        pic[k]->height = 360;
        ASSERT_GE(av_frame_get_buffer(pic[k], 0), 0);
        pic[k]->colorspace = AVCOL_SPC_BT2020_NCL;
        pic[k]->color_primaries = AVCOL_PRI_BT2020;
        pic[k]->color_trc = AVCOL_TRC_SMPTE2084;
        // Ramps each way, luma with bars across them: edges and gradients.
        for (int p = 0; p < 3; ++p) {
            const int w = p ? 320 : 640, h = p ? 180 : 360;
            for (int y = 0; y < h; ++y) {
                auto *row = reinterpret_cast<uint16_t *>(pic[k]->data[p] + ptrdiff_t(y) * pic[k]->linesize[p]);
                for (int x = 0; x < w; ++x) {
                    const int code = p == 0 ? 64 + (x * 700 / w + (y / 45 % 2) * 150)
                                     : p == 1 ? 512 + (x - w / 2) * 300 / w
                                              : 512 + (y - h / 2) * 300 / h;
                    row[x] = uint16_t(code << (k ? 6 : 0));
                }
            }
        }
    }
    orva_toneMapEnable(true);
    constexpr uint8_t GUARD = 0xab;
    const struct {
        int w, h;
    } sizes[] = {{200, 113}, {1200, 675}, {77, 41}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const int linesize = size.w * 4 + 8;
        std::vector<uint8_t> out[2];
        for (int k = 0; k < 2; ++k) {
            out[k].assign(size_t(linesize) * size_t(size.h + 1), GUARD);
            ASSERT_TRUE(orva_toneMap(pic[k], out[k].data(), linesize, size.w, size.h, 4));
        }
        long total = 0;
        int worst = 0, alpha = 0, outside = 0;
        for (int y = 0; y <= size.h; ++y)
            for (int x = 0; x < linesize; ++x) {
                const size_t at = size_t(y) * size_t(linesize) + size_t(x);
                if (y == size.h || x >= size.w * 4) {
                    outside += out[0][at] != GUARD;
                } else if (x % 4 == 3) {
                    alpha += out[0][at] != 255;
                } else {
                    const int d = std::abs(int(out[0][at]) - int(out[1][at]));
                    total += d;
                    worst = std::max(worst, d);
                }
            }
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(alpha, 0);
        // Alike but for the scaler's rounding at edges: 0.08 levels on
        // average, where chroma half a sample off or the nearest sample
        // instead of two give 0.19 or more.
        EXPECT_LE(double(total) / (size.w * size.h * 3), 0.15);
        EXPECT_LE(worst, 24);
    }
    orva_toneMapEnable(false);
    av_frame_free(&pic[0]);
    av_frame_free(&pic[1]);
}

// A picture the scaler refuses is dropped with one line on standard error,
// however many come; the ring goes on with the next picture in the next
// slot, and the clock never gets a slot that was not converted.
TEST_F(RingTest, PictureThatCannotBeConvertedIsDroppedNotPublished)
{
    const std::string path = encode("a", "320x180", "-pix_fmt yuv420p");
    AVFrame *a = first_picture(path);
    // Another picture in another format: the converter is made anew for it.
    AVFrame *b = first_picture(encode("b", "320x180", "-pix_fmt yuv444p", "testsrc2"));
    AVFrame *refused = av_frame_alloc();
    refused->format = AV_PIX_FMT_VAAPI;  // no picture in memory: no scaler takes it
    refused->width = W;
    refused->height = H;
    orva_ringReset();
    ::testing::internal::CaptureStderr();
    orva_ringPut(&md, a, 1);
    orva_ringPut(&md, refused, 2);
    orva_ringPut(&md, refused, 3);
    orva_ringPut(&md, b, 4);
    orva_ringPut(&md, a, 5);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("vaapi"), std::string::npos) << err;
    // a and b are published; the second a waits in slot 2 for the next picture.
    ASSERT_EQ(setframe.load(), 2);
    EXPECT_EQ(ring_info[0].pts, 1);
    EXPECT_EQ(ring_info[1].pts, 4);
    EXPECT_GT(psnr(slot_rgb(0), slot_rgb(2)), 60.0);
    EXPECT_LT(psnr(slot_rgb(0), slot_rgb(1)), 20.0);  // b is not a's copy
    EXPECT_NE(md.imgConvertCtx, nullptr);
    av_frame_free(&a);
    av_frame_free(&b);
    av_frame_free(&refused);
}

// The picture on screen keeps its slot's buffer while a seek leaves the ring
// empty: the walker waits with the new place's first picture until the
// clock, at the end of its tick, has the window keep a copy and lets go.
TEST_F(RingTest, HeldSlotWaitsForTheClockToLetGoAfterASeek)
{
    AVFrame *picture = first_picture(encode("held", "320x180", "-pix_fmt yuv420p"));
    const int saved = ring_buffers;
    ring_buffers = BD_SHORT_RING;
    orva_ringReset();
    // Slot 0 is on screen and held; slots 1 to 15 fill the ring.
    orva_ringPut(&md, picture, 0);
    orva_ringPublish();
    heldframe.store(0);
    viewframe.store(1);
    for (int64_t pts = 1; pts < BD_SHORT_RING; ++pts)
        orva_ringPut(&md, picture, pts);
    ASSERT_EQ(setframe.load(), 15);
    std::atomic<bool> done{false};
    std::atomic<pid_t> walker_tid{0};
    std::thread walker([&] {
        walker_tid.store(pid_t(syscall(SYS_gettid)));
        orva_ringPut(&md, picture, 16);
        done.store(true);
    });
    // A seek: the clock leaves the 15 pictures unseen, the ring is empty.
    viewframe.store(16);
    orva_wake();
    // The walker has taken the next slot and sleeps in the kernel, woken
    // after the seek: it waits for room. One that converted into the held
    // picture's buffer would be done instead (it never sleeps on its way).
    const auto sleeps = [&] {
        const std::string stat = "/proc/self/task/" + std::to_string(walker_tid.load()) + "/stat";
        std::ifstream in(stat);
        std::string text;
        if (walker_tid.load() == 0 || !std::getline(in, text))
            return false;
        const size_t name_end = text.rfind(") ");
        return name_end != std::string::npos && text.compare(name_end + 2, 1, "S") == 0;
    };
    EXPECT_TRUE(wait_until([&] { return done.load() || (setframe.load() == 16 && sleeps()); }, 60, 0.001));
    EXPECT_FALSE(done.load()) << "the walker converted into the held picture's buffer";
    EXPECT_EQ(heldframe.load(), 0);
    orva_ringLetGo();
    EXPECT_EQ(heldframe.load(), -1);
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 60, 0.001)) << "the walker still waits for the slot let go";
    walker.join();
    EXPECT_EQ(setframe.load(), 16);
    EXPECT_EQ(ring_info[16].pts, 16);
    ring_buffers = saved;
    orva_ringReset();
    av_frame_free(&picture);
}

// The sound device is opened paused and starts when the clock shows the
// first picture: ticks before it neither start it nor drop what is queued
// for that picture.
TEST_F(RingTest, SoundStartsWithTheFirstPictureShown)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir.path + "/played.raw").c_str(), 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    std::vector<AVCodecContext *> contexts(BD_PID_COUNT);
    std::vector<short *> pcm(BD_PID_COUNT);
    contexts[AUDIO_PID] = avcodec_alloc_context3(nullptr);
    contexts[AUDIO_PID]->sample_rate = 48000;
    av_channel_layout_default(&contexts[AUDIO_PID]->ch_layout, 2);
    md.pCodecCtx = contexts.data();
    md.pPCM = pcm.data();
    md.pids[1] = AUDIO_PID;
    ASSERT_EQ(orva_soundOpen(&md), 0);
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
    const std::vector<unsigned char> samples(4096, 0x55);
    orva_soundAppend(samples.data(), uint32_t(samples.size()));

    AVFrame *picture = first_picture(encode("a", "320x180", "-pix_fmt yuv420p"));
    orva_ringReset();
    pipeline_ended.store(false);
    orva_count();  // an empty ring: the clock halts
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
    orva_ringPut(&md, picture, 7);
    orva_ringPut(&md, picture, 8);
    pipeline_ended.store(true);  // what the ring holds is all there is
    orva_count();  // ends the halt
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
    EXPECT_EQ(sound.dlen.load(), samples.size());
    orva_count();  // shows the first picture
    EXPECT_EQ(shown_pts.load(), 7);
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);

    SDL_CloseAudio();
    sound_open.store(false);
    orva_soundDrop();
    pipeline_ended.store(false);
    SDL_Quit();
    av_frame_free(&picture);
    avcodec_free_context(&contexts[AUDIO_PID]);
    free(pcm[AUDIO_PID]);
}

// Longest run of sample frames (stereo, 16 bits) from the first audible one
// on without a silent device block (512 frames), and where it starts.
std::pair<size_t, size_t> first_sound(const std::vector<uint8_t> &raw)
{
    const size_t block = 512, frames = raw.size() / 4;
    auto loud = [&](size_t b) {
        for (size_t f = b * block; f < (b + 1) * block; ++f)
            if (std::abs(int(int16_t(raw[f * 4] | raw[f * 4 + 1] << 8))) > 1000)
                return true;
        return false;
    };
    size_t b = 0;
    while ((b + 1) * block <= frames && !loud(b))
        ++b;
    const size_t start = b;
    while ((b + 1) * block <= frames && loud(b))
        ++b;
    return {start * block, (b - start) * block};
}

// The real program in a window: a 6 s title ends on its last picture, and
// its sound, from the first sound on, plays without a gap to the end (sound
// played before the first picture would stop at the clock's halt and leave
// one, sound cut at the clip's end would shorten it); in both modes.
class Program : public ::testing::TestWithParam<bool> {};

TEST_P(Program, LastPictureStaysAndSoundRunsFromTheFirstPicture)
{
    VirtualDisplay display;
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 6;
    spec.width = 1280;  // near the window's size, so scaling hides no detail
    spec.height = 720;
    make_title(tmp.path + "/disc", spec, {0.0});
    const std::string sound_file = tmp.path + "/sound.raw", log = tmp.path + "/shown.log";
    std::vector<std::string> args = {tmp.path + "/disc"};
    // The screen is compared with the clip's pictures: no display over them.
    if (GetParam())
        args.insert(args.begin(), {"--extended", "--no-osd"});
    Player p(args, {{"DISPLAY", display.name},
                    {"SDL_VIDEODRIVER", "x11"},
                    {"SDL_AUDIODRIVER", "disk"},
                    {"SDL_DISKAUDIOFILE", sound_file},
                    {"KINORO_SHOWN_LOG", log}});
    // Extended mode keeps standard output for answers and events.
    if (!GetParam()) {
        ASSERT_TRUE(p.wait_line("b", 30));
    }

    // Once the clock has shown every picture of the clip (the title starts
    // at its first), the window holds the last.
    constexpr int CW = 300, CH = 169;
    const std::vector<RgbImage> refs = reference_frames(encode_clip(spec), CW, CH);
    ASSERT_GT(refs.size(), 100u);
    ASSERT_TRUE(wait_until([&] { return read_shown(log).size() >= refs.size(); }, 90))
        << "the clock showed " << read_shown(log).size() << " of " << refs.size() << " pictures\n" << p.err_text();
    // The device has run on past the last picture: the sound has all been played.
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.0)) << p.err_text();
    EXPECT_EQ(read_shown(log).size(), refs.size()) << "pictures shown after the clip's last";
    const RgbImage still = scaled(screenshot(display.name), CW, CH);
    int best = -1;
    double quality = 0;
    for (size_t i = 0; i < refs.size(); ++i)
        if (double q = psnr(still, refs[i]); q > quality)
            quality = q, best = int(i);
    EXPECT_EQ(best, int(refs.size()) - 1) << "PSNR " << quality;
    EXPECT_GT(quality, 30.0);

    const auto [from, length] = first_sound(read_file(sound_file));
    // All of the clip's sound, but for a quarter second.
    EXPECT_GT(double(length) / 48000.0, spec.seconds - 0.25) << "sound from frame " << from;
    EXPECT_TRUE(p.alive());
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, Program, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Extended" : "Default";
                         });

// Where decoding starts: the scan back from the place a seek found to a
// random access point of the video PID, flagged in the adaptation field or
// recognised from the picture's first bytes, shown at or before the target.
TEST(RandomAccess, ScanBackToTheKeyPictureBeforeTheTarget)
{
    const std::vector<uint8_t> h264_key = {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x67, 0x64};  // AUD, SPS
    const std::vector<uint8_t> h264_slice = {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x41, 0x9a};
    auto pes = [](int pid, bool rai, uint64_t pts, const std::vector<uint8_t> &es) {
        std::vector<uint8_t> bytes = pes_header(pid == VIDEO_PID ? 0xe0 : 0xbd, pts, es.size(), 0);
        bytes.insert(bytes.end(), es.begin(), es.end());
        SourcePacket sp = ts_packet({uint16_t(pid), true, rai ? 1 : -1}, bytes);
        if (rai)
            sp[9] = 0x40;  // random_access_indicator
        return sp;
    };
    // Unit 0: a flagged key picture (PTS 1000), flagged audio, a picture.
    // Unit 1: a key picture known by its parameter set only (2000), a picture.
    // Unit 2: the next group's key picture sent early (5000), a picture,
    // flagged audio, and at packet 10 the header the seek found.
    const std::vector<std::pair<std::pair<int, int>, SourcePacket>> placed = {
        {{0, 0}, pes(VIDEO_PID, true, 1000, h264_slice)}, {{0, 1}, pes(AUDIO_PID, true, 900, {0x0b, 0x77})},
        {{0, 2}, pes(VIDEO_PID, false, 1100, h264_slice)}, {{1, 0}, pes(VIDEO_PID, false, 2000, h264_key)},
        {{1, 5}, pes(VIDEO_PID, false, 2100, h264_slice)}, {{2, 0}, pes(VIDEO_PID, true, 5000, h264_slice)},
        {{2, 3}, pes(VIDEO_PID, false, 2200, h264_slice)}, {{2, 6}, pes(AUDIO_PID, true, 2150, {0x0b, 0x77})},
        {{2, 10}, pes(AUDIO_PID, false, 2200, {0x0b, 0x77})},
    };
    const SourcePacket null_packet = ts_packet({0x1fff}, {});
    auto clip = [&](long units) {
        std::vector<uint8_t> bytes;
        for (long u = 0; u < units; ++u)
            for (int k = 0; k < M2TS_PACKETS_PER_UNIT; ++k) {
                const SourcePacket *sp = &null_packet;
                for (const auto &[at, packet] : placed)
                    if (at == std::make_pair(int(u), k))
                        sp = &packet;
                bytes.insert(bytes.end(), sp->begin(), sp->end());
            }
        return bytes;
    };
    TempDir dir;
    write_file(dir.path + "/small.m2ts", clip(3));
    write_file(dir.path + "/long.m2ts", clip(BD_RAP_SCAN_UNITS + 4));

    struct Case {
        const char *name;
        const char *file;
        int pid;
        AVCodecID codec;
        long block;
        int packet;
        int64_t target;
        int result;
        long want_block;
        int want_packet;
    } cases[] = {
        {"past the next group's key and the audio, to the parameter set", "small", VIDEO_PID, AV_CODEC_ID_H264, 2,
         10 * 192, 2200, 0, 1, 0},
        {"a key shown after the target is passed over", "small", VIDEO_PID, AV_CODEC_ID_H264, 2, 10 * 192, 1050, 0,
         0, 0},
        {"a target before every picture starts at the earliest key", "small", VIDEO_PID, AV_CODEC_ID_H264, 2,
         10 * 192, 500, 0, 0, 0},
        {"in the found unit, from its packet back", "small", VIDEO_PID, AV_CODEC_ID_H264, 0, 1 * 192, 1000, 0, 0, 0},
        {"without a target, the nearest key", "small", VIDEO_PID, AV_CODEC_ID_H264, 1, 5 * 192, -1, 0, 1, 0},
        {"an H.264 parameter set is no MPEG-2 key picture", "small", VIDEO_PID, AV_CODEC_ID_MPEG2VIDEO, 2, 10 * 192,
         2200, 0, 0, 0},
        {"another PID's keys do not count", "small", 0x1012, AV_CODEC_ID_H264, 2, 10 * 192, 2200, -1, 2, 10 * 192},
        {"the keys lie just past the bound", "long", VIDEO_PID, AV_CODEC_ID_H264, BD_RAP_SCAN_UNITS + 3, 0,
         999999, -1, BD_RAP_SCAN_UNITS + 3, 0},
        {"the bound's last unit is looked at", "long", VIDEO_PID, AV_CODEC_ID_H264, BD_RAP_SCAN_UNITS + 2, 0,
         999999, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *fp = fopen((dir.path + "/" + c.file + ".m2ts").c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        long block = c.block;
        int packet = c.packet;
        EXPECT_EQ(orva_randomAccessPlace(fp, c.pid, c.codec, c.target, &block, &packet), c.result);
        EXPECT_EQ(block, c.want_block);
        EXPECT_EQ(packet, c.want_packet);
        fclose(fp);
    }
}

}  // namespace
