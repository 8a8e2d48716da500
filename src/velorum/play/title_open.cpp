// Title opening: reads the playlist, lets FFmpeg probe the first units of the
// first clip, and opens the decoders of play item 0's primary streams.
//
// Runs once on the console thread before the playback thread exists; what it
// leaves in the movie record on success is read-only for the engine, except
// the per-PID entries of pFrame and pPCM, which the playback thread fills.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "m2ts.h"
#include "engine.h"

// At most this many units reach the probe file (307,200 bytes), so opening a
// title costs the same for any clip length.
constexpr int PROBE_UNITS = 50;
// Each frame thread holds back one more picture, while sound and subtitles
// are presented in the order they arrive: four keep that lead near 1/8 s and
// decode 1080p H.264 well above real time.
constexpr int MAX_DECODER_THREADS = 4;
// Paths are built in buffers of this size; one that does not fit is refused.
constexpr size_t PATH_SIZE = 512;
// The unique part replaces the six X before the suffix ".m2ts" (5 characters).
constexpr int PROBE_SUFFIX_LEN = 5;

// Processors this process may run on (the affinity mask, so a container or
// taskset limit counts), capped.
static int decoder_threads()
{
    cpu_set_t set;
    int n = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
    if (n <= 0)
        n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, MAX_DECODER_THREADS);
}

// The decoder of a primary stream's coding type of the given kind, when the
// player's mode decodes that coding; null otherwise. probed is what FFmpeg's
// probe took the stream for: its demuxer gives MPEG-1 and MPEG-2 video one
// stream type, and a decoder opens only a context of its own codec, so in
// extended mode the probe decides between the two.
static const AVCodec *stream_decoder(const BD_Options &opt, uint8_t coding, AVMediaType kind, AVCodecID probed)
{
    const BD_Coding *c = orva_codingDecoder(coding);
    if (!c || c->kind != kind || !orva_codingPlayable(opt, coding))
        return nullptr;
    auto mpeg_video = [](AVCodecID id) { return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO; };
    if (orva_policy(opt).every_coding && mpeg_video(c->codec) && mpeg_video(probed))
        return avcodec_find_decoder(probed);
    return avcodec_find_decoder(c->codec);
}

// Creates the probe file under a new unique name in path (a template on
// entry). The name is made by mkstemps, which creates with O_EXCL, so an
// existing file or link of that name is never opened. Null on failure; path
// is then cleared so nothing is removed in its name.
static FILE *create_probe(char *path)
{
    int fd = mkstemps(path, PROBE_SUFFIX_LEN);
    if (fd < 0) {
        path[0] = '\0';
        return nullptr;
    }
    FILE *fp = fdopen(fd, "wb");
    if (!fp) {
        close(fd);
        unlink(path);
        path[0] = '\0';
    }
    return fp;
}

// Copies units 0 .. PROBE_UNITS-1 of the clip, up to its first unit that is
// not whole, and closes both files. 0, or -1 when the probe file took fewer
// bytes than given (a full disk, a file size limit). *packets counts the
// source packets copied that have their sync byte.
static int copy_probe_units(FILE *fp, FILE *fp2, int *packets)
{
    *packets = 0;
    unsigned char decodedData[M2TS_UNIT_SIZE];
    int result = 0;
    for (int i = 0; i < PROBE_UNITS; i++) {
        if (m2tsReadUnit(fp, i, decodedData) != 0)
            break;
        *packets += orva_unitSyncCount(decodedData);
        if (fwrite(decodedData, 1, M2TS_UNIT_SIZE, fp2) < size_t(M2TS_UNIT_SIZE)) {
            result = -1;
            break;
        }
    }
    // Buffered bytes are written by fclose: its failure is a short write too.
    if (fclose(fp2) != 0)
        result = -1;
    fclose(fp);
    return result;
}

// A decoder context of its own for every probed stream, on the entry of its
// PID (FFmpeg's transport stream demuxer gives the PID as the stream id).
static int make_contexts(BD_MovieData *mdata)
{
    AVFormatContext *fc = mdata->pFormatCtx;
    for (unsigned s = 0; s < fc->nb_streams; s++) {
        const AVStream *st = fc->streams[s];
        if (st->id < 0 || st->id >= BD_PID_COUNT)
            continue;
        AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
        if (!ctx)
            return -1;
        if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
            avcodec_free_context(&ctx);
            return -1;
        }
        ctx->pkt_timebase = st->time_base;
        // The first stream of a PID is its own: FFmpeg adds the AC-3 frames
        // that a TrueHD PID also carries as a second stream on that PID.
        if (mdata->pCodecCtx[st->id]) {
            avcodec_free_context(&ctx);
            continue;
        }
        mdata->pCodecCtx[st->id] = ctx;
    }
    return 0;
}

