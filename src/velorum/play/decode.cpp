// Video and audio decoding: the walker's paths for the payloads of the video
// and the audio PID. Everything here runs on the walker's thread.
//
// A payload goes through the codec's parser, which cuts it into the packets
// the decoder takes (a payload may hold several frames, or end inside one);
// each completed packet is sent to the decoder and every frame it gives back
// is presented (video) or played (audio). The parsers of these codecs pass a
// frame on once the next one begins, so a payload's frame is decoded in the
// step of the following payload, and so is a decoder error it causes.
extern "C" {
#include <libavcodec/ac3_parser.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine.h"

// 1 after the latest video decoding step succeeded, 0 after one failed; audio
// is played only while it is 1, so that sound starts with the pictures.
char videook = 0;

// Payloads are copied into this buffer before parsing: parsers and decoders
// may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes past their input, which
// must be there and be zero. Longer payloads are fed in pieces.
constexpr long BD_STAGE_BYTES = 1 << 20;

struct BD_DecodeState {
    BD_MovieData *mdata = nullptr;
    // One parser per PID with an open decoder, so a track change finds its own.
    AVCodecParserContext *parsers[BD_PID_COUNT] = {};
    AVPacket *packet = nullptr;
    unsigned char *stage = nullptr;
    AVFrame *audio_frame = nullptr;
    // Size of the first video track's pictures: what the overlay and the
    // picture copy were made for.
    int pic_w = 0, pic_h = 0;
    // A picture of that size, packed planes: the copy the overlay is drawn into.
    AVFrame *overlay = nullptr;
    uint8_t *copy_planes[3] = {};
    // Converter to the device's format, and the input format it was made for.
    SwrContext *swr = nullptr;
    // The planes of a sound frame from the first sample its window presents.
    std::vector<const uint8_t *> cut_planes;
    bool swr_stale = true;
    int swr_format = -1, swr_rate = 0;
    AVChannelLayout swr_layout{};
    // A mix to fewer channels at full level: the converter's float output,
    // and the gain that keeps its peaks inside the device's range.
    bool swr_mixes = false;
    std::vector<float> mix;
    float mix_gain = 1.0f;
    // Where presentation begins after a seek (on the line of the frames'
    // times, orva_lineTime; -1: everything is
    // presented): decoding starts at a key picture before it, and what comes
    // before it is decoded only to build on. Each kind stops looking once it
    // has presented a frame.
    int64_t video_from = -1, audio_from = -1;
    // A video decode step has succeeded since the place was taken up.
    bool place_decoded = false;
};
static BD_DecodeState dec;

static void close_parsers()
{
    for (AVCodecParserContext *&p : dec.parsers) {
        av_parser_close(p);
        p = nullptr;
    }
}

static bool is_open(const AVCodecContext *ctx)
{
    return ctx && avcodec_is_open(const_cast<AVCodecContext *>(ctx));
}

// Blu-ray LPCM has no parser: each PES payload is one whole frame (its
// header and the samples), which goes to the decoder as it is.
static bool payload_is_frame(const AVCodecContext *ctx)
{
    return ctx->codec_id == AV_CODEC_ID_PCM_BLURAY;
}

// Chroma planes of 4:2:0, rounded up so that an odd last row or column is kept too.
static int chroma(int n)
{
    return (n + 1) / 2;
}

int orva_decodeInit(BD_MovieData *mdata)
{
    dec.mdata = nullptr;
    videook = 0;
    dec.place_decoded = false;
    close_parsers();
    av_packet_free(&dec.packet);
    av_frame_free(&dec.audio_frame);
    av_frame_free(&dec.overlay);
    av_freep(&dec.stage);
    for (uint8_t *&s : dec.copy_planes)
        av_freep(&s);
    swr_free(&dec.swr);
    dec.swr_stale = true;

    const int vpid = mdata->pids[0];
    if (!mdata->pCodecCtx || vpid < 0 || vpid >= BD_PID_COUNT || !is_open(mdata->pCodecCtx[vpid]))
        return -1;
    for (int pid = 0; pid < BD_PID_COUNT; ++pid) {
        const AVCodecContext *ctx = mdata->pCodecCtx[pid];
        if (!is_open(ctx) || payload_is_frame(ctx))
            continue;
        dec.parsers[pid] = av_parser_init(ctx->codec_id);
        if (!dec.parsers[pid])
            return -1;
    }
    dec.pic_w = mdata->pCodecCtx[vpid]->width;
    dec.pic_h = mdata->pCodecCtx[vpid]->height;
    if (dec.pic_w <= 0 || dec.pic_h <= 0)
        return -1;
    dec.packet = av_packet_alloc();
    dec.audio_frame = av_frame_alloc();
    dec.stage = static_cast<unsigned char *>(av_mallocz(BD_STAGE_BYTES + AV_INPUT_BUFFER_PADDING_SIZE));
    const size_t luma = size_t(dec.pic_w) * size_t(dec.pic_h);
    const size_t chr = size_t(chroma(dec.pic_w)) * size_t(chroma(dec.pic_h));
    dec.copy_planes[0] = static_cast<uint8_t *>(av_malloc(luma));
    dec.copy_planes[1] = static_cast<uint8_t *>(av_malloc(chr));
    dec.copy_planes[2] = static_cast<uint8_t *>(av_malloc(chr));
    dec.overlay = av_frame_alloc();
    if (!dec.packet || !dec.audio_frame || !dec.stage || !dec.overlay || !dec.copy_planes[0] ||
        !dec.copy_planes[1] || !dec.copy_planes[2])
        return -1;
    dec.overlay->width = dec.pic_w;
    dec.overlay->height = dec.pic_h;
    for (int p = 0; p < 3; ++p) {
        dec.overlay->data[p] = dec.copy_planes[p];
        dec.overlay->linesize[p] = p == 0 ? dec.pic_w : chroma(dec.pic_w);
    }
    dec.mdata = mdata;
    return 0;
}

void orva_audioTrackChanged()
{
    dec.swr_stale = true;
}

void orva_decodeTakeUp(int pid)
{
    BD_MovieData *mdata = dec.mdata;
    if (!mdata || pid < 0 || pid >= BD_PID_COUNT || !is_open(mdata->pCodecCtx[pid]))
        return;
    avcodec_flush_buffers(mdata->pCodecCtx[pid]);
    orva_decodeReopened(pid);
}

void orva_decodeFlush()
{
    if (!dec.mdata)
        return;
    orva_decodeTakeUp(dec.mdata->pids[0]);
    orva_decodeTakeUp(dec.mdata->pids[1]);
    dec.swr_stale = true;
    dec.place_decoded = false;
}

void orva_decodeFrom(int64_t target_pts)
{
    dec.video_from = dec.audio_from = target_pts < 0 ? -1 : target_pts;
}

// Puts one decoded picture into the ring, with the shown subtitle drawn in.
// The overlay is drawn into a copy of the picture, never into the decoder's
// own: the decoder keeps that picture as a reference, and with frame threads
// it is read by other threads decoding the pictures after it while this one
// is presented.
static void present(BD_MovieData *mdata, AVFrame *frame)
{
    if (!orva_sequencePresents(mdata, frame))
        return;
    const int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? -1 : frame->best_effort_timestamp;
    if (dec.video_from >= 0) {
        // Pictures leave the decoder in presentation order: once one is at
        // or after the target, so are all that follow.
        if (pts >= 0 && orva_ptsDiff(pts, dec.video_from) < 0)
            return;
        dec.video_from = -1;
    }
    const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    if (sub.nullpict != 0 || !planar420 || frame->width != dec.pic_w || frame->height != dec.pic_h) {
        orva_ringPut(mdata, frame, pts);
        return;
    }
    AVFrame *copy = dec.overlay;
    const int rows[3] = {dec.pic_h, chroma(dec.pic_h), chroma(dec.pic_h)};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < rows[p]; ++y)
            memcpy(copy->data[p] + ptrdiff_t(y) * copy->linesize[p],
                   frame->data[p] + ptrdiff_t(y) * frame->linesize[p], size_t(copy->linesize[p]));
    copy->format = frame->format;
    copy->reordered_opaque = frame->reordered_opaque;
    copy->colorspace = frame->colorspace;
    copy->color_range = frame->color_range;
    orva_subDraw(copy->data, copy->linesize, dec.pic_w, dec.pic_h);
    orva_ringPut(mdata, copy, pts);
}

