// Seek: turns a time on the playlist's 45 kHz clock into a place in a clip
// file (play item, aligned unit, source packet at a PES header), found
// through the clip's entry point map when the time is a stamp of the clip's
// own clock and the map is there, else by bisection over the file's aligned
// units; and stop, which pauses and seeks to the first playlist mark. Both
// run on the console thread (joins find their place on the walker's).
//
// Hand-over of the clip stream to the pipeline (mdata->fp is a one-slot box):
//  - The seek opens a stream of its own and searches through it privately;
//    no other thread can reach it until it is published.
//  - On success it stores pli, block and packet, then puts the stream into
//    fp with an exchange, all under the place lock. A stream it gets back from the exchange was posted
//    by an earlier seek and never taken by the pipeline, so the seek closes
//    it: every stream has exactly one owner at any time. The request is
//    posted last, with release order (orva_postSeek: pb_status 2, or the
//    seek slot of control that answers at once).
//  - The walker, after its acquire load of the request has seen it, takes the
//    stream with fp.exchange(nullptr) and reads block and packet under the
//    same lock (orva_takePlace); it owns
//    the stream from then on and closes its own previous stream itself.
//  - On any failure the seek closes the stream it opened and leaves fp,
//    pli, block, packet and the requests as they were, so fp never names a
//    closed stream and a later resume reads through the stream it had.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "clpi.h"
#include "engine.h"
#include "m2ts.h"

unsigned orva_seek_units_read = 0;