// Opens codec on the context of pid. -1 when there is no decoder, the probe
// did not see the PID, or the decoder refuses the stream (also when the
// playlist's coding type names another codec than the stream has).
// Picture size of a playlist video format code; false for a code without one.
static bool format_size(uint8_t format, int *width, int *height)
{
    switch (format) {
    case 1: case 3: *width = 720; *height = 480; return true;    // 480i, 480p
    case 2: case 7: *width = 720; *height = 576; return true;    // 576i, 576p
    case 4: case 6: *width = 1920; *height = 1080; return true;  // 1080i, 1080p
    case 5: *width = 1280; *height = 720; return true;           // 720p
    default: return false;
    }
}

// Channel count of a playlist audio presentation type, and sample rate of a
// sampling frequency code (the higher rate of the combined codes); 0 when the
// code has none.
static int presentation_channels(uint8_t type)
{
    switch (type) {
    case 1: return 1;           // mono
    case 3: return 2;           // stereo
    case 6: case 12: return 6;  // multi-channel, stereo and multi-channel
    default: return 0;
    }
}

static int sampling_rate(uint8_t code)
{
    switch (code) {
    case 1: return 48000;
    case 4: case 14: return 96000;   // 96 kHz; 48 and 96 kHz
    case 5: case 12: return 192000;  // 192 kHz; 48 and 192 kHz
    default: return 0;
    }
}

// The playback thread sizes the picture converter and the sound device from
// the stream's parameters. The probe sees only the first 50 units, which at a
// high bit rate may end before the first audio frame or even the first whole
// picture; the playlist's stream attributes then stand in. attr_hi and attr_lo
// are the two 4-bit codes of the stream's attribute byte (video: format and
// frame rate; audio: presentation type and sampling frequency).
static bool complete_parameters(AVCodecContext *ctx, bool video, uint8_t attr_hi, uint8_t attr_lo)
{
    if (video) {
        if (ctx->width <= 0 || ctx->height <= 0)
            return format_size(attr_hi, &ctx->width, &ctx->height);
        return true;
    }
    if (ctx->sample_rate <= 0)
        ctx->sample_rate = sampling_rate(attr_lo);
    if (ctx->ch_layout.nb_channels <= 0) {
        int channels = presentation_channels(attr_hi);
        if (channels > 0)
            av_channel_layout_default(&ctx->ch_layout, channels);
    }
    return ctx->sample_rate > 0 && ctx->ch_layout.nb_channels > 0;
}

// Why a decoder was not opened; BD_OPENED when it was.
enum BD_OpenResult { BD_OPENED, BD_NOT_PROBED, BD_NO_PARAMETERS, BD_REFUSED };

