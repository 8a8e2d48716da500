// Video and audio decoding with real FFmpeg decoders on a clip encoded by the
// ffmpeg tool at test time, through the real picture ring and sound device.
// The clip's packets, as FFmpeg's demuxer cuts them, stand in for the PES
// payloads the demultiplexer delivers. Nothing runs the frame clock: the ring
// holds every picture (fewer than 255), read back slot by slot.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "test_ring.h"
#include "testutil.h"

namespace {

constexpr int VIDEO_PID = 0x1011;
constexpr int AUDIO_PID = 0x1100;
// A second audio track in another rate and layout: 44.1 kHz mono, 1 kHz.
constexpr int AUDIO2_PID = 0x1101;
constexpr int WIDTH = 320, HEIGHT = 180;
// Samples of one AC-3 frame.
constexpr int AC3_SAMPLES = 1536;

struct Payload {
    int pid;
    std::vector<unsigned char> bytes;
    int64_t pts = -1;  // the PES packet's, 90 kHz
};

struct Clip {
    std::vector<Payload> payloads;  // in file order
    AVFormatContext *fmt = nullptr;
};

// Encodes the clip once per process: 2 s of H.264 (a key picture every 12)
// with AC-3 stereo 440 Hz left / 880 Hz right at 48 kHz, and AC-3 mono 1 kHz
// at 44.1 kHz, on the disc PIDs.
const Clip &clip()
{
    static TempDir dir;
    static Clip c;
    if (c.fmt)
        return c;
    const std::string path = dir.path + "/clip.ts";
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=24000/1001 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=880:sample_rate=48000 "
        "-f lavfi -i sine=frequency=1000:sample_rate=44100 "
        "-filter_complex '[1:a][2:a]amerge=inputs=2[a]' -map 0:v -map '[a]' -map 3:a -t 2 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 12 -c:a ac3 -b:a 192k "
        "-streamid 0:4113 -streamid 1:4352 -streamid 2:4353 -f mpegts " + path + " 2>&1";
    std::string out;
    if (run_command(cmd, &out) != 0)
        throw std::runtime_error("ffmpeg failed: " + out);
    if (avformat_open_input(&c.fmt, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(c.fmt, nullptr) < 0)
        throw std::runtime_error("cannot open the clip");
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(c.fmt, pkt) >= 0) {
        c.payloads.push_back({c.fmt->streams[pkt->stream_index]->id,
                              std::vector<unsigned char>(pkt->data, pkt->data + pkt->size),
                              pkt->pts == AV_NOPTS_VALUE ? -1 : pkt->pts});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return c;
}


// The clip's pictures as a decoder of our own makes them from whole packets.
// Owns the reference pictures for the life of the test program.
struct Pictures : std::vector<AVFrame *> {
    ~Pictures()
    {
        for (AVFrame *&f : *this)
            av_frame_free(&f);
    }
};

const std::vector<AVFrame *> &reference_pictures()
{
    static Pictures pictures;
    if (!pictures.empty())
        return pictures;
    const AVStream *st = nullptr;
    for (unsigned i = 0; i < clip().fmt->nb_streams; ++i)
        if (clip().fmt->streams[i]->id == VIDEO_PID)
            st = clip().fmt->streams[i];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    for (const Payload &p : clip().payloads) {
        if (p.pid != VIDEO_PID)
            continue;
        av_new_packet(pkt, int(p.bytes.size()));
        memcpy(pkt->data, p.bytes.data(), p.bytes.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0)
            pictures.push_back(av_frame_clone(frame));
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pictures;
}

// A picture converted as the ring converts it, BGR rows of 3 * WIDTH bytes.
std::vector<uint8_t> to_bgr(SwsContext *sws, const AVFrame *f)
{
    std::vector<uint8_t> out(size_t(WIDTH) * HEIGHT * 3);
    uint8_t *planes[1] = {out.data()};
    const int strides[1] = {WIDTH * 3};
    sws_scale(sws, f->data, f->linesize, 0, HEIGHT, planes, strides);
    return out;
}

std::vector<uint8_t> slot_bgr(int slot)
{
    std::vector<uint8_t> out(size_t(WIDTH) * HEIGHT * 3);
    for (int y = 0; y < HEIGHT; ++y)
        memcpy(out.data() + size_t(y) * WIDTH * 3, pFrameBGR[slot]->data[0] + y * pFrameBGR[slot]->linesize[0],
               size_t(WIDTH) * 3);
    return out;
}

class DecodeTest : public ::testing::Test {
protected:
    TempDir dir;
    AVCodecContext *contexts[BD_PID_COUNT] = {};
    AVFrame *frames[BD_PID_COUNT] = {};
    short *pcm[BD_PID_COUNT] = {};
    BD_MovieData mdata;
    // Decoder threads of the contexts the test opens (1: no frame threads).
    int threads = 1;

    // Fresh decoders for every stream of the clip, and the paths prepared for them.
    void open_decoders()
    {
        const Clip &c = clip();
        for (AVCodecContext *&ctx : contexts)
            avcodec_free_context(&ctx);
        for (unsigned i = 0; i < c.fmt->nb_streams; ++i) {
            const AVStream *st = c.fmt->streams[i];
            const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
            ASSERT_NE(codec, nullptr);
            AVCodecContext *ctx = avcodec_alloc_context3(codec);
            ASSERT_GE(avcodec_parameters_to_context(ctx, st->codecpar), 0);
            ctx->thread_count = threads;
            ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
            ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
            contexts[st->id] = ctx;
        }
        orva_ringReset();
        ASSERT_EQ(orva_decodeInit(&mdata), 0);
    }

    void SetUp() override
    {
        frames[VIDEO_PID] = av_frame_alloc();
        mdata.pCodecCtx = contexts;
        mdata.pFrame = frames;
        mdata.pPCM = pcm;
        mdata.pids[0] = VIDEO_PID;
        mdata.pids[1] = AUDIO_PID;
        make_test_ring(WIDTH, HEIGHT);
        const AVStream *audio = nullptr;
        for (unsigned i = 0; i < clip().fmt->nb_streams; ++i)
            if (clip().fmt->streams[i]->id == AUDIO_PID)
                audio = clip().fmt->streams[i];
        ASSERT_NE(audio, nullptr);
        // The device takes its format from the audio PID's context.
        contexts[AUDIO_PID] = avcodec_alloc_context3(nullptr);
        ASSERT_GE(avcodec_parameters_to_context(contexts[AUDIO_PID], audio->codecpar), 0);

        // The device runs on the disk driver, paused: decoded sound stays in
        // the sample buffer for the test to read.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir.path + "/played.raw").c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_EQ(orva_soundOpen(&mdata), 0);
        orva_soundHalt();
        sub.nullpict = 2;
        open_decoders();
    }

    void TearDown() override
    {
        SDL_CloseAudio();
        sound_open.store(false);
        SDL_Quit();
        for (AVCodecContext *&ctx : contexts)
            avcodec_free_context(&ctx);
        for (AVFrame *&f : frames)
            av_frame_free(&f);
        for (short *p : pcm)
            free(p);
        sws_freeContext(mdata.imgConvertCtx);
    }

    void feed(const Payload &p, bool with_pts = false)
    {
        std::vector<unsigned char> bytes = p.bytes;  // the paths may not keep it
        const int64_t pts = with_pts ? p.pts : -1;
        if (p.pid == mdata.pids[0])
            orva_videoPath(&mdata, p.pid, bytes.data(), long(bytes.size()), pts);
        if (p.pid == mdata.pids[1])
            orva_audioPath(&mdata, p.pid, bytes.data(), long(bytes.size()), pts);
    }

    // The payloads of the clip from index first, at most count of them.
    void feed_range(size_t first, size_t count)
    {
        const auto &all = clip().payloads;
        for (size_t i = first; i < all.size() && i < first + count; ++i)
            feed(all[i]);
    }

    // A video payload the decoder refuses (an access unit delimiter and a
    // slice whose header names no parameter set), then video payload next,
    // whose step passes the refused one to the decoder.
    void feed_refused_picture(int next)
    {
        Payload corrupt{VIDEO_PID, {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x65, 0x88, 0x00, 0x04}};
        corrupt.bytes.resize(400, 0xff);
        feed(corrupt);
        feed(clip().payloads[nth(VIDEO_PID, next)]);
    }

    // Index of the n-th payload of pid (0-based).
    static size_t nth(int pid, int n)
    {
        const auto &all = clip().payloads;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].pid == pid && n-- == 0)
                return i;
        throw std::runtime_error("clip too short");
    }

    static std::vector<int16_t> queued_samples()
    {
        std::vector<int16_t> s(sound.dlen.load() / 2);
        s.resize(orva_soundPeek(0, reinterpret_cast<unsigned char *>(s.data()), uint32_t(s.size() * 2)) / 2);
        return s;
    }
};

// Frequency of one channel of interleaved samples, from its rises through
// zero (with a margin, so coding noise near zero adds no crossings), and its peak.
void tone(const std::vector<int16_t> &s, int channels, int channel, int rate, double *freq, int *peak)
{
    constexpr int margin = 1000;
    int rises = 0;
    size_t first = 0, last = 0;
    bool low = false;
    *peak = 0;
    for (size_t i = 0; i < s.size() / size_t(channels); ++i) {
        const int v = s[i * size_t(channels) + size_t(channel)];
        *peak = std::max(*peak, std::abs(v));
        if (v < -margin) {
            low = true;
        } else if (low && v > margin) {
            low = false;
            if (rises++ == 0)
                first = i;
            last = i;
        }
    }
    *freq = rises > 1 ? double(rises - 1) * rate / double(last - first) : 0.0;
}

TEST_F(DecodeTest, SoundWaitsForVideoAndIsTheEncodedTone)
{
    // Audio before the first video payload is dropped: all of it, here.
    for (const Payload &p : clip().payloads)
        if (p.pid == AUDIO_PID)
            feed(p);
    EXPECT_EQ(sound.dlen.load(), 0u);
    EXPECT_EQ(videook, 0);

    // From the first video payload on, every AC-3 frame plays in full, but for
    // the last one: the parser passes a frame on once the next one begins.
    int audio_payloads = 0;
    for (size_t i = nth(VIDEO_PID, 0); i < clip().payloads.size(); ++i) {
        feed(clip().payloads[i]);
        audio_payloads += clip().payloads[i].pid == AUDIO_PID;
    }
    EXPECT_EQ(videook, 1);
    ASSERT_GT(audio_payloads, 20);
    const std::vector<int16_t> s = queued_samples();
    EXPECT_EQ(s.size(), size_t(audio_payloads - 1) * AC3_SAMPLES * 2);
    double left, right;
    int left_peak, right_peak;
    tone(s, 2, 0, 48000, &left, &left_peak);
    tone(s, 2, 1, 48000, &right, &right_peak);
    EXPECT_NEAR(left, 440.0, 2.0);
    EXPECT_NEAR(right, 880.0, 4.0);
    // lavfi's sine has amplitude 1/8 of full scale
    EXPECT_NEAR(left_peak, 4096, 600);
    EXPECT_NEAR(right_peak, 4096, 600);
}

// The first video payload completes no picture (the parser holds it until
// the next begins), yet its decoding succeeded: sound may start.
TEST_F(DecodeTest, VideoPayloadWithoutPictureStartsSound)
{
    ASSERT_EQ(videook, 0);
    feed(clip().payloads[nth(VIDEO_PID, 0)]);
    EXPECT_EQ(videook, 1);
    EXPECT_EQ(setframe.load(), 0);
    feed(clip().payloads[nth(AUDIO_PID, 0)]);
    feed(clip().payloads[nth(AUDIO_PID, 1)]);
    EXPECT_EQ(sound.dlen.load(), uint32_t(AC3_SAMPLES * 4));
}

// Pictures are stored in decoding order; each reaches the ring with the time
// stamp of its own PES packet, so the ring holds them in presentation order
// with their times.
TEST_F(DecodeTest, PicturesCarryTheirPesTimeStamps)
{
    std::vector<int64_t> expected;
    for (const Payload &p : clip().payloads)
        if (p.pid == VIDEO_PID)
            expected.push_back(p.pts);
    std::sort(expected.begin(), expected.end());
    ASSERT_GT(expected.size(), 40u);
    ASSERT_GE(expected.front(), 0);
    open_decoders();
    for (const Payload &p : clip().payloads)
        if (p.pid == VIDEO_PID)
            feed(p, true);
    // The slot converted last is published with the next picture.
    const int published = setframe.load();
    ASSERT_GT(published, 30);
    for (int s = 0; s <= published; ++s)
        EXPECT_EQ(ring_info[s].pts, expected[size_t(s)]) << "picture " << s;
}

// However the payloads cut the stream, every picture reaches the ring in
// order, as a decoder fed whole packets makes it.
TEST_F(DecodeTest, PicturesDoNotDependOnHowPayloadsCutTheStream)
{
    std::vector<unsigned char> all;
    for (const Payload &p : clip().payloads)
        if (p.pid == VIDEO_PID)
            all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    const std::vector<AVFrame *> &ref = reference_pictures();
    ASSERT_GT(ref.size(), 40u);
    struct Case {
        const char *name;
        size_t piece;  // 0: the clip's own packets
    } cases[] = {{"packets", 0}, {"pieces of 777 bytes", 777}, {"one payload", all.size()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open_decoders();
        int matched = 0;
        auto check = [&] {
            const int s = setframe.load();
            if (s > matched) {
                ASSERT_EQ(s, matched + 1) << "more than one picture in a step";
                EXPECT_EQ(slot_bgr(s), to_bgr(mdata.imgConvertCtx, ref[size_t(s)])) << "picture " << s;
                matched = s;
            }
        };
        if (c.piece == 0) {
            for (const Payload &p : clip().payloads)
                if (p.pid == VIDEO_PID) {
                    feed(p);
                    check();
                }
        } else if (c.piece == all.size()) {
            std::vector<unsigned char> bytes = all;
            orva_videoPath(&mdata, VIDEO_PID, bytes.data(), long(bytes.size()));
            matched = setframe.load();
            for (int k = 0; k <= matched; ++k)
                EXPECT_EQ(slot_bgr(k), to_bgr(mdata.imgConvertCtx, ref[size_t(k)])) << "picture " << k;
        } else {
            for (size_t off = 0; off < all.size(); off += c.piece) {
                std::vector<unsigned char> bytes(all.begin() + long(off),
                                                 all.begin() + long(std::min(all.size(), off + c.piece)));
                orva_videoPath(&mdata, VIDEO_PID, bytes.data(), long(bytes.size()));
                check();
            }
        }
        // The first picture is in slot 0, and so in slot matched all but the
        // last, which waits for a next picture to begin.
        EXPECT_EQ(slot_bgr(0), to_bgr(mdata.imgConvertCtx, ref[0]));
        EXPECT_EQ(matched, int(ref.size()) - 2);
        EXPECT_EQ(videook, 1);
    }
}

// A video payload the decoder refuses stops sound until video decodes again.
// The error shows in the step that passes the bad picture to the decoder:
// the one that begins the next picture.
TEST_F(DecodeTest, VideoErrorDropsSoundUntilVideoRecovers)
{
    const size_t bad = nth(VIDEO_PID, 5);
    feed_range(0, bad);
    ASSERT_EQ(videook, 1);
    feed_refused_picture(6);
    EXPECT_EQ(videook, 0);
    const uint32_t before = sound.dlen.load();
    feed(clip().payloads[nth(AUDIO_PID, 20)]);
    feed(clip().payloads[nth(AUDIO_PID, 21)]);
    EXPECT_EQ(sound.dlen.load(), before);
    feed(clip().payloads[nth(VIDEO_PID, 7)]);
    EXPECT_EQ(videook, 1);
    feed(clip().payloads[nth(AUDIO_PID, 22)]);
    EXPECT_GT(sound.dlen.load(), before);
}

// Extended mode: once the place's video has decoded, sound goes on through a
// picture the decoder refuses, so a damaged picture cuts no hole in it.
TEST_F(DecodeTest, ExtendedSoundGoesOnThroughVideoErrors)
{
    mdata.opt.extended = true;
    const size_t first_video = nth(VIDEO_PID, 0), bad = nth(VIDEO_PID, 5);
    feed_range(0, first_video);
    EXPECT_EQ(sound.dlen.load(), 0u) << "sound before the place's first video";
    feed_range(first_video, bad - first_video);
    feed_refused_picture(6);
    ASSERT_EQ(videook, 0);
    const uint32_t before = sound.dlen.load();
    feed(clip().payloads[nth(AUDIO_PID, 20)]);
    feed(clip().payloads[nth(AUDIO_PID, 21)]);
    EXPECT_GT(sound.dlen.load(), before);
    // A new place waits for its own video again.
    orva_decodeFlush();
    const uint32_t flushed = sound.dlen.load();
    feed(clip().payloads[nth(AUDIO_PID, 22)]);
    EXPECT_EQ(sound.dlen.load(), flushed);
}

TEST_F(DecodeTest, PayloadOfAPidWithoutDecoderIsDropped)
{
    feed_range(0, nth(VIDEO_PID, 3));
    const int shown = setframe.load();
    const char ok = videook;
    std::vector<unsigned char> bytes = clip().payloads[nth(VIDEO_PID, 3)].bytes;
    orva_videoPath(&mdata, 0x1012, bytes.data(), long(bytes.size()));
    orva_videoPath(&mdata, BD_PID_COUNT, bytes.data(), long(bytes.size()));
    orva_audioPath(&mdata, -1, bytes.data(), long(bytes.size()));
    EXPECT_EQ(setframe.load(), shown);
    EXPECT_EQ(videook, ok);
}

// A new audio track in another rate and layout plays in the device's format.
TEST_F(DecodeTest, AudioTrackOfAnotherFormatIsConvertedToTheDevice)
{
    pcm[AUDIO2_PID] = static_cast<short *>(calloc(BD_PCM_BYTES / 2, 2));
    mdata.pids[1] = AUDIO2_PID;
    orva_audioTrackChanged();
    int frames_in = 0;
    for (size_t i = nth(VIDEO_PID, 0); i < clip().payloads.size(); ++i) {
        feed(clip().payloads[i]);
        frames_in += clip().payloads[i].pid == AUDIO2_PID;
    }
    const std::vector<int16_t> s = queued_samples();
    // 44.1 kHz mono frames as 48 kHz stereo, the last frame held by the parser.
    const double expected = (frames_in - 1) * AC3_SAMPLES * 48000.0 / 44100.0 * 2;
    EXPECT_NEAR(double(s.size()), expected, 2 * AC3_SAMPLES);
    for (int ch = 0; ch < 2; ++ch) {
        double f;
        int peak;
        tone(s, 2, ch, 48000, &f, &peak);
        EXPECT_NEAR(f, 1000.0, 5.0) << "channel " << ch;
        EXPECT_GT(peak, 2000);
    }
}

// While a subtitle is shown the ring gets the picture with the overlay; the
// decoder's own pictures, which later pictures are predicted from, do not:
// once the subtitle is hidden the pictures are exactly the clip's. With frame
// threads, as title opening sets them, other threads read those pictures
// while one is presented.
TEST_F(DecodeTest, OverlayReachesTheRingButNotTheDecodersPictures)
{
    threads = 3;
    open_decoders();
    constexpr int left = 40, top = 30, w = 64, h = 32;
    std::vector<unsigned char> overlay(size_t(w) * h * 4);
    for (size_t i = 0; i < overlay.size(); i += 4) {
        overlay[i] = 235;      // Y: white
        overlay[i + 1] = 128;  // Cr
        overlay[i + 2] = 128;  // Cb
        overlay[i + 3] = 255;  // opaque
    }
    sub.subpict_left = left;
    sub.subpict_top = top;
    sub.subpict_width = w;
    sub.subpict_height = h;
    sub.subpict_data = overlay.data();
    sub.capacity = overlay.size();
    sub.nullpict = 0;

    const std::vector<AVFrame *> &ref = reference_pictures();
    // Shown for the first key interval but one picture (12), hidden after
    // picture 10. Picture s is in slot s.
    constexpr int shown = 10;
    int pictures = 0;
    for (const Payload &p : clip().payloads) {
        if (p.pid != VIDEO_PID)
            continue;
        feed(p);
        const int s = setframe.load();
        if (s == pictures)
            continue;
        pictures = s;
        const std::vector<uint8_t> slot = slot_bgr(s), plain = to_bgr(mdata.imgConvertCtx, ref[size_t(s)]);
        if (s > shown) {
            ASSERT_EQ(slot, plain) << "picture " << s;
            continue;
        }
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                const size_t at = (size_t(y) * WIDTH + size_t(x)) * 3;
                const bool inside = x >= left + 2 && x < left + w - 2 && y >= top + 2 && y < top + h - 2;
                const bool outside = x < left - 2 || x >= left + w + 2 || y < top - 2 || y >= top + h + 2;
                for (size_t c = 0; c < 3; ++c) {
                    if (inside) {
                        ASSERT_GE(slot[at + c], 245) << "no overlay at " << x << "," << y;
                    } else if (outside) {
                        ASSERT_EQ(slot[at + c], plain[at + c]) << "at " << x << "," << y;
                    }
                }
            }
        if (s == shown)
            sub.nullpict = 2;
    }
    sub.nullpict = 2;
    sub.subpict_data = nullptr;
    sub.capacity = 0;
    // The parser holds the last picture, the frame threads two more; the
    // picture converted last waits in slot `pictures` for the next.
    EXPECT_EQ(pictures, int(ref.size()) - 2 - (threads - 1));
}

// A video track taken up again after a seek starts cleanly at the new place:
// nothing its decoder and parser held from where the track was left (seeks
// flush only the tracks in play) reaches the ring.
TEST_F(DecodeTest, TrackTakenUpAgainForgetsWhereItWasLeft)
{
    constexpr int OTHER = 0x1012;
    for (unsigned i = 0; i < clip().fmt->nb_streams; ++i) {
        const AVStream *st = clip().fmt->streams[i];
        if (st->id != VIDEO_PID)
            continue;
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        contexts[OTHER] = avcodec_alloc_context3(codec);
        ASSERT_GE(avcodec_parameters_to_context(contexts[OTHER], st->codecpar), 0);
        ASSERT_EQ(avcodec_open2(contexts[OTHER], codec, nullptr), 0);
    }
    ASSERT_NE(contexts[OTHER], nullptr);
    frames[OTHER] = av_frame_alloc();
    ASSERT_EQ(orva_decodeInit(&mdata), 0);
    auto play = [&](int first, int last) {
        for (int n = first; n < last; ++n) {
            std::vector<unsigned char> bytes = clip().payloads[nth(VIDEO_PID, n)].bytes;
            orva_videoPath(&mdata, OTHER, bytes.data(), long(bytes.size()));
        }
    };
    // The other track plays its first pictures (the parser holds the last),
    // the walker changes to the first track, a seek flushes that one, and the
    // other is taken up again at the key picture 24.
    mdata.pids[0] = OTHER;
    play(0, 6);
    mdata.pids[0] = VIDEO_PID;
    orva_decodeFlush();
    orva_decodeTakeUp(OTHER);
    mdata.pids[0] = OTHER;
    const int before = setframe.load();
    play(24, 30);

    const std::vector<AVFrame *> &ref = reference_pictures();
    const int after = setframe.load();
    ASSERT_EQ(after - before, 5);
    for (int s = before + 1; s <= after; ++s)
        EXPECT_EQ(slot_bgr(s), to_bgr(mdata.imgConvertCtx, ref[size_t(24 + s - before - 1)]))
            << "picture " << s - before - 1 << " after the take-up";
}

}  // namespace
