// The frame clock of control that answers at once, and its sound callback.
//
// Picture and sound are kept together by the sound device: a picture is shown
// when the device plays the sound of the same time stamp, so a device that
// runs a little fast or slow makes the clock drop or repeat a picture now and
// then, and the sound is never stretched or cut. Without sound the system
// clock sets the pace.
//
// The clock ticks several times a frame on its own thread and owns BD_Clock;
// the device callback owns BD_Feed. They share the gate (the clock writes it,
// the callback reads it), the sound clock (the other way round) and the
// sample queue (the callback is its one taker). Pictures and sound of a
// place left by a seek are dropped: ring slots and the sample queue carry the
// serial of their place, and only the latest place_serial is presented.
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine.h"

std::atomic<unsigned> frames_dropped{0};
std::atomic<unsigned> frames_repeated{0};
std::atomic<unsigned> shown_serial{0};

namespace {

// Ticks per frame period: a picture is shown within an eighth of a frame of
// its time.
constexpr int BD_TICKS_PER_FRAME = 4;
// The prefill after start-up, a seek or an empty ring: half a second of
// pictures at 24 Hz and a quarter of a second of sound.
constexpr int BD_PREFILL_PICTURES = 12;
constexpr int64_t BD_PREFILL_SOUND = 90000 / 4;
// Where the stream has no sound, this many pictures (a second at 24 Hz, well
// inside the short ring) end the prefill anyway.
constexpr int BD_PREFILL_SILENT_PICTURES = 24;
// A difference between the sound and the clock beyond this is a jump (a gap
// in the sound, a new play item's clock): the clock takes the sound's time at
// once. Below it the clock moves a quarter of the way at each report of the
// device, which follows its drift without the jitter of its block steps.
constexpr int64_t BD_SOUND_JUMP = 90000 / 5;
// A picture time this far from the clock starts a new time line (a play
// item's clock, a damaged time stamp): the picture is shown at once.
constexpr int64_t BD_TIME_JUMP = 2 * 90000;
// Lead-in silence, when the sound of a new place begins after its first
// picture, is kept below this; a longer gap is no lead-in but missing sound.
constexpr int64_t BD_LEAD_MAX = 90000;
constexpr int64_t NS = 1000000000;

// 0: the sound is held (silence, nothing taken). serial + 1: the sound of
// place serial plays, from start_pts on. The clock stores start_pts before it
// opens the gate with release; the callback loads the gate with acquire.
std::atomic<unsigned> gate{0};
std::atomic<int64_t> start_pts{-1};
// Time stamp of the first sample of the block the device took last, when it
// took it (monotonic ns) and the serial of its place: written by the callback
// (serial and moment, then the time stamp with release), read by the clock
// (acquire). A reading that meets a callback halfway pairs one block's time
// with the next one's moment; the clock's slow following evens that out.
std::atomic<int64_t> sound_clock{-1};
std::atomic<int64_t> sound_clock_ns{0};
std::atomic<unsigned> sound_clock_serial{0};
// The play item whose sound that block is (same writer and reader, relaxed
// with the serial): the clock follows only the sound of the picture shown.
std::atomic<int> sound_clock_epoch{0};

struct BD_Clock {
    BD_MovieData *mdata = nullptr;
    int64_t period_ns = 0;    // one frame
    int64_t period_pts = 0;   // one frame, 90 kHz
    int64_t tick_pts = 0;     // one tick, 90 kHz
    unsigned serial = 0;      // the place whose pictures are shown
    bool first_shown = false; // its first picture is on screen
    bool prefill = true;      // waiting for the prefill
    bool running = false;     // the time moves (neither paused nor filling)
    int64_t hold_pts = 0;     // the time while it stands
    int64_t base_pts = 0, base_ns = 0;  // while it runs: base_pts at base_ns
    int64_t heard = -1;       // the sound clock last followed
    int64_t shown = -1;       // time stamp of the picture on screen
    int shown_item = 0;       // its play item: its epoch
    int64_t shown_ns = 0;     // when it was shown; 0: not while running
};
BD_Clock clk;

struct BD_Feed {
    unsigned aligned = ~0u;  // serial of the place the sound was aligned for
    uint32_t lead = 0;       // bytes of lead-in silence still to play
};
BD_Feed feed;

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * NS + t.tv_nsec;
}