static BD_OpenResult open_decoder(BD_MovieData *mdata, const AVCodec *codec, uint32_t pid, bool video,
                                  uint8_t attr_hi, uint8_t attr_lo)
{
    if (!codec || pid >= uint32_t(BD_PID_COUNT) || !mdata->pCodecCtx[pid])
        return BD_NOT_PROBED;
    AVCodecContext *ctx = mdata->pCodecCtx[pid];
    if (!complete_parameters(ctx, video, attr_hi, attr_lo))
        return BD_NO_PARAMETERS;
    if (video) {
        // Frame and slice threads, so that high-rate video keeps up on few cores.
        ctx->thread_count = decoder_threads();
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    return avcodec_open2(ctx, codec, nullptr) < 0 ? BD_REFUSED : BD_OPENED;
}

// The primary video and audio streams of a play item.
struct BD_ItemStream {
    uint32_t pid;
    uint8_t coding;
    bool video;
    uint8_t attr_hi, attr_lo;
};

static std::vector<BD_ItemStream> item_streams(const BD_PlayList &pl, size_t i)
{
    std::vector<BD_ItemStream> streams;
    if (i < pl.p_vs_length.size() && i < pl.vs_pid.size())
        for (size_t j = 0; j < pl.p_vs_length[i] && j < pl.vs_pid[i].size(); j++)
            streams.push_back({pl.vs_pid[i][j], pl.vs_coding[i][j], true, pl.vs_format[i][j], pl.vs_framerate[i][j]});
    if (i < pl.p_as_length.size() && i < pl.as_pid.size())
        for (size_t j = 0; j < pl.p_as_length[i] && j < pl.as_pid[i].size(); j++)
            streams.push_back({pl.as_pid[i][j], pl.as_coding[i][j], false, pl.as_ptype[i][j], pl.as_samplerate[i][j]});
    return streams;
}

// The decoder a stream needs in this mode; null for none (it is not played).
static const BD_Coding *needed_coding(const BD_MovieData *mdata, const BD_ItemStream &st)
{
    const BD_Coding *c = orva_codingDecoder(st.coding);
    if (!c || st.pid >= uint32_t(BD_PID_COUNT) || !orva_codingPlayable(mdata->opt, st.coding) ||
        c->kind != (st.video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO))
        return nullptr;
    return c;
}

static bool decodes(const AVCodecContext *ctx, AVCodecID codec)
{
    return ctx && avcodec_is_open(const_cast<AVCodecContext *>(ctx)) && ctx->codec_id == codec;
}

bool orva_itemCodingsKept(const BD_MovieData *mdata, int item)
{
    for (const BD_ItemStream &st : item_streams(mdata->pl, size_t(item)))
        if (const BD_Coding *c = needed_coding(mdata, st); c && !decodes(mdata->pCodecCtx[st.pid], c->codec))
            return false;
    return true;
}

static AVCodecContext *item_decoder(const BD_ItemStream &st, const BD_Coding &c)
{
    const AVCodec *codec = avcodec_find_decoder(c.codec);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx)
        return nullptr;
    ctx->pkt_timebase = AVRational{1, 90000};
    // The clip was not probed: the playlist's attributes give what the
    // picture converter and the sound converter start from; the decoders
    // take the rest from the stream.
    if (complete_parameters(ctx, st.video, st.attr_hi, st.attr_lo)) {
        if (st.video) {
            ctx->thread_count = decoder_threads();
            ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        }
        if (avcodec_open2(ctx, codec, nullptr) >= 0)
            return ctx;
    }
    avcodec_free_context(&ctx);
    return nullptr;
}

int orva_openItemDecoders(BD_MovieData *mdata, int item)
{
    int result = 0;
    for (const BD_ItemStream &st : item_streams(mdata->pl, size_t(item))) {
        const BD_Coding *c = needed_coding(mdata, st);
        AVCodecContext *old = c ? mdata->pCodecCtx[st.pid] : nullptr;
        if (!c || decodes(old, c->codec))
            continue;
        AVCodecContext *ctx = item_decoder(st, *c);
        if (!ctx) {
            result = -1;
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(orva_decoderTableLock());
            mdata->pCodecCtx[st.pid] = ctx;
        }
        // Nobody else holds the old one now.
        avcodec_free_context(&old);
        orva_decodeReopened(int(st.pid));
    }
    return result;
}

// Names a stream that the title cannot be opened for, on standard error (the
// console's answer on standard output stays the plain failure).
static void report_unplayable(const BD_Options &opt, const char *kind, uint32_t pid, uint8_t coding)
{
    const char *name = orva_codingName(coding);
    const bool extended_plays =
        !orva_policy(opt).every_coding && orva_codingPlayable(orva_extendedOptions(opt), coding);
    fprintf(stderr, "ERROR: %s stream 0x%04x has coding 0x%02x (%s), which kinoro can't play%s\n", kind, pid, coding,
            name ? name : "unknown", extended_plays ? " (kinoro --extended plays it)" : "");
}

// Extended mode plays a title without the streams it cannot decode: each is
// named on standard error once, with why.
static void report_skipped(const char *kind, uint32_t pid, uint8_t coding, const char *why)
{
    const char *name = orva_codingName(coding);
    fprintf(stderr, "kinoro: skipped %s stream 0x%04x, coding 0x%02x (%s): %s\n", kind, pid, coding,
            name ? name : "unknown", why);
}

// Why a stream has no decoder, or why its decoder did not open.
static const char *no_decoder_reason(uint8_t coding, AVMediaType kind)
{
    const BD_Coding *row = orva_codingDecoder(coding);
    if (!row)
        return "no decoder plays this coding";
    return row->kind != kind ? "not a coding of its kind" : "this FFmpeg has no decoder for it";
}

static const char *open_failure_reason(BD_OpenResult r, bool video)
{
    switch (r) {
    case BD_NOT_PROBED: return "not found in the first units of the clip";
    case BD_NO_PARAMETERS:
        return video ? "neither the probe nor the playlist gives its picture size"
                     : "neither the probe nor the playlist gives its sample rate and channel count";
    default: return "its decoder refuses the stream";
    }
}

