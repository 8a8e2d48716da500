// Subtitle display sets between the walker and the clock.
//
// The walker queues each completed display set with its time stamp, play
// item and place serial; the clock takes the sets that are due with the
// picture it shows and draws the latest over it. A set of a place left by a
// seek is never shown: the serial tells. The queue is single-producer
// (walker) single-consumer (clock): the walker fills slot q_tail and then
// moves q_tail on with release; the clock reads slots from q_head to q_tail
// after an acquire of q_tail and hands a slot back by moving q_head on with
// release, which the walker loads with acquire before it reuses the slot.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine.h"
#include "m2ts.h"
#include "present.h"

namespace {

struct SubSet {
    int64_t pts = -1;  // on the walker's time line (orva_lineTime); -1: due at once
    int item = 0;
    unsigned serial = 0;
    int video_w = 0, video_h = 0;  // the size the set was composed for
    int x = 0, y = 0, w = 0, h = 0;  // w == 0: the set clears the subtitle
    std::vector<uint8_t> bgra;       // w x h, straight alpha
};

// Sets that may wait at once: a read-back hands on an epoch's sets in one go.
constexpr unsigned QUEUE_SLOTS = 64;
SubSet queue[QUEUE_SLOTS];
std::atomic<unsigned> q_head{0};  // clock writes (release), walker reads (acquire)
std::atomic<unsigned> q_tail{0};  // walker writes (release), clock reads (acquire)
// Written before the walker and the clock start, read by both.
std::atomic<bool> queue_on{false};

// The set on screen and its copy scaled for the picture (clock only).
struct Shown {
    SubSet set;
    bool any = false;
    int scaled_w = 0, scaled_h = 0;
    std::vector<uint8_t> scaled;
};
Shown shown;

// Later serials are ahead on the circle of unsigned counts.
bool serial_before(unsigned a, unsigned b)
{
    return int(a - b) < 0;
}

uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// Palette colours are limited-range Y'CbCr; HD compositions use BT.709, SD BT.601.
}  // namespace

void orva_yccToBgra(const unsigned char *ycrcba, uint8_t *out, bool hd)
{
    const int y = 298 * (ycrcba[0] - 16), cr = ycrcba[1] - 128, cb = ycrcba[2] - 128;
    const int rv = hd ? 459 : 409, gu = hd ? 55 : 100, gv = hd ? 136 : 208, bu = hd ? 541 : 516;
    out[0] = clamp8((y + bu * cb + 128) >> 8);
    out[1] = clamp8((y - gu * cb - gv * cr + 128) >> 8);
    out[2] = clamp8((y + rv * cr + 128) >> 8);
    out[3] = ycrcba[3];
}

namespace {

// ---- read-back: a minimal reader of the subtitle PID's PES packets ---------

struct Payload {
    int64_t pts;
    std::vector<uint8_t> bytes;
};

// Where a TS packet of pid that begins a PES packet has its payload: *at
// (from the TS packet's start), its length *want, its PTS *pts (-1 none).
// False for any other packet, or a header that does not fit.
bool pes_start(const uint8_t *ts, int pid, size_t *at, size_t *want, int64_t *pts)
{
    if (ts[0] != 0x47 || ((ts[1] & 0x1f) << 8 | ts[2]) != pid || !(ts[3] & 0x10) || !(ts[1] & 0x40))
        return false;
    size_t p = 4;
    if (ts[3] & 0x20)
        p += 1 + size_t(ts[4]);
    // 00 00 01, stream id, length, flags, header length, then the PTS.
    if (p + 9 > 188 || ts[p] || ts[p + 1] || ts[p + 2] != 1)
        return false;
    const size_t length = size_t(ts[p + 4]) << 8 | ts[p + 5];
    const size_t header = 9 + size_t(ts[p + 8]);
    if (length == 0 || length + 6 < header || p + header > 188)
        return false;
    *pts = -1;
    if ((ts[p + 7] & 0x80) && ts[p + 8] >= 5) {
        const uint8_t *t = ts + p + 9;
        *pts = int64_t(t[0] & 0x0e) << 29 | int64_t(t[1]) << 22 | int64_t(t[2] & 0xfe) << 14 | int64_t(t[3]) << 7 |
               int64_t(t[4]) >> 1;
    }
    *want = length + 6 - header;
    *at = p + header;
    return true;
}

// Payloads of pid in units [from, to) of fd, in stream order; a PES packet
// cut by either end is left out.
std::vector<Payload> pid_payloads(int fd, long from, long to, int pid)
{
    std::vector<Payload> out;
    std::vector<uint8_t> data(size_t(to - from) * M2TS_UNIT_SIZE);
    const ssize_t got = pread(fd, data.data(), data.size(), off_t(from) * M2TS_UNIT_SIZE);
    if (got <= 0)
        return out;
    Payload cur{-1, {}};
    bool open = false;
    size_t want = 0;
    for (size_t at = 0; at + M2TS_PACKET_SIZE <= size_t(got); at += M2TS_PACKET_SIZE) {
        const uint8_t *ts = &data[at + 4];
        if (ts[0] != 0x47 || ((ts[1] & 0x1f) << 8 | ts[2]) != pid || !(ts[3] & 0x10))
            continue;
        size_t p = 4;
        if (ts[3] & 0x20)
            p += 1 + size_t(ts[4]);
        if (p >= 188)
            continue;
        if (ts[1] & 0x40) {
            open = false;
            cur = Payload{-1, {}};
            if (!pes_start(ts, pid, &p, &want, &cur.pts))
                continue;
            open = true;
        } else if (!open) {
            continue;
        }
        const size_t take = std::min(188 - p, want - cur.bytes.size());
        cur.bytes.insert(cur.bytes.end(), ts + p, ts + p + take);
        if (cur.bytes.size() == want) {
            out.push_back(std::move(cur));
            cur = Payload{-1, {}};
            open = false;
        }
    }
    return out;
}

// Whether a payload starts a display set that needs none before it: a
// composition whose state is an epoch start or an acquisition point.
bool starts_epoch(const Payload &pl)
{
    return pl.bytes.size() > 10 && pl.bytes[0] == 0x16 && (pl.bytes[10] & 0xc0) != 0;
}

// Whether a payload is a composition in the normal state with no object:
// the screen empty until the next display set.
bool clears_screen(const Payload &pl)
{
    return pl.bytes.size() > 13 && pl.bytes[0] == 0x16 && (pl.bytes[10] & 0xc0) == 0 && pl.bytes[13] == 0;
}

}  // namespace

