// HDR and wide-gamut pictures for the SDR BT.709 window.
//
// Each window pixel's Y'CbCr is sampled bilinearly from the picture's own
// 10- or 12-bit 4:2:0 planes (other formats: the scaler brings the picture
// to the window's size as 16-bit Y'CbCr first), in the picture's transfer
// and primaries; it is then made linear, moved to BT.709 primaries, tone mapped
// (PQ and HLG: Hable's curve on the largest channel, so hues stay, from the
// frame's peak: its content light level, its mastering display's peak, or
// 1000 cd/m2) and encoded for a BT.709 display (BT.1886). Working at the
// window's size costs a fraction of mapping the decoded 2160p picture.
//
// The window's rows are cut into bands, one per processor the process may
// run on (up to MAX_BANDS): the walker scales and maps the first band and
// band workers (started with the first picture, joined at exit) the others
// at the same time. Sampled directly, each window row mixes the two picture
// rows it falls between (the next row's are fetched meanwhile) and writes no
// planes between; where a scaler is needed, each band has its own, asked
// only for the band's rows. Every transfer function and the curve are tables
// small enough to stay in the first-level cache.
#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "engine.h"
#include "present.h"

namespace {

// Written before the walker starts (release), read by it (acquire).
std::atomic<bool> tone_map_on{false};

// Linear light is counted in units of 100 cd/m2 (SDR reference white).
constexpr double REFERENCE_WHITE = 100.0;
constexpr double DEFAULT_PEAK = 1000.0;  // cd/m2, when the frame names none
constexpr double HLG_PEAK = 1000.0;      // the nominal display of HLG
constexpr int OUT_STEPS = 4096;          // entries of the BT.709 encoding table
constexpr int IN_STEPS = 4096;           // entries of the linearising table: 12 bits, past the source's 10
constexpr int MAX_BANDS = 4;

// Tables indexed by a positive float's exponent and top mantissa bits, so a
// smooth function of linear light (which spans decades) is looked up with a
// relative step of 1/256 from 2^-14 to 2^7 (12800 cd/m2).
constexpr int LOG_MANTISSA_BITS = 8, LOG_MIN_EXP = -14, LOG_MAX_EXP = 7;
constexpr int LOG_STEPS = (LOG_MAX_EXP - LOG_MIN_EXP) << LOG_MANTISSA_BITS;
constexpr uint32_t LOG_BASE = uint32_t(127 + LOG_MIN_EXP) << LOG_MANTISSA_BITS;

[[gnu::always_inline]] inline int log_index(float v)
{
    uint32_t u;
    memcpy(&u, &v, sizeof u);  // as bit_cast, in a form every vectoriser takes
    return std::clamp(int32_t(u >> (23 - LOG_MANTISSA_BITS)) - int32_t(LOG_BASE), 0, LOG_STEPS - 1);
}

// The value in the middle of entry i's range.
double log_entry_value(int i)
{
    return std::bit_cast<float>((LOG_BASE + uint32_t(i)) << (23 - LOG_MANTISSA_BITS) |
                                1u << (22 - LOG_MANTISSA_BITS));
}

// Where each window column samples the picture when it is mapped directly:
// the left of two neighbouring samples and the right one's weight, for luma
// and chroma; padded with zero weights to whole runs.
struct Columns {
    int src_w = 0, w = 0;  // what they were built for
    std::vector<int> luma, chroma;
    std::vector<float> luma_w, chroma_w;
};

// What a band needs to map its rows; fixed while the bands are mapped.
struct Mapping {
    const AVFrame *pic = nullptr;
    uint8_t *out = nullptr;
    int linesize = 0, w = 0, h = 0;
    int pixel_bytes = 3;
    bool hdr = false, hlg = false, wide = false;
    bool direct = false;  // sampled from pic itself, not from a band's scaled planes
    int bits = 16;        // of pic's samples, when direct
    float y0 = 0, ys = 0, cs = 0, kr = 0, kgb = 0, kgr = 0, kb = 0;
    const float *to_linear = nullptr, *curve = nullptr, *hlg_gain = nullptr;
    const uint8_t *encode = nullptr;
    const Columns *columns = nullptr;  // when direct
};

// One band's scaler and the scaled picture it writes its rows into; band k
// is used only by the thread that maps it (the walker for band 0).
struct Band {
    SwsContext *scale = nullptr;
    AVFrame *planes = nullptr;  // w x h, 16-bit Y'CbCr 4:4:4: only the band's rows are written
    std::vector<uint16_t> mixed[3];  // sampled directly: the row being mapped, of each plane
};

struct ToneMapper {
    int bands = 0;                 // 0 until the workers are started
    Band band[MAX_BANDS];
    int transfer = -1;             // what to_linear was built for
    std::vector<float> to_linear;  // IN_STEPS + 1 codes of [0, 1] -> linear (100 cd/m2 = 1)
    std::vector<uint8_t> encode;   // linear [0, 1] in OUT_STEPS -> 8-bit for a BT.1886 display
    double curve_peak = -1;        // what curve and hlg_gain were built for
    std::vector<float> curve;      // by log_index of the largest channel: its gain
    std::vector<float> hlg_gain;   // by log_index of the scene's luminance: the display's gain
    Columns columns;
};
ToneMapper mapper;  // the tables: written by the walker only while no band is mapped

// The picture being mapped, with the tables it points to, unchanged until
// every band is done: stored by the walker (release) before it bumps
// round_no, read by the workers (acquire) after they see round_no move.
std::atomic<const Mapping *> current{nullptr};
// Bumped by the walker for each picture (release); workers wait on it.
std::atomic<unsigned> round_no{0};
// Bands of the round not yet done: set by the walker, counted down by each
// worker (release) when its band is done; the walker waits for 0 (acquire).
std::atomic<int> pending{0};
// Bands of the round that failed: counted by every band's thread (relaxed,
// ordered by pending), read by the walker when pending is 0.
std::atomic<int> failed{0};

// Set once at exit by the workers' owner (release) before it bumps round_no;
// read by each worker (acquire) when it sees round_no move.
std::atomic<bool> stopping{false};

// The band workers, started with the first picture mapped (by the walker)
// and stopped and joined at exit, before the tables they read go.
struct Workers {
    std::vector<std::thread> threads;