// Finds and opens the decoder of each primary stream of one kind of the
// play item the title opens with. The default player refuses the title at the first stream it
// cannot play; extended mode skips that stream. The number of decoders
// opened, or -1 for a refusal.
static int open_kind(BD_MovieData *mdata, bool video, size_t n, const AVCodec **codecs)
{
    const BD_PlayList &pl = mdata->pl;
    const BD_Options &opt = mdata->opt;
    const char *kind = video ? "video" : "audio";
    int opened = 0;
    const size_t it = size_t(mdata->first_item);
    for (size_t j = 0; j < n; j++) {
        const uint32_t pid = video ? pl.vs_pid[it][j] : pl.as_pid[it][j];
        const uint8_t coding = video ? pl.vs_coding[it][j] : pl.as_coding[it][j];
        const uint8_t hi = video ? pl.vs_format[it][j] : pl.as_ptype[it][j];
        const uint8_t lo = video ? pl.vs_framerate[it][j] : pl.as_samplerate[it][j];
        const AVCodecContext *ctx = pid < uint32_t(BD_PID_COUNT) ? mdata->pCodecCtx[pid] : nullptr;
        const AVMediaType type = video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        codecs[j] = stream_decoder(opt, coding, type, ctx ? ctx->codec_id : AV_CODEC_ID_NONE);
        if (!codecs[j]) {
            if (!orva_policy(opt).every_coding) {
                report_unplayable(opt, kind, pid, coding);
                return -1;
            }
            report_skipped(kind, pid, coding, no_decoder_reason(coding, type));
            continue;
        }
        const BD_OpenResult r = open_decoder(mdata, codecs[j], pid, video, hi, lo);
        if (r == BD_OPENED) {
            opened++;
            continue;
        }
        if (!orva_policy(opt).every_coding) {
            if (r == BD_NO_PARAMETERS)
                fprintf(stderr, "ERROR: neither the probe nor the playlist gives the %s of stream 0x%04x\n",
                        video ? "picture size" : "sample rate and channel count", pid);
            else
                fprintf(stderr, "kinoro: %s stream 0x%04x: %s\n", kind, pid, open_failure_reason(r, video));
            return -1;
        }
        codecs[j] = nullptr;
        report_skipped(kind, pid, coding, open_failure_reason(r, video));
    }
    return opened;
}

// The probe's progress marks and its stream dump: on standard output and
// standard error as they always were; in extended mode, whose standard output
// carries only answers and events, on standard error with -v and else nowhere.
static void progress_mark(const BD_Options &opt, const char *mark)
{
    if (!orva_policy(opt).quiet_output)
        puts(mark);
    else if (opt.verbose)
        fprintf(stderr, "%s\n", mark);
}