// Full-scale float samples of a mix to 16-bit ones. A block whose peak would
// clip is scaled down at once to fit; the gain then comes back by about
// 0.5 dB a block (15 dB/s), so loud passages are limited, not clipped, and
// the rest plays at the mix's own level.
static void mix_to_device(const float *mix, size_t n, short *to)
{
    constexpr float RELEASE = 1.06f;  // 0.5 dB
    float peak = 0;
    for (size_t k = 0; k < n; k++)
        peak = std::max(peak, std::fabs(mix[k]));
    float gain = std::min(1.0f, dec.mix_gain * RELEASE);
    if (peak * gain > 1.0f)
        gain = 1.0f / peak;
    dec.mix_gain = gain;
    for (size_t k = 0; k < n; k++)
        to[k] = short(std::lrint(std::clamp(mix[k] * gain, -1.0f, 1.0f) * 32767.0f));
}

// Converts one decoded audio frame to the device's format in the PID's PCM
// block and appends it, a block at a time. -1 on a conversion failure.
static int play(BD_MovieData *mdata, int pid, const AVFrame *frame)
{
    int skip = 0;
    int64_t frame_pts = -1;
    const int samples = orva_sequenceSound(mdata, frame, &skip, &frame_pts);
    if (samples <= 0)
        return 0;
    const int channels = s_fmt.channels;
    AVChannelLayout in_layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0)
        return -1;
    if (dec.swr_stale || frame->format != dec.swr_format || frame->sample_rate != dec.swr_rate ||
        av_channel_layout_compare(&in_layout, &dec.swr_layout) != 0) {
        swr_free(&dec.swr);
        av_channel_layout_uninit(&dec.swr_layout);
        AVChannelLayout out_layout{};
        av_channel_layout_default(&out_layout, channels);
        // To 16-bit output the resampler scales its mix down until no sum of
        // channels can exceed full scale, which leaves a 5.1 centre 10.7 dB
        // down; to float it keeps the mix's own levels (centre and
        // surrounds at -3 dB), and mix_to_device keeps the peaks in range.
        dec.swr_mixes = orva_policy(mdata->opt).stereo_device && in_layout.nb_channels > channels;
        const int made =
            swr_alloc_set_opts2(&dec.swr, &out_layout, dec.swr_mixes ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16,
                                s_fmt.freq, &in_layout, AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out_layout);
        if (made < 0 || swr_init(dec.swr) < 0) {
            swr_free(&dec.swr);
            av_channel_layout_uninit(&in_layout);
            dec.swr_stale = true;
            return -1;
        }
        dec.swr_format = frame->format;
        dec.swr_rate = frame->sample_rate;
        dec.swr_layout = in_layout;  // takes over the copy
        dec.swr_stale = false;
    } else {
        av_channel_layout_uninit(&in_layout);
    }

    // Sound before the place a seek went to is not played: whole frames
    // before it are dropped, a frame across it loses its start.
    const int64_t length = frame->sample_rate > 0 ? int64_t(frame->nb_samples) * 90000 / frame->sample_rate : 0;
    int64_t seek_skip = 0;  // device sample frames
    if (dec.audio_from >= 0 && frame_pts >= 0) {
        const int64_t early = -orva_ptsDiff(frame_pts, dec.audio_from);
        if (early >= length && length > 0)
            return 0;
        if (early > 0)
            seek_skip = early * s_fmt.freq / 90000;
    }
    dec.audio_from = -1;

    uint8_t *out = reinterpret_cast<uint8_t *>(mdata->pPCM[pid]);
    const int frame_bytes = 2 * channels;
    const int capacity = BD_PCM_BYTES / frame_bytes;
    if (dec.swr_mixes)
        dec.mix.resize(size_t(capacity) * size_t(channels));
    // Converts into the PCM block; the count of sample frames, or < 0.
    const auto convert = [&](const uint8_t **from, int count) {
        if (!dec.swr_mixes)
            return swr_convert(dec.swr, &out, capacity, from, count);
        auto *to = reinterpret_cast<uint8_t *>(dec.mix.data());
        const int n = swr_convert(dec.swr, &to, capacity, from, count);
        if (n > 0)
            mix_to_device(dec.mix.data(), size_t(n) * size_t(channels), mdata->pPCM[pid]);
        return n;
    };
    const uint8_t **in = const_cast<const uint8_t **>(frame->extended_data);
    // The converter's output begins with what it held back of earlier input.
    int64_t pts = frame_pts < 0 ? -1 : std::max<int64_t>(0, frame_pts - swr_get_delay(dec.swr, 90000));
    if (skip > 0) {
        // The play item's window begins inside the frame.
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
        const int planes = planar ? frame->ch_layout.nb_channels : 1;
        const int step = av_get_bytes_per_sample(AVSampleFormat(frame->format)) *
                         (planar ? 1 : frame->ch_layout.nb_channels);
        dec.cut_planes.assign(in, in + planes);
        for (const uint8_t *&plane : dec.cut_planes)
            plane += ptrdiff_t(skip) * step;
        in = dec.cut_planes.data();
        if (pts >= 0)
            pts += int64_t(skip) * 90000 / std::max(frame->sample_rate, 1);
    }
    int got = convert(in, samples);
    while (got > 0) {
        const int dropped = int(std::min<int64_t>(seek_skip, got));
        seek_skip -= dropped;
        if (pts >= 0)
            pts += int64_t(dropped) * 90000 / std::max(s_fmt.freq, 1);
        if (got > dropped) {
            orva_soundAppend(out + size_t(dropped) * size_t(frame_bytes),
                             uint32_t(got - dropped) * uint32_t(frame_bytes), pts, int(frame->reordered_opaque));
            pts = -1;  // the buffer carries the time on
        }
        if (got < capacity)
            break;
        // The block was full: take what the converter still holds. No input
        // (but not a null one, which would end the stream) only drains it.
        got = convert(in, 0);
    }
    return got < 0 ? -1 : 0;
}

