// Sound output: one linear sample buffer between the walker, which appends
// decoded samples at its end, and the device callback, which takes one device
// block from its start and moves the rest down.
//
// Ownership of the buffer: a take (callback thread), an append (walker) and
// the halt's clear (frame clock) each run only while holding sound.datalock,
// which they acquire by compare-and-swap 0 -> 1. So while one of them holds
// it, sound.dlen is changed by no one else. Whoever must have the buffer
// soon (the callback, the halt) sleeps on own_freed meanwhile, never spins.
#include "engine.h"
#include "menu_sound.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

sample sound;
SDL_AudioSpec s_fmt;
std::atomic<bool> sound_open{false};

// Whether an append waits for room or for the buffer (written by the walker,
// read by whoever releases the buffer; both sides store and then load in
// sequentially consistent order, so either the append sees the room or the
// release sees the wait and wakes it).
static std::atomic<bool> append_waits{false};
// Sample frames per device block.
constexpr Uint16 BD_DEVICE_SAMPLES = 512;
// Seconds of sound the buffer may hold before the walker waits: more than a
// full picture ring lasts at the slowest frame rate (255 / 23.976 = 10.6 s),
// so the ring can fill while the device is paused.
constexpr uint64_t BD_SOUND_SECONDS = 12;
// How long the callback waits for an append to finish its copy (at most
// BD_PCM_BYTES, well under a millisecond) before it plays the block as
// silence: a fifth of the shortest block time, 10.7 ms at 48 kHz.
constexpr auto BD_TAKE_WAIT = std::chrono::milliseconds(2);
// The halt must clear the buffer, so it waits as long as the copy takes; it
// tests the flag again at least this often.
constexpr auto BD_HALT_STEP = std::chrono::milliseconds(1);

// Wakes the callback or the halt when the flag is released.
static std::mutex own_lock;
static std::condition_variable own_freed;

static bool try_own()
{
    char expected = 0;
    return sound.datalock.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed);
}

static void release_own()
{
    // Sequentially consistent, as is the append's store of append_waits and
    // its load of the flag after it: of the two, either the append sees the
    // flag free (and what was done under it), or this sees the append waiting.
    sound.datalock.store(0, std::memory_order_seq_cst);
    // A waiter tests the flag with own_lock held: once we have held it too,
    // it either saw the release or sleeps where the notification reaches it.
    { std::lock_guard<std::mutex> held(own_lock); }
    own_freed.notify_all();
    if (append_waits.load(std::memory_order_seq_cst))
        orva_wake();
}

// Takes the flag, sleeping while another holds it, for at most wait.
static bool own_within(std::chrono::steady_clock::duration wait)
{
    if (try_own())
        return true;
    std::unique_lock<std::mutex> held(own_lock);
    return own_freed.wait_for(held, wait, try_own);
}

bool orva_soundOwnBriefly()
{
    return own_within(BD_TAKE_WAIT);
}

void orva_soundRelease()
{
    release_own();
}

uint32_t orva_soundLimit()
{
    const uint64_t block = s_fmt.size;
    const uint64_t frame_bytes = uint64_t(s_fmt.channels) * 2;
    const uint64_t wanted = std::max(block * 1024, uint64_t(s_fmt.freq > 0 ? s_fmt.freq : 0) *
                                                       frame_bytes * BD_SOUND_SECONDS);
    // The buffer holds at most limit + one append; a take's move reads up to
    // 2 * block - 1 bytes past the queued count. Both must stay inside it.
    const uint64_t room = BD_SOUND_BUFFER - uint64_t(BD_PCM_BYTES);
    const uint64_t cap = room > 2 * block ? room - 2 * block : 0;
    return uint32_t(std::min(wanted, cap));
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

    sound.dlen.store(0, std::memory_order_relaxed);
    orva_soundCleared();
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
    sound.datalock.store(0, std::memory_order_release);
    // The device stays paused: the frame clock starts it with the first
    // picture it shows, so that no sound runs ahead of the pictures.
    sound_open.store(true, std::memory_order_release);
    return 0;
}

void mixaudio(void *userdata, Uint8 *stream, int len)
{
    (void)userdata;
    const uint32_t n = uint32_t(len);
    // The move's bound (orva_soundLimit) holds for blocks of s_fmt.size bytes,
    // which is what the library hands in.
    if (len <= 0 || n > s_fmt.size)
        return;

    // An append holds the buffer only for its copy: wait for that, briefly,
    // and never longer; the queue then waits for the next block.
    if (!own_within(BD_TAKE_WAIT)) {
        memset(stream, s_fmt.silence, n);
        return;
    }
    // The count is read under the buffer's flag: no append or clear can change
    // it until the flag is released below.
    const uint32_t queued = sound.dlen.load(std::memory_order_acquire);
    if (queued < n) {
        release_own();
        memset(stream, s_fmt.silence, n);
        return;
    }
    memcpy(stream, sound.data, n);
    // Block by block, so no copy overlaps; the last copies read up to 2n - 1
    // bytes past the count, inside the buffer by the limit's bound.
    for (uint32_t off = 0; off < queued; off += n)
        memcpy(sound.data + off, sound.data + off + n, n);
    sound.dlen.store(queued - n, std::memory_order_release);
    release_own();
}

