// HDR and wide-gamut pictures for the SDR BT.709 window.
//
// The scaler brings the picture to its size in the window as 16-bit RGB in
// the picture's own transfer and primaries (10 bits kept to this point);
// each pixel is then made linear, moved to BT.709 primaries, tone mapped
// (PQ and HLG: Hable's curve on the largest channel, so hues stay, from the
// frame's peak: its content light level, its mastering display's peak, or
// 1000 cd/m2) and encoded for a BT.709 display (BT.1886). Working at the window's
// size costs a fraction of mapping the decoded 2160p picture. Walker only.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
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

struct ToneMapper {
    SwsContext *scale = nullptr;
    std::vector<uint16_t> planes;  // the scaled picture: Y', Cb, Cr planes of 16 bits
    int transfer = -1;           // what to_linear was built for
    std::vector<float> to_linear;  // 16-bit code -> linear (100 cd/m2 = 1)
    std::vector<uint8_t> encode;   // linear [0, 1] in OUT_STEPS -> 8-bit for a BT.1886 display
};
ToneMapper mapper;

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

void build_tables(int transfer)
{
    if (mapper.transfer == transfer)
        return;
    mapper.transfer = transfer;
    mapper.to_linear.resize(65536);
    for (int k = 0; k < 65536; ++k) {
        const double e = k / 65535.0;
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

float hable(float x)
{
    constexpr float A = 0.15f, B = 0.50f, C = 0.10f, D = 0.20f, E = 0.02f, F = 0.30f;
    return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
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

bool orva_toneMap(const AVFrame *pic, uint8_t *out, int linesize, int w, int h)
{
    mapper.scale = sws_getCachedContext(mapper.scale, pic->width, pic->height, AVPixelFormat(pic->format), w, h,
                                    AV_PIX_FMT_YUV444P16, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!mapper.scale)
        return false;
    mapper.planes.resize(size_t(w) * size_t(h) * 3);
    uint8_t *dst[4] = {reinterpret_cast<uint8_t *>(mapper.planes.data()),
                       reinterpret_cast<uint8_t *>(mapper.planes.data() + size_t(w) * size_t(h)),
                       reinterpret_cast<uint8_t *>(mapper.planes.data() + 2 * size_t(w) * size_t(h))};
    const int dst_stride[4] = {w * 2, w * 2, w * 2};
    if (sws_scale(mapper.scale, pic->data, pic->linesize, 0, pic->height, dst, dst_stride) <= 0)
        return false;
    build_tables(pic->color_trc);

    const bool hdr = pic->color_trc == AVCOL_TRC_SMPTE2084 || pic->color_trc == AVCOL_TRC_ARIB_STD_B67;
    const bool hlg = pic->color_trc == AVCOL_TRC_ARIB_STD_B67;
    const bool wide = pic->color_primaries == AVCOL_PRI_BT2020 || hdr;
    const double peak = (hlg ? HLG_PEAK : frame_peak(pic)) / REFERENCE_WHITE;
    const float peak_out = hable(float(peak));
    // BT.2020 to BT.709 primaries, in linear light.
    static const float to709[9] = {1.6605f, -0.5876f, -0.0728f, -0.1246f, 1.1329f, -0.0083f,
                                   -0.0182f, -0.1006f, 1.1187f};
    // Y'CbCr to R'G'B' with the picture's matrix and range (16-bit planes).
    const bool bt709 = pic->colorspace == AVCOL_SPC_BT709;
    const float kr = bt709 ? 1.5748f : 1.4746f, kgb = bt709 ? 0.1873f : 0.16455f, kgr = bt709 ? 0.4681f : 0.57135f,
                kb = bt709 ? 1.8556f : 1.8814f;
    const bool full = pic->color_range == AVCOL_RANGE_JPEG;
    const float y0 = full ? 0 : 4096, ys = 1.0f / (full ? 65535 : 56064), cs = 1.0f / (full ? 65535 : 57344);
    const size_t plane = size_t(w) * size_t(h);
    auto code = [](float v) { return unsigned(std::min(std::max(v, 0.0f), 1.0f) * 65535.0f + 0.5f); };
    for (int y = 0; y < h; ++y) {
        const uint16_t *py = &mapper.planes[size_t(y) * size_t(w)];
        const uint16_t *pb = py + plane, *pr = py + 2 * plane;
        uint8_t *o = out + ptrdiff_t(y) * linesize;
        for (int x = 0; x < w; ++x, o += 3) {
            const float yy = (py[x] - y0) * ys, cb = (pb[x] - 32768.0f) * cs, cr = (pr[x] - 32768.0f) * cs;
            float r = mapper.to_linear[code(yy + kr * cr)];
            float g = mapper.to_linear[code(yy - kgb * cb - kgr * cr)];
            float b = mapper.to_linear[code(yy + kb * cb)];
            if (hlg) {
                // The display's gamma of 1.2 on the scene's luminance, up to its peak.
                const float lum = 0.2627f * r + 0.2678f * g + 0.0593f * b;
                const float gain = lum > 0 ? float(peak * std::pow(lum, 0.2)) : 0.0f;
                r *= gain;
                g *= gain;
                b *= gain;
            }
            if (wide) {
                const float r2 = to709[0] * r + to709[1] * g + to709[2] * b;
                const float g2 = to709[3] * r + to709[4] * g + to709[5] * b;
                const float b2 = to709[6] * r + to709[7] * g + to709[8] * b;
                r = std::max(r2, 0.0f);
                g = std::max(g2, 0.0f);
                b = std::max(b2, 0.0f);
            }
            if (hdr) {
                const float m = std::max(r, std::max(g, b));
                if (m > 1e-6f) {
                    const float s = hable(m) / (peak_out * m);
                    r *= s;
                    g *= s;
                    b *= s;
                }
            }
            o[0] = mapper.encode[unsigned(std::min(b, 1.0f) * OUT_STEPS + 0.5f)];
            o[1] = mapper.encode[unsigned(std::min(g, 1.0f) * OUT_STEPS + 0.5f)];
            o[2] = mapper.encode[unsigned(std::min(r, 1.0f) * OUT_STEPS + 0.5f)];
        }
    }
    return true;
}