    ~Workers()
    {
        stopping.store(true, std::memory_order_release);
        round_no.fetch_add(1, std::memory_order_release);
        round_no.notify_all();
        for (std::thread &t : threads)
            t.join();
    }
};
Workers workers;

double pq_to_nits(double e)
{
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                     c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(e, 1 / m2);
    return 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// Scene light of an HLG signal, 0..1.
double hlg_to_scene(double e)
{
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// SDR pictures are display-referred: BT.1886's gamma of 2.4 each way.
double sdr_to_linear(double e)
{
    return std::pow(e, 2.4);
}

double sdr_encode(double l)
{
    return std::pow(l, 1 / 2.4);
}

double hable(double x)
{
    constexpr double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
    return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
}

void build_tables(int transfer)
{
    if (mapper.transfer == transfer)
        return;
    mapper.transfer = transfer;
    mapper.to_linear.resize(IN_STEPS + 1);
    for (int k = 0; k <= IN_STEPS; ++k) {
        const double e = double(k) / IN_STEPS;
        double l;
        if (transfer == AVCOL_TRC_SMPTE2084)
            l = pq_to_nits(e) / REFERENCE_WHITE;
        else if (transfer == AVCOL_TRC_ARIB_STD_B67)
            l = hlg_to_scene(e);  // the system gamma is applied per pixel
        else
            l = sdr_to_linear(e);
        mapper.to_linear[size_t(k)] = float(l);
    }
    if (mapper.encode.empty()) {
        mapper.encode.resize(OUT_STEPS + 1);
        for (int k = 0; k <= OUT_STEPS; ++k)
            mapper.encode[size_t(k)] = uint8_t(std::lround(255 * sdr_encode(double(k) / OUT_STEPS)));
    }
}

// The curve's gain on the largest channel and HLG's system gain on the
// scene's luminance, for a frame peak (100 cd/m2 = 1).
void build_curve(double peak)
{
    if (mapper.curve_peak == peak)
        return;
    mapper.curve_peak = peak;
    mapper.curve.resize(LOG_STEPS);
    mapper.hlg_gain.resize(LOG_STEPS);
    const double peak_out = hable(peak);
    for (int i = 0; i < LOG_STEPS; ++i) {
        const double m = log_entry_value(i);
        mapper.curve[size_t(i)] = float(hable(m) / (peak_out * m));
        mapper.hlg_gain[size_t(i)] = float(peak * std::pow(m, 0.2));  // the display's gamma of 1.2
    }
}

// The frame's peak in cd/m2.
double frame_peak(const AVFrame *pic)
{
    if (const AVFrameSideData *sd = av_frame_get_side_data(pic, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
        const auto *cll = reinterpret_cast<const AVContentLightMetadata *>(sd->data);
        if (cll->MaxCLL > 0)
            return cll->MaxCLL;
    }
    if (const AVFrameSideData *sd = av_frame_get_side_data(pic, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        const auto *md = reinterpret_cast<const AVMasteringDisplayMetadata *>(sd->data);
        if (md->has_luminance && md->max_luminance.den > 0 && av_q2d(md->max_luminance) > 0)
            return av_q2d(md->max_luminance);
    }
    return DEFAULT_PEAK;
}

// Pixels are mapped in runs of CHUNK, pass by pass over small arrays: the
// arithmetic passes, of a fixed count, vectorise (eight lanes where the
// processor has AVX2), and only the table look-ups stay one by one.
constexpr int CHUNK = 64;

// One row's source: the band's scaled 16-bit planes at the row, or, mapped
// directly, pic's two luma rows and two chroma rows of each plane around it
// and the lower row's weights.
struct RowIn {
    const uint16_t *plane[3] = {};
    const uint16_t *luma[2] = {}, *cb[2] = {}, *cr[2] = {};
    int luma_w = 0, chroma_w = 0;  // in steps of 1 / (1 << (16 - bits))
    int luma_n = 0, chroma_n = 0;  // samples in a row
    uint16_t *mixed[3] = {};       // the rows mixed at the weights, at 16 bits
    const RowIn *ahead = nullptr;  // the next row's, fetched into the caches meanwhile
};

// Of the next row's picture rows, the part that run k of runs is due to
// fetch: a source row is read from memory while this row is mapped.
[[gnu::always_inline]] inline void fetch_ahead(const RowIn &next, int k, int runs)
{
    const uint16_t *const rows[6] = {next.luma[0], next.luma[1], next.cb[0], next.cb[1], next.cr[0], next.cr[1]};
    for (int r = 0; r < 6; ++r) {
        const ptrdiff_t bytes = 2 * ptrdiff_t(r < 2 ? next.luma_n : next.chroma_n);
        const char *const row = reinterpret_cast<const char *>(rows[r]);
        for (ptrdiff_t at = bytes * k / runs & ~ptrdiff_t(63); at < bytes * (k + 1) / runs; at += 64)
            __builtin_prefetch(row + at);
    }
}

// Two rows mixed at weight w of the second into out, scaled from bits to 16
// bits (w's steps), with no rounding to lose.
[[gnu::always_inline]] inline void mix_rows(const uint16_t *__restrict a, const uint16_t *__restrict b, int w,
                                            int bits, int n, uint16_t *__restrict out)
{
    const uint16_t wb = uint16_t(w), wa = uint16_t((1 << (16 - bits)) - w);
    constexpr int RUN = 32;  // a fixed count, for the vectoriser
    int i = 0;
    for (; i + RUN <= n; i += RUN) {
        const uint16_t *const ra = a + i, *const rb = b + i;
        uint16_t *const ro = out + i;
        for (int j = 0; j < RUN; ++j)
            ro[j] = uint16_t(ra[j] * wa + rb[j] * wb);
    }
    for (; i < n; ++i)
        out[i] = uint16_t(a[i] * wa + b[i] * wb);
}

// Of two samples side by side read as one little-endian word, the
// interpolation at weight w of the second.
[[gnu::always_inline]] inline float between(const uint8_t *row, int at, float w)
{
    uint32_t pair;
    memcpy(&pair, row + 2 * ptrdiff_t(at), sizeof pair);
    const float left = float(pair & 0xffff), right = float(pair >> 16);
    return left + (right - left) * w;
}

// The Y'CbCr codes of the run of CHUNK pixels from column x; of a short last
// run, those past the row are padding, never stored.
[[gnu::always_inline]] inline void chunk_samples(const Mapping &m, const RowIn &in, int x, int n, float *py,
                                                 float *pb, float *pr)
{
    if (m.direct) {
        const int *const la = m.columns->luma.data() + x, *const ca = m.columns->chroma.data() + x;
        const float *const lw = m.columns->luma_w.data() + x, *const cw = m.columns->chroma_w.data() + x;
        const uint8_t *const mixed[3] = {reinterpret_cast<const uint8_t *>(in.mixed[0]),
                                         reinterpret_cast<const uint8_t *>(in.mixed[1]),
                                         reinterpret_cast<const uint8_t *>(in.mixed[2])};
        for (int i = 0; i < CHUNK; ++i) {
            py[i] = between(mixed[0], la[i], lw[i]);
            pb[i] = between(mixed[1], ca[i], cw[i]);
            pr[i] = between(mixed[2], ca[i], cw[i]);
        }
        return;
    }
    float *const out[3] = {py, pb, pr};
    for (int c = 0; c < 3; ++c) {
        const uint16_t *const p = in.plane[c] + x;
        if (n == CHUNK) {
            for (int i = 0; i < CHUNK; ++i)
                out[c][i] = float(p[i]);
        } else {
            std::fill_n(out[c], CHUNK, 0.0f);
            std::copy_n(p, n, out[c]);
        }
    }
}

// 16-bit Y'CbCr codes of a run to the table codes of R'G'B'.
[[gnu::always_inline]] inline void chunk_codes(const Mapping &m, const float *py, const float *pb, const float *pr,
                                               int *cr_, int *cg_, int *cb_)
{
    const float y0 = m.y0, ys = m.ys * float(IN_STEPS), cs = m.cs * float(IN_STEPS), kr = m.kr, kgb = m.kgb,
                kgr = m.kgr, kb = m.kb;
    for (int i = 0; i < CHUNK; ++i) {
        const float yy = (py[i] - y0) * ys + 0.5f, cb = (pb[i] - 32768.0f) * cs,
                    cr = (pr[i] - 32768.0f) * cs;
        // Clamped as integers: min and max of ints, in every lane.
        cr_[i] = std::clamp(int(yy + kr * cr), 0, IN_STEPS);
        cg_[i] = std::clamp(int(yy - kgb * cb - kgr * cr), 0, IN_STEPS);
        cb_[i] = std::clamp(int(yy + kb * cb), 0, IN_STEPS);
    }
}

// One run of CHUNK pixels from column x, of which the first n go to o (BGR,
// or BGR and 255 with four-byte pixels). The mapping is read into locals
// first: the byte stores could alias it.
[[gnu::always_inline]] inline void map_chunk_body(const Mapping &m, const RowIn &in, int x, int n, uint8_t *o)
{
    // BT.2020 to BT.709 primaries, in linear light.
    constexpr float to709[9] = {1.6605f, -0.5876f, -0.0728f, -0.1246f, 1.1329f, -0.0083f,
                                -0.0182f, -0.1006f, 1.1187f};
    const float *const to_linear = m.to_linear, *const curve = m.curve, *const hlg_gain = m.hlg_gain;
    const uint8_t *const encode = m.encode;
    const bool hdr = m.hdr, hlg = m.hlg;
    alignas(64) float ycc[3][CHUNK];
    alignas(64) int ci[3][CHUNK];
    alignas(64) float lin[3][CHUNK];
    alignas(64) int idx[CHUNK];
    alignas(64) float gain[CHUNK];
    chunk_samples(m, in, x, n, ycc[0], ycc[1], ycc[2]);
    chunk_codes(m, ycc[0], ycc[1], ycc[2], ci[0], ci[1], ci[2]);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < CHUNK; ++i)
            lin[c][i] = to_linear[ci[c][i]];
    float *const r = lin[0], *const g = lin[1], *const b = lin[2];
    if (hlg) {
        for (int i = 0; i < CHUNK; ++i) {
            gain[i] = 0.2627f * r[i] + 0.2678f * g[i] + 0.0593f * b[i];
            idx[i] = log_index(gain[i]);
        }
        for (int i = 0; i < CHUNK; ++i)
            gain[i] = gain[i] > 0 ? hlg_gain[idx[i]] : 0.0f;
        for (int i = 0; i < CHUNK; ++i) {
            r[i] *= gain[i];
            g[i] *= gain[i];
            b[i] *= gain[i];
        }
    }
    // Every picture mapped here has BT.2020 primaries (or a transfer of HDR).
    for (int i = 0; i < CHUNK; ++i) {
        const float r2 = to709[0] * r[i] + to709[1] * g[i] + to709[2] * b[i];
        const float g2 = to709[3] * r[i] + to709[4] * g[i] + to709[5] * b[i];
        const float b2 = to709[6] * r[i] + to709[7] * g[i] + to709[8] * b[i];
        r[i] = std::max(r2, 0.0f);
        g[i] = std::max(g2, 0.0f);
        b[i] = std::max(b2, 0.0f);
    }
    if (hdr) {
        for (int i = 0; i < CHUNK; ++i)
            idx[i] = log_index(std::max(r[i], std::max(g[i], b[i])));
        for (int i = 0; i < CHUNK; ++i)
            gain[i] = curve[idx[i]];
    } else {
        for (int i = 0; i < CHUNK; ++i)
            gain[i] = 1.0f;
    }
    // The values are >= 0 and below 2^19: the products fit an int.
    const float out_scale = float(OUT_STEPS);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < CHUNK; ++i)
            ci[c][i] = std::min(int(lin[c][i] * gain[i] * out_scale + 0.5f), OUT_STEPS);
    if (m.pixel_bytes == 4) {
        // Stored past the caches: the window reads the slot only when it is
        // shown, long after, and the slots are far more than the caches hold.
        int *const p = reinterpret_cast<int *>(o);
        for (int i = 0; i < n; ++i)
            _mm_stream_si32(p + i, int(uint32_t(encode[ci[2][i]]) | uint32_t(encode[ci[1][i]]) << 8 |
                                       uint32_t(encode[ci[0][i]]) << 16 | 0xffu << 24));
        return;
    }
    for (int i = 0; i < n; ++i, o += 3) {
        o[0] = encode[ci[2][i]];
        o[1] = encode[ci[1][i]];
        o[2] = encode[ci[0][i]];
    }
}

[[gnu::always_inline]] inline void map_row_body(const Mapping &m, const RowIn &in, uint8_t *o)
{
    if (m.direct) {
        mix_rows(in.luma[0], in.luma[1], in.luma_w, m.bits, in.luma_n, in.mixed[0]);
        mix_rows(in.cb[0], in.cb[1], in.chroma_w, m.bits, in.chroma_n, in.mixed[1]);
        mix_rows(in.cr[0], in.cr[1], in.chroma_w, m.bits, in.chroma_n, in.mixed[2]);
    }
    const int runs = (m.w + CHUNK - 1) / CHUNK;
    for (int k = 0; k < runs; ++k) {
        if (in.ahead)
            fetch_ahead(*in.ahead, k, runs);
        const int x = k * CHUNK;
        map_chunk_body(m, in, x, std::min(CHUNK, m.w - x), o + ptrdiff_t(x) * m.pixel_bytes);
    }
}

[[gnu::target("avx2,fma")]] void map_row_avx2(const Mapping &m, const RowIn &in, uint8_t *o)
{
    map_row_body(m, in, o);
}

void map_row_plain(const Mapping &m, const RowIn &in, uint8_t *o)
{
    map_row_body(m, in, o);
}

// Of n samples, the one a position (in samples) lies after, with the next
// one's weight; past either end the end sample, with a whole pair in reach.
void sample_pair(double pos, int n, int *at, float *w)
{
    pos = std::max(pos, 0.0);
    const int i = int(pos);
    if (i >= n - 1) {
        *at = n - 2;
        *w = 1;
    } else {
        *at = i;
        *w = float(pos - i);
    }
}

// Where window position i of n falls among the picture's src samples, the
// centres of both spread evenly over the same span.
double source_position(int i, int n, int src)
{
    return (i + 0.5) * src / n - 0.5;
}

// Of a plane's n rows, the two that position pos (in rows) falls between,
// into rows; the second one's weight in steps of 1 / steps.
int row_pair(const AVFrame *pic, int plane, double pos, int n, int steps, const uint16_t *rows[2])
{
    int at;
    float w;
    sample_pair(pos, n, &at, &w);
    for (int k = 0; k < 2; ++k)
        rows[k] = reinterpret_cast<const uint16_t *>(pic->data[plane] + ptrdiff_t(at + k) * pic->linesize[plane]);
    return int(std::lround(w * float(steps)));
}

// The rows first..last of the window's picture, each sampled (when direct)
// or taken from the band's scaled planes and mapped.
void map_band(const Mapping &m, Band &band, int first, int last)
{
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const AVFrame *const pic = m.pic;
    const int chroma_w = (pic->width + 1) / 2, chroma_h = (pic->height + 1) / 2;
    const int steps = 1 << (16 - m.bits);
    if (m.direct) {
        band.mixed[0].resize(size_t(pic->width));
        band.mixed[1].resize(size_t(chroma_w));
        band.mixed[2].resize(size_t(chroma_w));
    }
    // Window row y's picture rows and weights, sampled directly.
    const auto direct_row = [&](int y, RowIn &in) {
        // Chroma rows lie between luma rows (4:2:0's usual siting).
        const double at = source_position(y, m.h, pic->height);
        in.luma_w = row_pair(pic, 0, at, pic->height, steps, in.luma);
        in.chroma_w = row_pair(pic, 1, (at - 0.5) / 2, chroma_h, steps, in.cb);
        row_pair(pic, 2, (at - 0.5) / 2, chroma_h, steps, in.cr);
        in.luma_n = pic->width;
        in.chroma_n = chroma_w;
        for (int c = 0; c < 3; ++c)
            in.mixed[c] = band.mixed[c].data();
    };
    RowIn next;
    if (m.direct && first < last)
        direct_row(first, next);
    for (int y = first; y < last; ++y) {
        RowIn in;
        if (m.direct) {
            in = next;
            if (y + 1 < last) {
                direct_row(y + 1, next);
                in.ahead = &next;
            }
        } else {
            for (int c = 0; c < 3; ++c)
                in.plane[c] = reinterpret_cast<const uint16_t *>(band.planes->data[c] +
                                                                 ptrdiff_t(y) * band.planes->linesize[c]);
        }
        uint8_t *const o = m.out + ptrdiff_t(y) * m.linesize;
        if (avx2)
            map_row_avx2(m, in, o);
        else
            map_row_plain(m, in, o);
    }
    _mm_sfence();  // the streamed stores before the band is reported done
}

// The columns' samples for a picture src_w wide into w; chroma samples sit
// with every other luma sample (4:2:0's usual siting).
void build_columns(int src_w, int w)
{
    Columns &c = mapper.columns;
    if (c.src_w == src_w && c.w == w)
        return;
    c.src_w = src_w;
    c.w = w;
    const size_t padded = size_t((w + CHUNK - 1) / CHUNK * CHUNK);
    c.luma.assign(padded, 0);
    c.chroma.assign(padded, 0);
    c.luma_w.assign(padded, 0.0f);
    c.chroma_w.assign(padded, 0.0f);
    for (int x = 0; x < w; ++x) {
        const double at = source_position(x, w, src_w);
        sample_pair(at, src_w, &c.luma[size_t(x)], &c.luma_w[size_t(x)]);
        sample_pair(at / 2, (src_w + 1) / 2, &c.chroma[size_t(x)], &c.chroma_w[size_t(x)]);
    }
}

// Whether pic is sampled directly: planar 4:2:0 of 10 or 12 bits in 16-bit
// words, with two chroma samples or more each way.
bool direct_format(const AVFrame *pic)
{
    return (pic->format == AV_PIX_FMT_YUV420P10 || pic->format == AV_PIX_FMT_YUV420P12) && pic->width >= 4 &&
           pic->height >= 4;
}

// Band k's scaler and planes for pictures like pic into w x h.
bool prepare_band(Band &band, const AVFrame *pic, int w, int h)
{
    band.scale = sws_getCachedContext(band.scale, pic->width, pic->height, AVPixelFormat(pic->format), w, h,
                                      AV_PIX_FMT_YUV444P16, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!band.scale)
        return false;
    if (band.planes && band.planes->width == w && band.planes->height == h)
        return true;
    av_frame_free(&band.planes);
    band.planes = av_frame_alloc();
    if (!band.planes)
        return false;
    band.planes->format = AV_PIX_FMT_YUV444P16;
    band.planes->width = w;
    band.planes->height = h;
    if (av_frame_get_buffer(band.planes, 0) < 0) {
        av_frame_free(&band.planes);
        return false;
    }
    return true;
}

// Maps band k's rows of the picture (scaling them first unless direct);
// false on failure.
bool run_band(const Mapping &m, int k)
{
    const int rows = (m.h + mapper.bands - 1) / mapper.bands;
    if (m.direct) {
        const int first = std::min(m.h, k * rows), last = std::min(m.h, first + rows);
        map_band(m, mapper.band[k], first, last);
        return true;
    }
    Band &band = mapper.band[k];
    if (!prepare_band(band, m.pic, m.w, m.h))
        return false;
    const int align = std::max(1, int(sws_receive_slice_alignment(band.scale)));
    const int step = (rows + align - 1) / align * align;
    const int first = std::min(m.h, k * step), last = std::min(m.h, first + step);
    if (first == last)
        return true;
    if (sws_frame_start(band.scale, band.planes, m.pic) < 0)
        return false;
    const bool ok = sws_send_slice(band.scale, 0, unsigned(m.pic->height)) >= 0 &&
                    sws_receive_slice(band.scale, unsigned(first), unsigned(last - first)) >= 0;
    sws_frame_end(band.scale);
    if (ok)
        map_band(m, band, first, last);
    return ok;
}

// seen: the round before the worker's first, read when the walker started it.
void worker(int k, unsigned seen)
{
    for (;;) {
        round_no.wait(seen, std::memory_order_acquire);
        seen = round_no.load(std::memory_order_acquire);
        if (stopping.load(std::memory_order_acquire))
            return;
        if (!run_band(*current.load(std::memory_order_acquire), k))
            failed.fetch_add(1, std::memory_order_relaxed);
        if (pending.fetch_sub(1, std::memory_order_release) == 1)
            pending.notify_one();
    }
}

// Bands for the processors this process may use; workers for all but the first.
void start_workers()
{
    cpu_set_t set;
    int cpus = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = CPU_COUNT(&set);
    mapper.bands = std::clamp(cpus, 1, MAX_BANDS);
    for (int k = 1; k < mapper.bands; ++k)
        workers.threads.emplace_back(worker, k, round_no.load(std::memory_order_relaxed));
}

}  // namespace

void orva_toneMapEnable(bool on)
{
    tone_map_on.store(on, std::memory_order_release);
}

bool orva_toneMapWanted(const AVFrame *pic)
{
    return tone_map_on.load(std::memory_order_acquire) &&
           (pic->color_trc == AVCOL_TRC_SMPTE2084 || pic->color_trc == AVCOL_TRC_ARIB_STD_B67 ||
            pic->color_primaries == AVCOL_PRI_BT2020);
}

bool orva_toneMap(const AVFrame *pic, uint8_t *out, int linesize, int w, int h, int pixel_bytes)
{
    if (mapper.bands == 0)
        start_workers();
    build_tables(pic->color_trc);

    Mapping m;
    m.pic = pic;
    m.out = out;
    m.linesize = linesize;
    m.pixel_bytes = pixel_bytes;
    m.w = w;
    m.h = h;
    m.hdr = pic->color_trc == AVCOL_TRC_SMPTE2084 || pic->color_trc == AVCOL_TRC_ARIB_STD_B67;
    m.hlg = pic->color_trc == AVCOL_TRC_ARIB_STD_B67;
    m.wide = pic->color_primaries == AVCOL_PRI_BT2020 || m.hdr;
    build_curve((m.hlg ? HLG_PEAK : frame_peak(pic)) / REFERENCE_WHITE);
    // Y'CbCr to R'G'B' with the picture's matrix and range.
    m.direct = direct_format(pic);
    if (m.direct) {
        build_columns(pic->width, w);
        m.bits = av_pix_fmt_desc_get(AVPixelFormat(pic->format))->comp[0].depth;
    }
    const bool bt709 = pic->colorspace == AVCOL_SPC_BT709;
    m.kr = bt709 ? 1.5748f : 1.4746f;
    m.kgb = bt709 ? 0.1873f : 0.16455f;
    m.kgr = bt709 ? 0.4681f : 0.57135f;
    m.kb = bt709 ? 1.8556f : 1.8814f;
    const bool full = pic->color_range == AVCOL_RANGE_JPEG;
    // At 16 bits: the scaler's full scale, or the samples' own moved up.
    const float top = m.direct ? float(((1 << m.bits) - 1) << (16 - m.bits)) : 65535.0f;
    m.y0 = full ? 0 : 4096;
    m.ys = 1.0f / (full ? top : 56064);
    m.cs = 1.0f / (full ? top : 57344);
    m.columns = &mapper.columns;
    m.to_linear = mapper.to_linear.data();
    m.curve = mapper.curve.data();
    m.hlg_gain = mapper.hlg_gain.data();
    m.encode = mapper.encode.data();

    failed.store(0, std::memory_order_relaxed);
    if (mapper.bands > 1) {
        pending.store(mapper.bands - 1, std::memory_order_relaxed);
        current.store(&m, std::memory_order_release);
        round_no.fetch_add(1, std::memory_order_release);
        round_no.notify_all();
    }
    bool ok = run_band(m, 0);
    for (int left; (left = pending.load(std::memory_order_acquire)) != 0;)
        pending.wait(left, std::memory_order_acquire);
    return ok && failed.load(std::memory_order_relaxed) == 0;
}