namespace {

constexpr size_t SEEK_PATH_SIZE = 512;
// Bytes read of a PES header from its start code on: prefix to the last PTS byte.
constexpr int PES_HEAD_READ = 14;
// Unit indexes are signed 32-bit values; units past the largest are not addressable.
constexpr uint32_t SEEK_MAX_UNITS = INT32_MAX;

// A place in a clip file: aligned unit and byte offset of a source packet in it.
struct SeekPlace {
    uint32_t block = 0;
    int packet = 0;
    int64_t target_pts = -1;  // the time searched for, on the decoders' line (orva_lineTime)
    int64_t end_spn = -1;     // where the item's sequence of the clock ends
};

// Reads one unit, counting it in *count when given (orva_seek_units_read for
// the console's seeks). A probe is one read of its unit; a run of units
// stepped over comes in few larger reads.
int read_unit(m2tsReadAhead *ahead, FILE *fp, uint32_t block, unsigned char *unit, unsigned *count)
{
    if (count)
        (*count)++;
    if (block > SEEK_MAX_UNITS)
        return -1;
    return m2tsReadUnitAhead(ahead, fp, static_cast<int32_t>(block), unit);
}

// The whole 33-bit PTS of the PES header that begins in source packet sp, or
// -1 when the packet begins none. Every PID counts. A header whose 14 bytes
// do not fit before the end of the packet (a long adaptation field) is passed
// over, so nothing past the packet is read.
int64_t pes_pts33(const unsigned char *sp)
{
    if (!(sp[5] & 0x40))
        return -1;
    const int af_ctrl = sp[7] >> 4;
    if (af_ctrl == 2)
        return -1;
    const int start = af_ctrl == 3 ? 9 + sp[8] : 8;
    if (start + PES_HEAD_READ > M2TS_PACKET_SIZE)
        return -1;
    const unsigned char *h = sp + start;
    if (h[0] != 0x00 || h[1] != 0x00 || h[2] != 0x01)
        return -1;
    return int64_t(h[9] & 0x0e) << 29 | int64_t(h[10]) << 22 | int64_t(h[11] & 0xfe) << 14 |
           int64_t(h[12]) << 7 | h[13] >> 1;
}

// What a seek looks for. On the title time line: a time on it, the clip's
// stamps compared there. Else on the 32-bit playlist clock: ticks after the
// clip's first stamp (from_first_pts) or a stamp of the clip's own clock,
// ordered along the 32-bit circle (a is later than b when the forward
// distance from b to a is under half the circle), which holds across the
// wrap for clips that span less than 2^31 ticks (6 h 38 min of 90 kHz).
struct SeekTarget {
    BD_TimeLine line;
    int64_t time = 0;
    bool from_first_pts = false;
    bool on_title_line() const { return line.title && !from_first_pts; }
};

// How far the PES header's stamp p (33 bits) lies after target t, the
// bisection's time on the 32-bit clock or on the title line.
int64_t time_gap(const SeekTarget &target, int64_t p, uint32_t t)
{
    if (target.on_title_line())
        return orva_lineTime(target.line, p) - target.time;
    return static_cast<int32_t>(static_cast<uint32_t>(p) - t);
}

int64_t time_distance(const SeekTarget &target, int64_t p, uint32_t t)
{
    const int64_t d = time_gap(target, p, t);
    return d < 0 ? -d : d;
}

// The whole 33-bit PTS of the first PES header in file order, which sets the
// origin of the file's clock; -1 when none is found in its units.
int64_t first_pts(m2tsReadAhead *ahead, FILE *fp, uint32_t units, unsigned char *unit, unsigned *count)
{
    for (uint32_t b = 0; b < units; b++) {
        if (read_unit(ahead, fp, b, unit, count) != 0)
            return -1;
        for (int k = 0; k < M2TS_PACKETS_PER_UNIT; k++)
            if (const int64_t p = pes_pts33(unit + k * M2TS_PACKET_SIZE); p >= 0)
                return p;
    }
    return -1;
}

// Units of a stream, or -1 when its size cannot be told.
int64_t stream_units(FILE *fp)
{
    if (fseeko(fp, 0, SEEK_END) != 0)
        return -1;
    const off_t fs = ftello(fp);
    if (fs < 0)
        return -1;
    return std::min<off_t>(fs / M2TS_UNIT_SIZE, SEEK_MAX_UNITS);
}

// Searches the clip for target: 90 kHz ticks after the clip's first PTS when
// from_first_pts, else a PTS on the clip's own clock. 0 with *place set; -1
// when the file has no PES header or a unit the bisection needs cannot be read.
//
// Why the loop ends (the file does not change while it is read): a probe at
// the unit read just before finds equal PTS and ends the search; every other
// probe that meets a PES header either narrows [s, e) or is followed by a
// re-read of the same unit; a step run over units without PES headers stops
// at the first unit with one, never past e (a unit that was probed, or the
// end of the file). Step runs cover disjoint units except a final repeat, so
// a search reads fewer than 2 × units + 64 units; that bound is also enforced
// so that a file rewritten under the search cannot keep it going.
int search_clip(FILE *fp, const SeekTarget &want, SeekPlace *place, unsigned *count)
{
    const int64_t size = stream_units(fp);
    if (size < 0)
        return -1;
    const uint32_t units = static_cast<uint32_t>(size);
    unsigned char unit[M2TS_UNIT_SIZE];
    // The stream is this search's own, so the read-ahead starts empty and is
    // never used with another stream.
    m2tsReadAhead ahead;

    const int64_t startpts = first_pts(&ahead, fp, units, unit, count);
    if (startpts < 0)
        return -1;
    const uint32_t target_time = static_cast<uint32_t>(want.time);
    const uint32_t target = want.from_first_pts ? static_cast<uint32_t>(startpts) + target_time : target_time;
    // The decoders compare with the streams' own 33-bit stamps: the target
    // lies within half the 32-bit circle of the clip's first one.
    place->target_pts = want.on_title_line()
                            ? want.time
                            : (startpts + static_cast<int32_t>(target - static_cast<uint32_t>(startpts))) & BD_PTS_MASK;

    uint32_t s = 0, e = units;
    // First probe one past the middle, kept inside files of one or two units.
    uint32_t block = std::min(units / 2 + 1, units - 1);
    int64_t p2 = -1;  // first PTS of the previous probe; -1 matches no PTS
    const uint64_t max_reads = 2ull * units + 64;
    for (uint64_t reads = 0; reads < max_reads; reads++) {
        if (read_unit(&ahead, fp, block, unit, count) != 0)
            return -1;
        bool found = false, foundpes_h = false;
        for (int k = 0; k < M2TS_PACKETS_PER_UNIT; k++) {
            const int64_t p33 = pes_pts33(unit + k * M2TS_PACKET_SIZE);
            if (p33 < 0)
                continue;
            const int64_t p = want.on_title_line() ? p33 : p33 & 0xffffffff;
            if (found) {
                // A later header of the found unit replaces the choice only
                // when strictly nearer: a tie keeps the earlier packet.
                if (time_distance(want, p, target) < time_distance(want, p2, target)) {
                    place->packet = k * M2TS_PACKET_SIZE;
                    p2 = p;
                }
                continue;
            }
            if (p == p2) {
                // Same first PTS as the previous probe: the bisection has
                // closed in on this unit.
                found = true;
                place->block = block;
                place->packet = k * M2TS_PACKET_SIZE;
                continue;
            }
            if (time_gap(want, p, target) > 0)
                e = block;
            else
                s = block;
            p2 = p;
            foundpes_h = true;
            break;
        }
        if (found)
            return 0;
        block = foundpes_h ? s + (e - s) / 2 : block + 1;
    }
    return -1;
}

// Opens the clip of a play item; null when the path does not fit (it is never
// cut) or names no regular file (a FIFO would block the console).
FILE *open_clip(const char *disc_root, const BD_ClipName &clip)
{
    char m2tsfile[SEEK_PATH_SIZE];
    const int root_len = static_cast<int>(strnlen(disc_root, sizeof(BD_MovieData::disc_root)));
    const int clip_len = static_cast<int>(strnlen(clip.data(), clip.size()));
    const int n = snprintf(m2tsfile, sizeof m2tsfile, "%.*s/BDMV/STREAM/%.*s.m2ts", root_len, disc_root,
                           clip_len, clip.data());
    if (n < 0 || static_cast<size_t>(n) >= sizeof m2tsfile)
        return nullptr;
    return orva_discOpen(disc_root, m2tsfile + root_len + 1);
}

// Held by a seek while it stores a place's fields and its stream, and by the
// walker while it takes them (console and walker threads): a taker never
// pairs one seek's stream with another's fields.
std::mutex place_lock;

// Posts the place; the status goes last (see the hand-over above).
void publish(BD_MovieData *mdata, const BD_ItemPlace &place)
{
    FILE *old = nullptr;
    {
        std::lock_guard<std::mutex> hold(place_lock);
        mdata->pli.store(place.item, std::memory_order_relaxed);
        mdata->block.store(place.block, std::memory_order_relaxed);
        mdata->packet.store(place.packet, std::memory_order_relaxed);
        mdata->target_pts.store(place.target_pts, std::memory_order_relaxed);
        mdata->end_spn.store(place.end_spn, std::memory_order_relaxed);
        old = mdata->fp.exchange(place.fp, std::memory_order_acq_rel);
    }
    if (old)
        fclose(old);
    orva_postSeek(mdata);
}

}  // namespace