int64_t clock_time(int64_t now)
{
    return clk.running ? clk.base_pts + (now - clk.base_ns) * 90000 / NS : clk.hold_pts;
}

int ring_next(int slot)
{
    return (slot + 1) % BD_RING_SLOTS;
}

// A picture without a time stamp follows the one before by a frame.
int64_t slot_time(int slot, int64_t before)
{
    const int64_t pts = ring_info[slot].pts;
    return pts >= 0 ? pts : before >= 0 ? before + clk.period_pts : clk.hold_pts;
}

void stand(int64_t now)
{
    if (!clk.running)
        return;
    clk.hold_pts = clock_time(now);
    clk.running = false;
    gate.store(0, std::memory_order_release);
}

void run(int64_t now)
{
    clk.base_pts = clk.hold_pts;
    clk.base_ns = now;
    clk.running = true;
    clk.shown_ns = now;
    gate.store(clk.serial + 1, std::memory_order_release);
    // The gate holds the sound from here on; the device itself only has to
    // run (it may have been opened paused).
    if (sound_open.load(std::memory_order_acquire))
        orva_soundResume();
}

uint64_t sound_rate()
{
    return uint64_t(s_fmt.freq > 0 ? s_fmt.freq : 1) * s_fmt.channels * 2;
}

// The prefill is there once a fraction of a second of pictures and sound of
// the place waits, or once no more can come (full ring or sample buffer: the
// walker waits for room; the decoding has ended).
bool prefilled(int ready)
{
    if (ready >= ring_buffers - 1 || pipeline_ended.load(std::memory_order_acquire))
        return true;
    if (!sound_open.load(std::memory_order_acquire))
        return ready >= BD_PREFILL_PICTURES;
    const uint32_t queued = sound.dlen.load(std::memory_order_acquire);
    const bool ours = sound.serial.load(std::memory_order_relaxed) == clk.serial;
    if (ours && queued > orva_soundLimit())
        return true;
    if (ready < BD_PREFILL_PICTURES)
        return false;
    return ready >= BD_PREFILL_SILENT_PICTURES ||
           (ours && int64_t(uint64_t(queued) * 90000 / sound_rate()) >= BD_PREFILL_SOUND);
}

// Moves the clock toward the time the device plays.
void follow_sound(int64_t now)
{
    if (!sound_open.load(std::memory_order_acquire))
        return;
    const int64_t heard = sound_clock.load(std::memory_order_acquire);
    if (heard < 0 || heard == clk.heard || sound_clock_serial.load(std::memory_order_relaxed) != clk.serial ||
        sound_clock_epoch.load(std::memory_order_relaxed) != clk.shown_item)
        return;
    clk.heard = heard;
    // Where the device is now: the block's start plus the time since it was
    // taken, so the block steps do not show in the picture's timing.
    const int64_t since = std::clamp<int64_t>(now - sound_clock_ns.load(std::memory_order_relaxed), 0,
                                              int64_t(s_fmt.samples) * NS / std::max(1, s_fmt.freq));
    const int64_t d = heard + since * 90000 / NS - clock_time(now);
    // Sound on another time line than the pictures (the next play item's,
    // heard before its pictures come) is not followed: the pictures move the
    // clock there, and the sound is followed again from then on.
    if (std::abs(d) > BD_TIME_JUMP)
        return;
    clk.base_pts += std::abs(d) > BD_SOUND_JUMP ? d : d / 4;
}

void show(int slot, int64_t pts, int64_t now)
{
    if (clk.shown_ns > 0 && clk.shown >= 0) {
        // Frames the last picture stood beyond its own length.
        const int64_t stood = (now - clk.shown_ns + clk.period_ns / 2) / clk.period_ns;
        const int64_t own = std::max<int64_t>(1, (pts - clk.shown + clk.period_pts / 2) / clk.period_pts);
        if (stood > own && pts > clk.shown)
            frames_repeated.fetch_add(unsigned(stood - own), std::memory_order_relaxed);
    }
    orva_showSlot(slot);
    clk.shown = pts;
    clk.shown_item = ring_info[slot].item;
    clk.shown_ns = clk.running ? now : 0;
}

