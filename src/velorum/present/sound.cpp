// Sound output: a ring of bytes between the walker, which appends decoded
// samples, and the device callback, which takes one device block at a time.
//
// One appender and one taker, and no lock: the walker publishes a piece by
// storing `appended` after its bytes are in place, the taker lets a block go
// by moving `head` on after its copy. A clear (the walker leaving a place,
// the halt, the taker dropping a place left) moves head on to a mark instead
// of emptying anything, so it never waits for a take or an append that is
// under way; the ring's bytes before a mark are overwritten only once no take
// can be reading them (sample::freed). The walker alone ever waits: for room,
// on the wake count, and whoever makes room wakes it.
#include "engine.h"
#include "menu_sound.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

sample sound;
SDL_AudioSpec s_fmt;
std::atomic<bool> sound_open{false};

// Whether an append waits for room (written by the walker, read by whoever
// makes room; both sides store and then load in sequentially consistent
// order, so either the append sees the room or the other sees the wait and
// wakes it).
static std::atomic<bool> append_waits{false};
// Sample frames per device block.
constexpr Uint16 BD_DEVICE_SAMPLES = 512;
// Seconds of sound the buffer may hold before the walker waits: more than a
// full picture ring lasts at the slowest frame rate (255 / 23.976 = 10.6 s),
// so the ring can fill while the device is paused.
constexpr uint64_t BD_SOUND_SECONDS = 12;

// The walker's own record of the time line it appends on (walker only): the
// last segment it published, if its line has not been cut since.
static sample::Segment line;
static bool on_line = false;

uint32_t orva_soundLimit()
{
    const uint64_t block = s_fmt.size;
    const uint64_t frame_bytes = uint64_t(s_fmt.channels) * 2;
    const uint64_t wanted = std::max(block * 1024, uint64_t(s_fmt.freq > 0 ? s_fmt.freq : 0) *
                                                       frame_bytes * BD_SOUND_SECONDS);
    // The ring holds at most limit + one append, and the block a take is
    // copying when a clear passes it; two blocks of margin keep both inside.
    const uint64_t room = BD_SOUND_BUFFER - uint64_t(BD_PCM_BYTES);
    const uint64_t cap = room > 2 * block ? room - 2 * block : 0;
    return uint32_t(std::min(wanted, cap));
}