bool orva_takePlace(BD_MovieData *mdata, BD_ItemPlace *out)
{
    std::lock_guard<std::mutex> hold(place_lock);
    FILE *fp = mdata->fp.exchange(nullptr, std::memory_order_acq_rel);
    if (!fp)
        return false;
    *out = {fp,
            mdata->block.load(std::memory_order_relaxed),
            mdata->packet.load(std::memory_order_relaxed),
            mdata->pli.load(std::memory_order_relaxed),
            mdata->target_pts.load(std::memory_order_relaxed),
            mdata->end_spn.load(std::memory_order_relaxed)};
    return true;
}

namespace {

// The place of a time stamp of the clip's own clock through its clip
// information file: the entry point of the item's first video stream at or
// before it (or the first, for a time before that), inside the sequence of
// the clip's clock the item names (a clip may hold several, their times
// repeating each other's). False without a readable file, an entry for that
// stream in the sequence, or an entry inside the clip.
bool entry_place(const BD_MovieData *mdata, int item, const BD_ClipName &clip, FILE *fp, const SeekTarget &want,
                 SeekPlace *place)
{
    const BD_PlayList &pl = mdata->pl;
    const size_t i = static_cast<size_t>(item);
    if (i >= pl.vs_pid.size() || pl.vs_pid[i].empty())
        return false;
    BD_ClipInfo info;
    if (orva_readClipInfo(mdata->disc_root, clip.data(), &info) != 0)
        return false;
    const BD_ClipEpStream *stream = nullptr;
    for (const BD_ClipEpStream &s : info.ep_map)
        if (s.pid == pl.vs_pid[i][0] && !s.entries.empty()) {
            stream = &s;
            break;
        }
    if (!stream)
        return false;
    int64_t from = 0, to = INT64_MAX;  // the item's sequence, in source packets
    const size_t id = i < pl.stcId.size() && !pl.stcId[i].empty() ? pl.stcId[i][0] : 0;
    if (info.stc.size() > 1 && id < info.stc.size()) {
        from = info.stc[id].spn_start;
        if (id + 1 < info.stc.size()) {
            to = info.stc[id + 1].spn_start;
            place->end_spn = to;
        }
    }
    // The target's 33 bits: from the title line, or within half the 32-bit
    // circle of the map's entries.
    const int64_t first = stream->entries.front().pts;
    const uint32_t target = static_cast<uint32_t>(want.time);
    const int64_t pts = want.on_title_line() ? orva_lineStamp(want.line, want.time)
                                        : (first + static_cast<int32_t>(target - static_cast<uint32_t>(first))) & BD_PTS_MASK;
    const BD_ClipEntry *e = orva_clipEntryBefore(info, int(stream->pid), pts, from, to);
    // A time before the sequence's first entry (a join's preroll) starts at it.
    if (!e)
        for (const BD_ClipEntry &c : stream->entries)
            if (c.spn >= from && c.spn < to) {
                e = &c;
                break;
            }
    const int64_t units = stream_units(fp);
    if (!e || units < 0 || uint64_t(e->spn) * M2TS_PACKET_SIZE / M2TS_UNIT_SIZE >= uint64_t(units))
        return false;
    place->block = uint32_t(uint64_t(e->spn) * M2TS_PACKET_SIZE / M2TS_UNIT_SIZE);
    place->packet = int(uint64_t(e->spn) * M2TS_PACKET_SIZE % M2TS_UNIT_SIZE);
    place->target_pts = want.on_title_line() ? want.time : pts;
    return true;
}

}  // namespace