void orva_subQueueEnable(bool on)
{
    queue_on.store(on, std::memory_order_release);
}

bool orva_subQueueOn()
{
    return queue_on.load(std::memory_order_acquire);
}

void orva_subQueueSet(bool shows, int64_t pts)
{
    if (!orva_subQueueOn())
        return;
    const unsigned tail = q_tail.load(std::memory_order_relaxed);
    // Full: the clock has not come to the sets before (paused); the newest waits no slot.
    if (tail - q_head.load(std::memory_order_acquire) >= QUEUE_SLOTS)
        return;
    SubSet &s = queue[tail % QUEUE_SLOTS];
    s.pts = pts;
    s.item = orva_sequenceItem();
    s.serial = decode_serial;
    s.video_w = sub.video_w;
    s.video_h = sub.video_h;
    s.w = s.h = 0;
    s.bgra.clear();
    const size_t w = size_t(std::max(0, sub.subpict_width)), h = size_t(std::max(0, sub.subpict_height));
    if (shows && w > 0 && h > 0 && w * h * 4 <= sub.capacity && s.video_w > 0 && s.video_h > 0) {
        s.x = sub.subpict_left;
        s.y = sub.subpict_top;
        s.w = int(w);
        s.h = int(h);
        s.bgra.resize(w * h * 4);
        const bool hd = s.video_h >= 720;
        for (size_t k = 0; k < w * h; ++k)
            orva_yccToBgra(sub.subpict_data + k * 4, &s.bgra[k * 4], hd);
    }
    q_tail.store(tail + 1, std::memory_order_release);
}

void orva_subReadBack(FILE *fp, long walk_block, int64_t target_pts, int pid, const BD_TimeLine &line)
{
    // How far back a subtitle's start is looked for, in units (48 MB), and
    // the steps of the look: each unit is read once on the way back.
    constexpr long REACH = 8192, STEP = 256;
    if (!orva_subQueueOn() || !fp || target_pts < 0 || pid < 0 || pid >= BD_PID_COUNT || walk_block <= 0)
        return;
    const int fd = fileno(fp);
    std::vector<uint8_t> data(size_t(STEP) * M2TS_UNIT_SIZE);
    for (long to = walk_block; to > 0 && walk_block - to < REACH; to -= STEP) {
        const long from = std::max(0L, to - STEP);
        const ssize_t got = pread(fd, data.data(), size_t(to - from) * M2TS_UNIT_SIZE, off_t(from) * M2TS_UNIT_SIZE);
        if (got <= 0)
            return;
        // The newest display set of the step that needs none before it and
        // comes at or before the target (its composition begins in the first
        // TS packet of its PES packet).
        for (size_t at = size_t(got) / M2TS_PACKET_SIZE * M2TS_PACKET_SIZE; at >= M2TS_PACKET_SIZE;) {
            at -= M2TS_PACKET_SIZE;
            const uint8_t *ts = &data[at + 4];
            size_t p = 0, want = 0;
            int64_t pts = -1;
            if (!pes_start(ts, pid, &p, &want, &pts) || 188 - p < 11 || pts < 0 ||
                orva_ptsDiff(orva_lineTime(line, pts), target_pts) > 0)
                continue;
            const Payload head{pts, std::vector<uint8_t>(ts + p, ts + 188)};
            // The newest composition before the target clears the screen:
            // nothing of an older one shows there.
            if (clears_screen(head))
                return;
            if (!starts_epoch(head))
                continue;
            // From that set on; what its unit holds before it is left out.
            const long unit = from + long(at / M2TS_UNIT_SIZE);
            bool begun = false;
            for (const Payload &pl : pid_payloads(fd, unit, walk_block, pid)) {
                begun = begun || (starts_epoch(pl) && pl.pts == pts);
                if (begun)
                    orva_subSegment(pl.bytes.data(), long(pl.bytes.size()), orva_lineTime(line, pl.pts));
            }
            return;
        }
    }
}