// Raises a position that only moves on (any thread).
static void raise_to(std::atomic<uint64_t> &at, uint64_t to)
{
    uint64_t was = at.load(std::memory_order_relaxed);
    while (was < to && !at.compare_exchange_weak(was, to, std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
}

// After head moved on: the bytes passed are free unless a take is copying
// (it frees them itself when it ends), and a waiting append is woken.
static void room_made()
{
    if (!sound.taking.load(std::memory_order_seq_cst))
        raise_to(sound.freed, sound.head.load(std::memory_order_seq_cst));
    if (append_waits.load(std::memory_order_seq_cst))
        orva_wake(BD_WAKE_WALKER);
}

// Moves head on from `from` to `to`, unless another moved it first. The
// count drops by what this move let go.
static bool let_go(uint64_t from, uint64_t to)
{
    if (!sound.head.compare_exchange_strong(from, to, std::memory_order_seq_cst, std::memory_order_relaxed))
        return false;
    sound.dlen.fetch_sub(uint32_t(to - from), std::memory_order_release);
    return true;
}

// Drops everything before mark (at most what was appended) and ends the
// time lines there; any thread.
static void drop_to(uint64_t mark)
{
    raise_to(sound.cut, mark);
    uint64_t h = sound.head.load(std::memory_order_seq_cst);
    while (h < mark && !let_go(h, mark))
        h = sound.head.load(std::memory_order_seq_cst);
    room_made();
}

void orva_soundDrop()
{
    drop_to(sound.appended.load(std::memory_order_acquire));
}

// Copies n bytes of the ring from position at (the caller is a take).
static void copy_out(uint64_t at, unsigned char *out, uint32_t n)
{
    const uint32_t off = uint32_t(at % BD_SOUND_BUFFER);
    const uint32_t first = std::min(n, BD_SOUND_BUFFER - off);
    memcpy(out, sound.data + off, first);
    memcpy(out + first, sound.data, n - first);
}

// A take's reading of the ring begins: from here on no clear frees what it
// may read. Returns the head it reads from.
static uint64_t reading_begins()
{
    sound.taking.store(true, std::memory_order_seq_cst);
    return sound.head.load(std::memory_order_seq_cst);
}

// And ends: all before head, as it now stands, is free.
static void reading_ends()
{
    sound.taking.store(false, std::memory_order_seq_cst);
    raise_to(sound.freed, sound.head.load(std::memory_order_seq_cst));
    if (append_waits.load(std::memory_order_seq_cst))
        orva_wake(BD_WAKE_WALKER);
}

uint32_t orva_soundQueued()
{
    const uint64_t h = sound.head.load(std::memory_order_acquire);
    return uint32_t(sound.appended.load(std::memory_order_acquire) - h);
}

bool orva_soundTake(unsigned char *out, uint32_t n)
{
    const uint64_t h = reading_begins();
    bool taken = false;
    if (sound.appended.load(std::memory_order_acquire) - h >= n) {
        copy_out(h, out, n);
        // A clear that came during the copy dropped these bytes: not played.
        taken = let_go(h, h + n);
    }
    reading_ends();
    return taken;
}

void orva_soundTaken(uint32_t n)
{
    const uint64_t h = sound.head.load(std::memory_order_seq_cst);
    const uint64_t end = sound.appended.load(std::memory_order_acquire);
    if (let_go(h, std::min(end, h + n)))
        room_made();
}

uint32_t orva_soundPeek(uint32_t from, unsigned char *out, uint32_t n)
{
    const uint64_t h = reading_begins();
    const uint64_t queued = sound.appended.load(std::memory_order_acquire) - h;
    const uint32_t count = from < queued ? uint32_t(std::min<uint64_t>(n, queued - from)) : 0;
    copy_out(h + from, out, count);
    reading_ends();
    return count;
}

// The chosen way of taking a block: stored by the walker before it opens the
// device (release), read by the device callback (acquire).
static std::atomic<void (*)(void *, Uint8 *, int)> take_block{mixaudio};

// A block as the chosen way takes it, with the menu's button sound over it.
static void take_with_button_sound(void *userdata, Uint8 *stream, int len)
{
    take_block.load(std::memory_order_acquire)(userdata, stream, len);
    if (len > 0 && uint32_t(len) <= s_fmt.size)
        orva_menuSoundMix(reinterpret_cast<int16_t *>(stream), size_t(len) / (2u * s_fmt.channels), s_fmt.freq,
                          s_fmt.channels);
}

int orva_soundOpen(BD_MovieData *mdata)
{
    const int pid = mdata->pids[1];
    if (pid < 0 || pid >= BD_PID_COUNT || !mdata->pCodecCtx || !mdata->pPCM)
        return -1;
    const AVCodecContext *ctx = mdata->pCodecCtx[pid];
    if (!ctx || ctx->sample_rate <= 0 || ctx->ch_layout.nb_channels <= 0 ||
        ctx->ch_layout.nb_channels > 255)
        return -1;

    // Sound of the device before is not played by this one.
    orva_soundDrop();
    on_line = false;
    s_fmt = SDL_AudioSpec{};
    s_fmt.freq = ctx->sample_rate;
    s_fmt.format = AUDIO_S16LSB;
    // Extended mode plays any layout from mono to 7.1, and tracks of
    // different layouts one after the other, on a stereo device: the
    // converter mixes each to stereo, which every device takes (a device
    // opened for mono is made stereo by the library anyway), and 12 s of it
    // at 192 kHz fit the sample buffer.
    s_fmt.channels = Uint8(orva_policy(mdata->opt).stereo_device ? 2 : ctx->ch_layout.nb_channels);
    s_fmt.samples = BD_DEVICE_SAMPLES;
    // Control that answers at once plays the sound by the frame clock's gate.
    take_block.store(orva_policy(mdata->opt).clock_follows_sound ? orva_syncMixaudio : mixaudio,
                     std::memory_order_release);
    s_fmt.callback = take_with_button_sound;
    s_fmt.userdata = nullptr;
    // Without an obtained spec the library converts to the hardware format and
    // completes silence and size in s_fmt.
    if (SDL_OpenAudio(&s_fmt, nullptr) < 0)
        return -1;

    // Kept for the life of the process; a second opening reuses it.
    if (!sound.data)
        sound.data = static_cast<unsigned char *>(malloc(BD_SOUND_BUFFER));
    // Released by an audio track change with free().
    if (!mdata->pPCM[pid])
        mdata->pPCM[pid] = static_cast<short *>(calloc(BD_PCM_BYTES / sizeof(short), sizeof(short)));
    else
        memset(mdata->pPCM[pid], 0, BD_PCM_BYTES);
    if (!sound.data || !mdata->pPCM[pid]) {
        SDL_CloseAudio();
        return -1;
    }
    // The device stays paused: the frame clock starts it with the first
    // picture it shows, so that no sound runs ahead of the pictures.
    sound_open.store(true, std::memory_order_release);
    return 0;
}

void mixaudio(void *userdata, Uint8 *stream, int len)
{
    (void)userdata;
    const uint32_t n = uint32_t(len);
    // The library hands in blocks of s_fmt.size bytes.
    if (len <= 0 || n > s_fmt.size)
        return;
    // A whole block or none: too little plays as silence, and the queue
    // waits for the next block.
    if (!orva_soundTake(stream, n))
        memset(stream, s_fmt.silence, n);
}

// A new segment where the epoch changes or the stamps leave the line of the
// last one by more than this (90 kHz; frame and rounding steps stay inside).
constexpr int64_t BD_SEGMENT_JUMP = 90000 / 100;

// The walker: bytes from `at` on carry pts (-1: follow on) of epoch.
static void mark_segment(uint64_t at, int64_t pts, int epoch, uint64_t rate)
{
    if (on_line && line.at < sound.cut.load(std::memory_order_acquire))
        on_line = false;  // a clear ended it
    if (on_line) {
        const int64_t expected = line.pts >= 0 ? line.pts + int64_t((at - line.at) * 90000 / rate) : -1;
        if (line.epoch == epoch && (pts < 0 || (expected >= 0 && std::abs(pts - expected) <= BD_SEGMENT_JUMP)))
            return;
    }
    const unsigned in = sound.seg_in.load(std::memory_order_relaxed);
    // Full (hundreds of joins or jumps queued): the stretch follows the last
    // line until the taker lets one go; the next append marks it then.
    if (in - sound.seg_out.load(std::memory_order_acquire) >= sample::SEGMENTS)
        return;
    line = {at, pts, epoch};
    on_line = true;
    sound.seg[in % sample::SEGMENTS] = line;
    sound.seg_in.store(in + 1, std::memory_order_release);
}

void orva_soundHead(int64_t *pts, int *epoch)
{
    const uint64_t h = sound.head.load(std::memory_order_acquire);
    const uint64_t cut = sound.cut.load(std::memory_order_acquire);
    const unsigned in = sound.seg_in.load(std::memory_order_acquire);
    unsigned out = sound.seg_out.load(std::memory_order_relaxed);
    while (in - out > 1 && sound.seg[(out + 1) % sample::SEGMENTS].at <= h)
        out++;
    sound.seg_out.store(out, std::memory_order_release);
    const sample::Segment *s = in != out ? &sound.seg[out % sample::SEGMENTS] : nullptr;
    // No line reaches the head: none yet, or the last was cut by a clear.
    if (!s || s->at > h || (s->at < cut && cut <= h)) {
        *pts = -1;
        *epoch = s && s->at >= cut ? s->epoch : 0;
        return;
    }
    const uint64_t rate = uint64_t(s_fmt.freq > 0 ? s_fmt.freq : 1) * s_fmt.channels * 2;
    *pts = s->pts >= 0 ? s->pts + int64_t((h - s->at) * 90000 / rate) : -1;
    *epoch = s->epoch;
}

void orva_soundAppend(const unsigned char *pcm, uint32_t n, int64_t pts, int epoch)
{
    if (!sound_open.load(std::memory_order_acquire) || orva_decodeStale())
        return;
    const uint32_t limit = orva_soundLimit();
    const uint64_t rate = uint64_t(s_fmt.freq > 0 ? s_fmt.freq : 1) * s_fmt.channels * 2;
    while (n > 0) {
        // The ring's bound allows one decoder block per append.
        const uint32_t piece = std::min(n, uint32_t(BD_PCM_BYTES));
        const int64_t step = int64_t(uint64_t(piece) * 90000 / rate);
        // Only this thread stores it.
        const uint64_t end = sound.appended.load(std::memory_order_relaxed);
        for (;;) {
            const unsigned seen = orva_wakeCount(BD_WAKE_WALKER);
            // What is queued for a place left behind is replaced.
            if (sound.serial.load(std::memory_order_relaxed) != decode_serial) {
                drop_to(end);
                on_line = false;
                sound.serial.store(decode_serial, std::memory_order_release);
            }
            const bool under = end - sound.head.load(std::memory_order_seq_cst) <= limit;
            const bool fits = end + piece - sound.freed.load(std::memory_order_seq_cst) <= BD_SOUND_BUFFER;
            if (under && fits)
                break;
            if (orva_decodeStale())
                return;
            // Until the callback takes a block, the halt clears, or a seek or
            // a stop leaves the place (they wake too).
            append_waits.store(true, std::memory_order_seq_cst);
            if ((end - sound.head.load(std::memory_order_seq_cst) > limit &&
                 sound.serial.load(std::memory_order_relaxed) == decode_serial) ||
                end + piece - sound.freed.load(std::memory_order_seq_cst) > BD_SOUND_BUFFER)
                orva_waitWake(BD_WAKE_WALKER, seen);
            append_waits.store(false, std::memory_order_relaxed);
        }
        // The bytes from end on are free: the taker read them last a whole
        // ring ago, and reads them again only once they are published.
        const uint32_t off = uint32_t(end % BD_SOUND_BUFFER);
        const uint32_t first = std::min(piece, BD_SOUND_BUFFER - off);
        memcpy(sound.data + off, pcm, first);
        memcpy(sound.data, pcm + first, piece - first);
        mark_segment(end, pts, epoch, rate);
        // Counted before they are published, so that a clear's subtraction
        // never comes first.
        sound.dlen.fetch_add(piece, std::memory_order_relaxed);
        sound.appended.store(end + piece, std::memory_order_release);
        if (pts >= 0)
            pts += step;
        pcm += piece;
        n -= piece;
    }
}

void orva_soundHalt()
{
    // Returns only once no callback runs, and none is called until the resume.
    SDL_PauseAudio(1);
    // An append under way may publish its piece after this: it is then the
    // first sound after the halt, as if it had come a moment later.
    orva_soundDrop();
}

void orva_soundResume()
{
    SDL_PauseAudio(0);
}