int orva_findPlace(const BD_MovieData *mdata, int item, int64_t target, bool from_first_pts, BD_ItemPlace *out,
                   unsigned *units_read)
{
    const SeekTarget want{orva_timeLine(mdata, item), target, from_first_pts};
    const BD_ClipName &clip = orva_itemClip(mdata, item);
    FILE *fp = open_clip(mdata->disc_root, clip);
    if (!fp)
        return -1;
    SeekPlace place;
    // Times on the clip's own clock are found through its entry point map,
    // when it has one; the bisection is the fallback.
    if (!(!from_first_pts && entry_place(mdata, item, clip, fp, want, &place)) &&
        search_clip(fp, want, &place, units_read) != 0) {
        fclose(fp);
        return -1;
    }
    *out = {fp, static_cast<long>(place.block), place.packet, item, place.target_pts, place.end_spn};
    return 0;
}

namespace {

// Whether the bytes of a PES payload's start begin a picture that decoding
// can start from. Only the start codes within the first packet are looked
// at: a key picture's access unit opens with its parameter sets or the
// picture itself, and the first picture or slice start code that is not a
// key one settles it.
bool starts_key_picture(AVCodecID codec, const unsigned char *p, int n)
{
    for (int k = 0; k + 4 < n; k++) {
        if (p[k] != 0 || p[k + 1] != 0 || p[k + 2] != 1)
            continue;
        const unsigned char c = p[k + 3];
        switch (codec) {
        case AV_CODEC_ID_H264: {
            const int type = c & 0x1f;
            if (type == 5 || type == 7)  // IDR slice, sequence parameter set
                return true;
            if (type == 1)               // another slice
                return false;
            break;
        }
        case AV_CODEC_ID_HEVC: {
            const int type = (c >> 1) & 0x3f;
            if ((type >= 16 && type <= 23) || (type >= 32 && type <= 34))  // IRAP, VPS/SPS/PPS
                return true;
            if (type < 16)
                return false;
            break;
        }
        case AV_CODEC_ID_MPEG2VIDEO:
            if (c == 0xb3 || c == 0xb8)  // sequence header, group of pictures
                return true;
            if (c == 0x00)               // picture: I when its coding type is 1
                return k + 5 < n && ((p[k + 5] >> 3) & 7) == 1;
            break;
        case AV_CODEC_ID_VC1:
            if (c == 0x0f || c == 0x0e)  // sequence header, entry point
                return true;
            if (c == 0x0d)               // frame
                return false;
            break;
        default:
            return false;
        }
    }
    return false;
}

// Whether source packet sp starts a PES packet of pid that decoding can begin at.
bool random_access(const unsigned char *sp, int pid, AVCodecID codec)
{
    const unsigned char *ts = sp + 4;
    if (ts[0] != 0x47 || !(ts[1] & 0x40) || ((ts[1] & 0x1f) << 8 | ts[2]) != pid)
        return false;
    const int af_ctrl = (ts[3] >> 4) & 3;
    if (!(af_ctrl & 1))
        return false;
    int payload = 4;
    if (af_ctrl & 2) {
        const int af_len = ts[4];
        if (af_len > 0 && (ts[5] & 0x40))  // random_access_indicator
            return true;
        payload += 1 + af_len;
    }
    if (payload + 9 > M2TS_PACKET_SIZE - 4)
        return false;
    const unsigned char *pes = ts + payload;
    const int data = payload + 9 + pes[8];
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || data >= M2TS_PACKET_SIZE - 4)
        return false;
    return starts_key_picture(codec, ts + data, M2TS_PACKET_SIZE - 4 - data);
}

}  // namespace