// Presents or plays every frame the decoder has ready. -1 on a decoder error.
static int receive_frames(BD_MovieData *mdata, int pid, AVCodecContext *ctx, AVFrame *frame, bool video)
{
    int ret;
    while ((ret = avcodec_receive_frame(ctx, frame)) == 0) {
        if (video)
            present(mdata, frame);
        else if (play(mdata, pid, frame) < 0)
            return -1;
    }
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? 0 : -1;
}

// Sends one parsed packet and handles every frame it completes. -1 on a
// decoder error.
static int decode_packet(BD_MovieData *mdata, int pid, AVCodecContext *ctx, AVFrame *frame, uint8_t *data, int size,
                         int64_t pts, int64_t dts, bool video)
{
    dec.packet->data = data;
    dec.packet->size = size;
    dec.packet->pts = pts;
    dec.packet->dts = dts;
    // Frame threads take the setting with the packet.
    if (video && orva_policy(mdata->opt).seek_skips_unreferenced)
        ctx->skip_frame = dec.video_from >= 0 && pts != AV_NOPTS_VALUE && orva_ptsDiff(pts, dec.video_from) < 0
                              ? AVDISCARD_NONREF
                              : AVDISCARD_DEFAULT;
    const int ret = avcodec_send_packet(ctx, dec.packet);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        return -1;
    return receive_frames(mdata, pid, ctx, frame, video);
}