// Shows the picture that is due, dropping those the clock has passed.
void present(int64_t now, int view, int ready)
{
    int64_t t = clock_time(now);
    while (ready > 0) {
        const bool join = ring_info[view].item != clk.shown_item;
        const int64_t pts = join ? ring_info[view].pts : slot_time(view, clk.shown);
        if (join) {
            // A new epoch: its first picture is due once the last one of the
            // item before has stood its length; the clock takes its time.
            if (t < clk.shown + clk.period_pts - clk.tick_pts / 2)
                return;
            if (pts >= 0) {
                clk.base_pts += pts - t;
                t = pts;
            }
        } else if (std::abs(pts - t) > BD_TIME_JUMP) {
            clk.base_pts += pts - t;
            t = pts;
        }
        if (pts > t + clk.tick_pts / 2)
            return;  // not due yet: the picture on screen stays
        if (ready > 1) {
            const int next = ring_next(view);
            const int64_t later = slot_time(next, pts);
            if (ring_info[next].item == ring_info[view].item && later <= t && std::abs(later - t) <= BD_TIME_JUMP) {
                orva_logPicture(view, false);
                viewframe.store(next, std::memory_order_release);
                orva_wake(BD_WAKE_WALKER);
                frames_dropped.fetch_add(1, std::memory_order_relaxed);
                view = next;
                ready--;
                continue;
            }
        }
        show(view, pts, now);
        return;
    }
    // The ring ran dry before the decoding ended: stand until it is refilled.
    if (!pipeline_ended.load(std::memory_order_acquire) && t > clk.shown + clk.period_pts + clk.tick_pts) {
        stand(now);
        clk.prefill = true;
    }
}

void tick_at(int64_t now)
{
    orva_windowRefresh();
    const unsigned serial = place_serial.load(std::memory_order_acquire);
    int view = viewframe.load(std::memory_order_relaxed);
    const int set = setframe.load(std::memory_order_acquire);
    // Pictures of a place left by a seek go unseen.
    const int first = view;
    while (view != set && ring_info[view].serial != serial)
        view = ring_next(view);
    if (view != first) {
        viewframe.store(view, std::memory_order_release);
        orva_wake(BD_WAKE_WALKER);
    }
    if (serial != clk.serial) {
        stand(now);
        gate.store(0, std::memory_order_release);
        clk.serial = serial;
        clk.first_shown = false;
        clk.prefill = true;
        clk.heard = -1;
    }
    int ready = (set - view + BD_RING_SLOTS) % BD_RING_SLOTS;
    if (!clk.first_shown) {
        if (ready == 0)
            return;
        // The first picture of a place is shown as soon as it is there; the
        // time, and the sound, start from it.
        const int64_t pts = slot_time(view, -1);
        clk.hold_pts = pts;
        start_pts.store(pts, std::memory_order_relaxed);
        clk.shown_ns = 0;
        show(view, pts, now);
        clk.first_shown = true;
        view = ring_next(view);
        ready--;
    }
    if (clk.mdata->pb_status.load(std::memory_order_acquire) == BD_PAUSED) {
        stand(now);
        return;
    }
    if (clk.prefill) {
        if (!prefilled(ready))
            return;
        clk.prefill = false;
    }
    if (!clk.running)
        run(now);
    follow_sound(now);
    present(now, view, ready);
}

void tick()
{
    tick_at(now_ns());
}

// Nothing moves while paused or at the end, once the place's first picture
// is on screen: the clock sleeps until playback, a seek or a request wakes it.
bool idle()
{
    const bool drained = setframe.load(std::memory_order_acquire) == viewframe.load(std::memory_order_acquire);
    return clk.first_shown && (clk.mdata->pb_status.load(std::memory_order_acquire) == BD_PAUSED ||
                               (pipeline_ended.load(std::memory_order_acquire) && drained));
}

// Frames of the device's sample format in bytes, rounded down.
uint32_t whole_frames(uint64_t bytes)
{
    const uint32_t frame = uint32_t(s_fmt.channels) * 2;
    return uint32_t(bytes / frame * frame);
}