int orva_randomAccessPlace(FILE *fp, int pid, AVCodecID codec, int64_t target_pts, long *block, int *packet,
                           const BD_TimeLine &line)
{
    if (!fp || *block < 0 || *packet < 0 || *packet >= M2TS_UNIT_SIZE)
        return -1;
    // Read backwards a run of units at a time.
    constexpr long RUN = 64;
    std::vector<unsigned char> run(size_t(RUN) * M2TS_UNIT_SIZE);
    const long lowest = std::max(0L, *block - BD_RAP_SCAN_UNITS);
    int last = *packet / M2TS_PACKET_SIZE;  // in the found unit, its packet and those before
    // The earliest random access point passed over: the place to start from
    // when none comes at or before the target (a target before the clip's
    // first picture), since decoding from it shows clean pictures.
    long later_block = -1;
    int later_packet = 0;
    for (long hi = *block; hi >= lowest;) {
        const long lo = std::max(lowest, hi - RUN + 1);
        const size_t want = size_t(hi - lo + 1) * M2TS_UNIT_SIZE;
        if (fseeko(fp, off_t(lo) * M2TS_UNIT_SIZE, SEEK_SET) != 0 || fread(run.data(), 1, want, fp) != want)
            return -1;
        for (long b = hi; b >= lo; b--) {
            const unsigned char *unit = run.data() + size_t(b - lo) * M2TS_UNIT_SIZE;
            for (int k = last; k >= 0; k--) {
                const unsigned char *sp = unit + k * M2TS_PACKET_SIZE;
                if (!random_access(sp, pid, codec))
                    continue;
                const int64_t pts = orva_lineTime(line, pes_pts33(sp));
                // A key picture shown after the target (the next group's,
                // sent ahead of the target's last pictures) cannot start it.
                if (target_pts >= 0 && (pts < 0 || orva_ptsDiff(pts, target_pts) > 0)) {
                    later_block = b;
                    later_packet = k * M2TS_PACKET_SIZE;
                    continue;
                }
                *block = b;
                *packet = k * M2TS_PACKET_SIZE;
                return 0;
            }
            last = M2TS_PACKETS_PER_UNIT - 1;
        }
        hi = lo - 1;
    }
    if (later_block < 0)
        return -1;
    *block = later_block;
    *packet = later_packet;
    return 0;
}