// Runs one payload through the PID's parser and decoder. -1 when a decoder
// step failed, 1 when at least one step succeeded, 0 when nothing could be
// fed. A failed step does not drop the rest of the payload: the packet that
// failed is mostly the frame the parser held from the payload before, and
// this payload's own frame (a key frame with its headers, say) must still
// reach the parser.
static int decode_payload(BD_MovieData *mdata, int pid, AVFrame *frame, const unsigned char *stream, long length,
                          int64_t pts, bool video)
{
    // The parser gives the time stamp to the frame that begins in the bytes
    // it came with: only the payload's first bytes carry it.
    int64_t stamp = pts < 0 ? AV_NOPTS_VALUE : pts;
    AVCodecContext *ctx = mdata->pCodecCtx[pid];
    if (payload_is_frame(ctx)) {
        // A frame longer than the stage is no frame of this format.
        if (length <= 0 || length > BD_STAGE_BYTES)
            return 0;
        memcpy(dec.stage, stream, size_t(length));
        memset(dec.stage + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        const int r = decode_packet(mdata, pid, ctx, frame, dec.stage, int(length), stamp, AV_NOPTS_VALUE, video);
        return r < 0 ? -1 : 1;
    }
    int fed = 0;
    bool failed = false;
    while (length > 0) {
        const int piece = int(std::min(length, BD_STAGE_BYTES));
        memcpy(dec.stage, stream, size_t(piece));
        memset(dec.stage + piece, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        stream += piece;
        length -= piece;

        const uint8_t *at = dec.stage;
        int left = piece;
        bool stalled = false;
        while (left > 0) {
            AVCodecParserContext *parser = dec.parsers[pid];
            if (!parser)
                return failed ? -1 : fed;
            uint8_t *out = nullptr;
            int out_size = 0;
            // A step may consume nothing and still move on: it hands out a
            // held packet, or (the TrueHD parser, on finding its sync) it
            // takes up the bytes before them, returning 0 or less, and wants
            // the same bytes again. Those bytes are fed again, once.
            const int used = std::max(av_parser_parse2(parser, ctx, &out, &out_size, at, left, stamp, stamp, 0), 0);
            if (used > 0)
                stamp = AV_NOPTS_VALUE;
            at += used;
            left -= used;
            if (out_size > 0 && decode_packet(mdata, pid, ctx, frame, out, out_size, parser->pts, parser->dts,
                                              video) < 0)
                failed = true;
            // Two such steps in a row would repeat for ever: the rest is dropped.
            if (used == 0) {
                if (stalled)
                    return failed ? -1 : fed;
                stalled = true;
            } else {
                stalled = false;
            }
            fed = 1;
        }
    }
    return failed ? -1 : fed;
}

// The record was prepared by orva_decodeInit and the payload's PID has an open
// decoder and a parser (the walker refuses track changes to other PIDs; this
// keeps a bad table entry from crashing).
static bool decodable(const BD_MovieData *mdata, int pid)
{
    return mdata == dec.mdata && pid >= 0 && pid < BD_PID_COUNT && is_open(mdata->pCodecCtx[pid]) &&
           (dec.parsers[pid] || payload_is_frame(mdata->pCodecCtx[pid]));
}

void orva_videoPath(BD_MovieData *mdata, int pid, unsigned char *stream, long length, int64_t pts)
{
    if (!decodable(mdata, pid) || !mdata->pFrame[pid])
        return;
    const int r = decode_payload(mdata, pid, mdata->pFrame[pid], stream, length, pts, true);
    if (r < 0)
        videook = 0;
    else if (r > 0)
        videook = 1;
    dec.place_decoded = dec.place_decoded || r > 0;
}

// Whether sound may be decoded now: not before the place's video has
// decoded, so that sound starts with the pictures; then either through
// damaged pictures (a hole in a TrueHD stream loses the parser its sync for
// many frames) or only while the last video decode succeeded.
static bool sound_gate_open(const BD_MovieData *mdata)
{
    return orva_policy(mdata->opt).sound_gated_by_place ? dec.place_decoded : videook != 0;
}

// A disc's TrueHD PID also carries the same sound as AC-3, for players that
// decode only that: each PES payload holds either TrueHD access units or one
// AC-3 frame. An AC-3 frame is told by a whole, valid AC-3 header (sync word
// 0x0B77, rate and size codes, bit stream id) whose frame fits the payload; a
// TrueHD unit starts with a check nibble and its length instead.
static bool ac3_in_truehd(const AVCodecContext *ctx, const unsigned char *stream, long length)
{
    if (ctx->codec_id != AV_CODEC_ID_TRUEHD || length < 8 || stream[0] != 0x0b || stream[1] != 0x77)
        return false;
    uint8_t bsid = 0;
    uint16_t frame_size = 0;
    return av_ac3_parse_header(stream, size_t(length), &bsid, &frame_size) == 0 && frame_size > 0 &&
           frame_size <= length;
}

void orva_audioPath(BD_MovieData *mdata, int pid, unsigned char *stream, long length, int64_t pts)
{
    if (!decodable(mdata, pid) || !sound_gate_open(mdata) || !sound_open.load(std::memory_order_acquire) ||
        !mdata->pPCM[pid])
        return;
    // One decoder never gets both kinds of frame: TrueHD is the one played.
    if (ac3_in_truehd(mdata->pCodecCtx[pid], stream, length))
        return;
    decode_payload(mdata, pid, dec.audio_frame, stream, length, pts, false);
}

// Ends the stream of a selected PID: the parser's held frame is decoded, and
// with whole the decoder's held frames too, then both start afresh.
static void end_stream(BD_MovieData *mdata, int pid, bool video, bool whole)
{
    if (!decodable(mdata, pid))
        return;
    AVCodecContext *ctx = mdata->pCodecCtx[pid];
    AVFrame *frame = video ? mdata->pFrame[pid] : dec.audio_frame;
    // Sound is decoded only where the audio path would decode it.
    const bool decode = frame && (video || (sound_gate_open(mdata) && sound_open.load(std::memory_order_acquire) &&
                                            mdata->pPCM[pid]));
    // A coding whose payloads are whole frames has no parser holding one.
    AVCodecParserContext *parser = dec.parsers[pid];
    if (decode && parser) {
        uint8_t *out = nullptr;
        int out_size = 0;
        av_parser_parse2(parser, ctx, &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (out_size > 0)
            decode_packet(mdata, pid, ctx, frame, out, out_size, parser->pts, parser->dts, video);
    }
    if (!whole) {
        orva_decodeReopened(pid);
        return;
    }
    if (decode && avcodec_send_packet(ctx, nullptr) == 0)
        receive_frames(mdata, pid, ctx, frame, video);
    orva_decodeTakeUp(pid);
}

void orva_decodeDrain()
{
    BD_MovieData *mdata = dec.mdata;
    if (!mdata)
        return;
    end_stream(mdata, mdata->pids[0], true, true);
    end_stream(mdata, mdata->pids[1], false, true);
    dec.swr_stale = true;
    orva_ringPublish();
}

void orva_decodeParsersFlush()
{
    BD_MovieData *mdata = dec.mdata;
    if (!mdata)
        return;
    end_stream(mdata, mdata->pids[0], true, false);
    end_stream(mdata, mdata->pids[1], false, false);
}

void orva_decodeReopened(int pid)
{
    BD_MovieData *mdata = dec.mdata;
    if (!mdata || pid < 0 || pid >= BD_PID_COUNT)
        return;
    // Parsers have no reset: a fresh one forgets the old place's partial
    // frame. Should it fail, the PID's payloads are dropped.
    av_parser_close(dec.parsers[pid]);
    dec.parsers[pid] = nullptr;
    if (is_open(mdata->pCodecCtx[pid]) && !payload_is_frame(mdata->pCodecCtx[pid]))
        dec.parsers[pid] = av_parser_init(mdata->pCodecCtx[pid]->codec_id);
}