// Lines the queued sound of place serial up with its first picture (the
// callback's side of the queue): sound before it is dropped, a later start
// is preceded by silence. False while all queued sound lies before the
// picture.
bool align(unsigned serial, uint32_t *queued)
{
    const uint64_t rate = sound_rate();
    const int64_t start = start_pts.load(std::memory_order_relaxed);
    int64_t head = -1;
    int epoch = 0;
    orva_soundHead(&head, &epoch);
    feed.lead = 0;
    if (start >= 0 && head >= 0 && head < start) {
        const uint32_t drop = std::min(*queued, whole_frames(uint64_t(start - head) * rate / 90000));
        orva_soundTaken(drop);
        *queued = orva_soundQueued();
        if (*queued == 0)
            return false;
    } else if (start >= 0 && head > start && head - start < BD_LEAD_MAX) {
        feed.lead = whole_frames(uint64_t(head - start) * rate / 90000);
    }
    feed.aligned = serial;
    return true;
}

}  // namespace

void orva_syncClockReset(BD_MovieData *mdata, int frame_period_us)
{
    clk = BD_Clock{};
    clk.mdata = mdata;
    clk.period_ns = int64_t(frame_period_us) * 1000;
    clk.period_pts = int64_t(frame_period_us) * 9 / 100;
    clk.tick_pts = clk.period_pts / BD_TICKS_PER_FRAME;
    // The start-up seek was posted before the clock starts: its place is the first.
    clk.serial = place_serial.load(std::memory_order_acquire);
    feed = BD_Feed{};
    gate.store(0, std::memory_order_relaxed);
    start_pts.store(-1, std::memory_order_relaxed);
    sound_clock.store(-1, std::memory_order_relaxed);
}

void orva_syncClockTick(int64_t now)
{
    tick_at(now);
}

int orva_syncClockStart(BD_MovieData *mdata, int frame_period_us)
{
    orva_syncClockReset(mdata, frame_period_us);
    return orva_clockStart(frame_period_us / BD_TICKS_PER_FRAME, tick, idle);
}

void orva_syncSoundHeard(int64_t block_pts, int64_t at_ns, unsigned serial, int epoch)
{
    sound_clock_serial.store(serial, std::memory_order_relaxed);
    sound_clock_epoch.store(epoch, std::memory_order_relaxed);
    sound_clock_ns.store(at_ns, std::memory_order_relaxed);
    sound_clock.store(block_pts, std::memory_order_release);
}

void orva_syncMixaudio(void *userdata, Uint8 *stream, int len)
{
    (void)userdata;
    const uint32_t n = uint32_t(len);
    if (len <= 0 || n > s_fmt.size)
        return;
    memset(stream, s_fmt.silence, n);
    const unsigned open = gate.load(std::memory_order_acquire);
    if (open == 0)
        return;  // held: nothing is taken, so the sound goes on where it stood
    const unsigned serial = open - 1;
    // The serial before the count: a place's clear of the one before it is
    // seen with its serial.
    const unsigned have = sound.serial.load(std::memory_order_acquire);
    uint32_t queued = orva_soundQueued();
    if (have != serial) {
        // Sound of a place left behind is dropped; the new place's comes later.
        if (have != place_serial.load(std::memory_order_acquire))
            orva_soundDrop();
        return;
    }
    if (feed.aligned != serial && !align(serial, &queued))
        return;
    const uint32_t lead = std::min(feed.lead, n);
    const uint32_t want = n - lead;
    if (queued < want && feed.lead == 0)
        return;  // too little: a silent block, and the time stands
    const uint32_t take = std::min(queued, want);
    int64_t head = -1;
    int epoch = 0;
    orva_soundHead(&head, &epoch);
    // The block begins before the queued sound by all the lead-in still due.
    const int64_t block_pts = head >= 0 ? head - int64_t(uint64_t(feed.lead) * 90000 / sound_rate()) : -1;
    // A clear between the count and the copy leaves the block silent.
    if (!orva_soundTake(stream + lead, take)) {
        memset(stream + lead, s_fmt.silence, take);
        return;
    }
    orva_applyVolume(reinterpret_cast<int16_t *>(stream + lead), take / 2);
    feed.lead -= lead;
    if (block_pts >= 0)
        orva_syncSoundHeard(block_pts, now_ns(), serial, epoch);
}