// Seeks inside play item i only; -1 when the time lies outside its range or
// its clip cannot be searched.
static int seek_item(BD_MovieData *mdata, size_t i, uint32_t pos)
{
    const BD_PlayList &pl = mdata->pl;
    // Inside the window on the circle of the clock, which a window may cross.
    if (pos - pl.intime[i] >= orva_itemWindow(pl, i))
        return -1;
    // The time is laid onto the clip from its first PTS (90 kHz, modulo
    // 2^32), or taken for what play item times are on discs, a time stamp
    // of the clip's own clock (see item_sequence.cpp), on the line the
    // stamps are compared on.
    BD_ItemPlace place;
    const int item = static_cast<int>(i);
    const bool on_clip_clock = orva_policy(mdata->opt).item_times_on_clip_clock;
    const int64_t target = on_clip_clock ? orva_lineTime(orva_timeLine(mdata, item), 2 * int64_t(pos))
                                         : int64_t(pos * 2u - pl.intime[i] * 2u);
    if (orva_findPlace(mdata, item, target, !on_clip_clock, &place, &orva_seek_units_read) != 0)
        return -1;
    publish(mdata, place);
    return 0;
}

static size_t seekable_items(const BD_PlayList &pl)
{
    return std::min({static_cast<size_t>(pl.playlength), pl.intime.size(), pl.outtime.size(), pl.clipname.size()});
}

// Play items are tried in playlist order; the first whose range holds the
// time (in time inside, out time outside) and whose clip can be searched
// wins. An item whose clip is missing, holds no PES header or has a unit the
// bisection cannot read is passed over for the next item that holds the
// time, which starts again from the requested time.
int orva_seek(BD_MovieData *mdata, uint32_t pos)
{
    orva_seek_units_read = 0;
    const size_t items = seekable_items(mdata->pl);
    for (size_t i = 0; i < items; i++)
        if (seek_item(mdata, i, pos) == 0)
            return 0;
    return -1;
}

int orva_seekItem(BD_MovieData *mdata, int item, uint32_t pos)
{
    orva_seek_units_read = 0;
    if (item < 0 || static_cast<size_t>(item) >= seekable_items(mdata->pl))
        return -1;
    return seek_item(mdata, static_cast<size_t>(item), pos);
}

int64_t orva_clipFirstPts(const BD_MovieData *mdata, int item)
{
    if (item < 0 || static_cast<size_t>(item) >= seekable_items(mdata->pl))
        return -1;
    // Then the seek takes the in time for a time stamp of the clip.
    if (orva_policy(mdata->opt).item_times_on_clip_clock)
        return mdata->pl.intime[size_t(item)] * 2u;
    FILE *fp = open_clip(mdata->disc_root, orva_itemClip(mdata, item));
    if (!fp)
        return -1;
    const int64_t units = stream_units(fp);
    unsigned char unit[M2TS_UNIT_SIZE];
    m2tsReadAhead ahead;
    // Not counted: the count describes the last seek, which this is not.
    const int64_t pts = units < 0 ? -1 : first_pts(&ahead, fp, static_cast<uint32_t>(units), unit, nullptr);
    fclose(fp);
    return pts < 0 ? -1 : pts & 0xffffffff;
}

// A playlist without marks has nowhere to stop at: stop then only pauses.
void orva_stop(BD_MovieData *mdata)
{
    orva_pause(mdata);
    // The default player plays on once it serves the seek; where seeks keep
    // the pause, stop plays from the first mark itself.
    if (mdata->pl.mark_length > 0 && !mdata->pl.mark_timestamp.empty() && orva_seekMark(mdata, 0) == 0 &&
        orva_policy(mdata->opt).answers_at_once)
        orva_playback(mdata);
}