// A new segment where the epoch changes or the stamps leave the line of the
// last one by more than this (90 kHz; frame and rounding steps stay inside).
constexpr int64_t BD_SEGMENT_JUMP = 90000 / 100;

// Owning the buffer: bytes from `at` on carry pts (-1: follow on) of epoch.
static void mark_segment(uint64_t at, int64_t pts, int epoch, uint64_t rate)
{
    if (sound.segs > 0) {
        const sample::Segment &last = sound.seg[sound.segs - 1];
        const int64_t expected = last.pts >= 0 ? last.pts + int64_t((at - last.at) * 90000 / rate) : -1;
        if (last.epoch == epoch && (pts < 0 || (expected >= 0 && std::abs(pts - expected) <= BD_SEGMENT_JUMP)))
            return;
        if (last.at == at || sound.segs == sample::SEGMENTS)
            sound.segs--;  // replaced: nothing of it queued, or no room left
    }
    sound.seg[sound.segs++] = {at, pts, epoch};
}

void orva_soundHead(int64_t *pts, int *epoch)
{
    int first = 0;
    while (first + 1 < sound.segs && sound.seg[first + 1].at <= sound.taken)
        first++;
    if (first > 0) {
        std::copy(sound.seg + first, sound.seg + sound.segs, sound.seg);
        sound.segs -= first;
    }
    if (sound.segs == 0 || sound.seg[0].at > sound.taken) {
        *pts = -1;
        *epoch = sound.segs > 0 ? sound.seg[0].epoch : 0;
        return;
    }
    const uint64_t rate = uint64_t(s_fmt.freq > 0 ? s_fmt.freq : 1) * s_fmt.channels * 2;
    const sample::Segment &s = sound.seg[0];
    *pts = s.pts >= 0 ? s.pts + int64_t((sound.taken - s.at) * 90000 / rate) : -1;
    *epoch = s.epoch;
}

void orva_soundTaken(uint32_t n)
{
    sound.taken += n;
}

void orva_soundCleared()
{
    sound.taken = sound.appended;
    sound.segs = 0;
    sound.end_pts = -1;
}

void orva_soundAppend(const unsigned char *pcm, uint32_t n, int64_t pts, int epoch)
{
    if (!sound_open.load(std::memory_order_acquire) || orva_decodeStale())
        return;
    const uint32_t limit = orva_soundLimit();
    const uint64_t rate = uint64_t(s_fmt.freq > 0 ? s_fmt.freq : 1) * s_fmt.channels * 2;
    while (n > 0) {
        // The buffer's bound allows one decoder block per append.
        const uint32_t piece = std::min(n, uint32_t(BD_PCM_BYTES));
        const int64_t step = int64_t(uint64_t(piece) * 90000 / rate);
        for (;;) {
            const unsigned seen = orva_wakeCount();
            if (try_own()) {
                uint32_t queued = sound.dlen.load(std::memory_order_acquire);
                // What is queued for a place left behind is replaced.
                if (sound.serial.load(std::memory_order_relaxed) != decode_serial) {
                    queued = 0;
                    orva_soundCleared();
                    sound.serial.store(decode_serial, std::memory_order_relaxed);
                }
                if (queued <= limit) {
                    memcpy(sound.data + queued, pcm, piece);
                    mark_segment(sound.appended, pts, epoch, rate);
                    sound.appended += piece;
                    sound.end_pts = pts >= 0 ? pts + step : sound.end_pts >= 0 ? sound.end_pts + step : -1;
                    sound.dlen.store(queued + piece, std::memory_order_release);
                    release_own();
                    break;
                }
                release_own();
            }
            if (orva_decodeStale())
                return;
            // Until the callback takes a block, the halt clears, or a seek or
            // a stop leaves the place (they wake too).
            append_waits.store(true, std::memory_order_seq_cst);
            if (sound.datalock.load(std::memory_order_seq_cst) != 0 ||
                (sound.dlen.load(std::memory_order_relaxed) > limit &&
                 sound.serial.load(std::memory_order_relaxed) == decode_serial))
                orva_waitWake(seen);
            append_waits.store(false, std::memory_order_relaxed);
        }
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
    // An append may hold the buffer for its copy; clear only when it is done,
    // so that neither meets the clear halfway.
    while (!own_within(BD_HALT_STEP)) {
    }
    sound.dlen.store(0, std::memory_order_release);
    orva_soundCleared();
    release_own();
}

void orva_soundResume()
{
    SDL_PauseAudio(0);
}