void orva_subCompose(SDL_Surface *surface, const BD_PictureRect &pic, int64_t pts, int item, unsigned serial)
{
    if (!orva_subQueueOn())
        return;
    // A seek left the place of the set on screen.
    if (shown.any && shown.set.serial != serial)
        shown.any = false;
    const unsigned tail = q_tail.load(std::memory_order_acquire);
    unsigned head = q_head.load(std::memory_order_relaxed);
    for (; head != tail; ++head) {
        SubSet &s = queue[head % QUEUE_SLOTS];
        if (serial_before(serial, s.serial))
            break;  // a later place's: its pictures come later
        if (s.serial == serial) {
            const bool due = s.pts < 0 || s.item < item ||
                             (s.item == item && pts >= 0 && orva_ptsDiff(s.pts, pts) <= 0);
            if (!due)
                break;
            std::swap(shown.set, s);
            shown.any = shown.set.w > 0;
            shown.scaled_w = shown.scaled_h = 0;
        }
    }
    q_head.store(head, std::memory_order_release);
    if (!shown.any || pic.w <= 0 || pic.h <= 0)
        return;

    const SubSet &s = shown.set;
    const BD_OverlayPicture ov{s.video_w, s.video_h, s.x, s.y, s.w, s.h, s.bgra.data()};
    orva_overlayBlend(surface, pic, ov, &shown.scaled, &shown.scaled_w, &shown.scaled_h);
}

void orva_overlayBlend(SDL_Surface *surface, const BD_PictureRect &pic, const BD_OverlayPicture &s,
                       std::vector<uint8_t> *scaled, int *scaled_w, int *scaled_h)
{
    if (pic.w <= 0 || pic.h <= 0 || s.video_w <= 0 || s.video_h <= 0 || s.w <= 0 || s.h <= 0)
        return;
    // The composition's rectangle on the picture.
    const int dx = pic.x + int(int64_t(s.x) * pic.w / s.video_w);
    const int dy = pic.y + int(int64_t(s.y) * pic.h / s.video_h);
    const int dw = std::max(1, int(int64_t(s.w) * pic.w / s.video_w));
    const int dh = std::max(1, int(int64_t(s.h) * pic.h / s.video_h));
    if (*scaled_w != dw || *scaled_h != dh) {
        scaled->assign(size_t(dw) * size_t(dh) * 4, 0);
        SwsContext *ctx = sws_getContext(s.w, s.h, AV_PIX_FMT_BGRA, dw, dh, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
        if (!ctx)
            return;
        const uint8_t *src[4] = {s.bgra};
        const int src_stride[4] = {s.w * 4};
        uint8_t *dst[4] = {scaled->data()};
        const int dst_stride[4] = {dw * 4};
        sws_scale(ctx, src, src_stride, 0, s.h, dst, dst_stride);
        sws_freeContext(ctx);
        *scaled_w = dw;
        *scaled_h = dh;
    }
    // Blended into the surface (B, G, R first in each pixel), clipped to the picture.
    const int bytes = surface->format->BytesPerPixel;
    const int x0 = std::max(dx, pic.x), x1 = std::min(dx + dw, pic.x + pic.w);
    const int y0 = std::max(dy, pic.y), y1 = std::min(dy + dh, pic.y + pic.h);
    auto *pixels = static_cast<uint8_t *>(surface->pixels);
    for (int y = y0; y < y1; ++y) {
        const uint8_t *src = &(*scaled)[(size_t(y - dy) * size_t(dw) + size_t(x0 - dx)) * 4];
        uint8_t *dst = pixels + ptrdiff_t(y) * surface->pitch + ptrdiff_t(x0) * bytes;
        for (int x = x0; x < x1; ++x, src += 4, dst += bytes) {
            const int a = src[3];
            if (a == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                dst[c] = uint8_t((src[c] * a + dst[c] * (255 - a) + 127) / 255);
        }
    }
}