// Steps after the playlist: tables, probe file, FFmpeg probe, decoders.
// tmpfile receives the probe file's name once it exists (the caller removes it).
static int open_title(BD_MovieData *mdata, const char *disc_root, char *tmpfile)
{
    const BD_PlayList &pl = mdata->pl;
    mdata->pCodecCtx = new AVCodecContext *[BD_PID_COUNT]();
    mdata->pFrame = new AVFrame *[BD_PID_COUNT]();
    mdata->pPCM = new short *[BD_PID_COUNT]();

    if (pl.playlength == 0 || pl.clipname.empty())
        return -1;
    // The whole title opens with its first item whose clip can be opened
    // (later missing clips are skipped as they come); else the first item's.
    const size_t items = orva_policy(mdata->opt).whole_title
                             ? std::min({size_t(pl.playlength), pl.clipname.size(), pl.p_vs_length.size(),
                                         pl.p_as_length.size()})
                             : 1;
    FILE *fp = nullptr;
    char m2tsfile[PATH_SIZE];
    const char *clip = nullptr;
    for (size_t i = 0; i < items && !fp; i++) {
        clip = pl.clipname[i][0].data();
        const int n = snprintf(m2tsfile, sizeof m2tsfile, "%s/BDMV/STREAM/%s.m2ts", disc_root, clip);
        if (n < 0 || size_t(n) >= sizeof m2tsfile)
            return -1;
        fp = orva_discOpen(disc_root, m2tsfile + strlen(disc_root) + 1);
        mdata->first_item = int(i);
        if (!fp && i + 1 < items)
            fprintf(stderr, "ERROR: clip %.5s of play item %zu can't be read: skipped\n", clip, i);
    }
    if (!fp)
        return -1;
    // The path begins with "/", so FFmpeg takes it as a file, never as a URL.
    char probe[PATH_SIZE];
    const int n = snprintf(probe, sizeof probe, "/tmp/temp_%s_XXXXXX.m2ts", clip);
    if (n < 0 || size_t(n) >= sizeof probe) {
        fclose(fp);
        return -1;
    }
    FILE *fp2 = create_probe(probe);
    if (!fp2) {
        fclose(fp);
        return -1;
    }
    memcpy(tmpfile, probe, sizeof probe);
    int packets = 0;
    if (copy_probe_units(fp, fp2, &packets) != 0)
        return -1;
    progress_mark(mdata->opt, "a");
    // Nothing for the probe: the failure's explanation says why (an empty
    // clip, no transport packets, a key that does not decrypt).
    if (packets == 0)
        return -1;

    int opened = avformat_open_input(&mdata->pFormatCtx, tmpfile, nullptr, nullptr);
    // FFmpeg reads through its own open descriptor from here on: removing the
    // name now leaves nothing behind even if the process is killed while the
    // streams are searched.
    char probe_name[PATH_SIZE];
    memcpy(probe_name, tmpfile, sizeof probe_name);
    unlink(tmpfile);
    tmpfile[0] = '\0';
    if (opened != 0 || avformat_find_stream_info(mdata->pFormatCtx, nullptr) < 0 ||
        mdata->pFormatCtx->nb_streams == 0) {
        fprintf(stderr, "kinoro: %s: the probe found no stream in the first units of the title's first clip\n",
                m2tsfile);
        return -1;
    }
    progress_mark(mdata->opt, "b");
    if (!orva_policy(mdata->opt).quiet_output || mdata->opt.verbose)
        av_dump_format(mdata->pFormatCtx, 0, probe_name, 0);
    if (make_contexts(mdata) != 0)
        return -1;

    // Video decoders first, all of them, then audio.
    const size_t it = size_t(mdata->first_item);
    const size_t nv = pl.p_vs_length.size() <= it ? 0 : pl.p_vs_length[it];
    const size_t na = pl.p_as_length.size() <= it ? 0 : pl.p_as_length[it];
    if (nv > 0 && (pl.vs_pid.size() <= it || pl.vs_pid[it].size() < nv || pl.vs_coding[it].size() < nv))
        return -1;
    if (na > 0 && (pl.as_pid.size() <= it || pl.as_pid[it].size() < na || pl.as_coding[it].size() < na))
        return -1;

    mdata->pvCodec = new const AVCodec *[nv]();
    mdata->paCodec = new const AVCodec *[na]();
    const int videos = open_kind(mdata, true, nv, mdata->pvCodec);
    if (videos < 0)
        return -1;
    const int audios = open_kind(mdata, false, na, mdata->paCodec);
    if (audios < 0)
        return -1;
    // What extended mode skipped may leave nothing to play: a title needs a
    // video stream, or without one an audio stream.
    if (orva_policy(mdata->opt).every_coding && videos == 0 && audios == 0) {
        fprintf(stderr, "kinoro: the title has no stream kinoro can play\n");
        return -1;
    }
    return 0;
}

// Releases what a failed opening made, so the record holds no dangling or
// half-made tables.
static void release_title(BD_MovieData *mdata)
{
    if (mdata->pCodecCtx)
        for (int pid = 0; pid < BD_PID_COUNT; pid++)
            avcodec_free_context(&mdata->pCodecCtx[pid]);
    delete[] mdata->pCodecCtx;
    delete[] mdata->pFrame;
    delete[] mdata->pPCM;
    delete[] mdata->pvCodec;
    delete[] mdata->paCodec;
    mdata->pCodecCtx = nullptr;
    mdata->pFrame = nullptr;
    mdata->pPCM = nullptr;
    mdata->pvCodec = nullptr;
    mdata->paCodec = nullptr;
    avformat_close_input(&mdata->pFormatCtx);
}

int orva_setMovie(BD_MovieData *mdata, const char *disc_root, int playlist_num)
{
    if (orva_readPlayList(mdata, disc_root, playlist_num) != 0)
        return -1;
    mdata->playlist = playlist_num;
    char tmpfile[PATH_SIZE] = "";
    int result = open_title(mdata, disc_root, tmpfile);
    // The open format context keeps its own descriptor of the probe file, so
    // the name goes on every path, success or failure.
    if (tmpfile[0])
        unlink(tmpfile);
    if (result != 0)
        release_title(mdata);
    return result;
}
