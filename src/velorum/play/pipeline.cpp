// The decode pipeline: two sections that run at once on two threads.
//
// Section 1, the unit reader, reads the clip one slot of aligned units ahead
// into the slot that section 2 is not walking. Section 2, the walker, feeds
// the source packets of its slot's units (32 a unit) to the demultiplexer,
// serves the playback status before every packet and hands every completed
// payload to the video path, the audio path or the subtitle decoder. A slot
// holds the policy's units_per_hand_over units: the default player hands over
// every unit; more units a hand-over spare the two threads a wake-up each.
//
// Hand-over invariant: one slot belongs to the walker (decodedData), the other
// to the reader (slot ddn). The reader changes ddn, block, l and its slot only
// while syncflag1 is 0; the walker takes l, read_units and the other slot only
// while it is 1, then drops it. A seek is the exception: the walker does it while the
// reader waits with the flag at 1. syncflag1 stores release, loads acquire.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine.h"
#include "m2ts.h"
#include "menu_live.h"

// Units a slot holds at most.
constexpr int BD_MAX_HAND_OVER_UNITS = 32;

struct BD_Pipeline {
    BD_MovieData *mdata = nullptr;
    FILE *fp = nullptr;  // the stream being played; the walker alone replaces it
    int slot_units = 1;                    // units a slot is filled with; set before the reader starts
    std::vector<unsigned char> slots;      // the two slots of slot_units units, one after the other
    unsigned char *decodedData = nullptr;  // the walker's slot
    long block = 0;                        // the first unit of the reader's slot
    long walk_block = 0;                   // the first unit in the walker's slot
    int walk_units = 0;                    // whole units in the walker's slot
    int ddn = 1;                           // the reader's slot
    int l = 0;                             // result of the reader's latest read (its slot)
    int read_units = 0;                    // whole units that read gave
    // Units read ahead of the reader's slot; used by whoever may read through
    // fp at the time (the reader, or the walker while it serves a seek).
    m2tsReadAhead ahead;
    std::atomic<char> syncflag1{0};
    std::atomic<int> error_flag{0};
    // How requests are served before each packet: the one box of the
    // default player, or a slot per kind (walker only).
    int (*serve)(int i) = nullptr;
    unsigned requests_seen = 0;  // requests.pending when last served
    unsigned seeks_served = 0;   // places taken up by serve_seek
};
static BD_Pipeline pipeline;

std::atomic<bool> pipeline_stopped{false};

// The navigation of a title's playlists; set once before the playback thread
// starts (the thread's start orders the stores before the loads).
static std::atomic<const BD_NavigationHooks *> navigation{nullptr};

static bool ending()
{
    return pipeline.error_flag.load(std::memory_order_acquire) != 0 ||
           pipeline_stopped.load(std::memory_order_acquire) || orva_quitAsked();
}

static void end_playback()
{
    puts("move to next stream");
    pipeline.error_flag.store(1, std::memory_order_release);
    orva_wake();
}

// Hands the slots over: the other section's wait ends. The reader raises
// the flag (for the walker), the walker lowers it (for the reader).
static void set_flag(char value)
{
    pipeline.syncflag1.store(value, std::memory_order_release);
    orva_wake(value == 1 ? BD_WAKE_WALKER : BD_WAKE_READER);
}

// Waits while syncflag1 holds value (1: the reader, 0: the walker waits);
// false when playback ends meanwhile.
static bool wait_flag_leaves(char value)
{
    const BD_WakeChannel channel = value == 1 ? BD_WAKE_READER : BD_WAKE_WALKER;
    for (;;) {
        const unsigned seen = orva_wakeCount(channel);
        if (ending())
            return false;
        if (pipeline.syncflag1.load(std::memory_order_acquire) != value)
            return true;
        orva_waitWake(channel, seen);
    }
}

static unsigned char *slot(int k)
{
    return pipeline.slots.data() + ptrdiff_t(k) * pipeline.slot_units * M2TS_UNIT_SIZE;
}

// Fills slot with the units of the stream in hand from unit first on, up to
// slot_units of them; the number of whole units read (0: not even the first).
static int read_slot(long first, unsigned char *slot)
{
    int units = 0;
    while (units < pipeline.slot_units &&
           m2tsReadUnitAhead(&pipeline.ahead, pipeline.fp, static_cast<int32_t>(first + units),
                             slot + ptrdiff_t(units) * M2TS_UNIT_SIZE) == 0)
        units++;
    return units;
}

// The reader's slot, from unit block on.
static void read_reader_slot()
{
    pipeline.read_units = read_slot(pipeline.block, slot(pipeline.ddn));
    pipeline.l = pipeline.read_units > 0 ? 0 : -1;
}

// The unit after a slot of units: a slot that could not be read counts as one.
static long after_slot(long first, int units)
{
    return first + std::max(units, 1);
}

static void unit_reader()
{
    while (!ending()) {
        read_reader_slot();
        set_flag(1);
        if (!wait_flag_leaves(1))
            return;
        pipeline.ddn = pipeline.ddn ^ 1;
        pipeline.block = after_slot(pipeline.block, pipeline.read_units);
    }
}

// Marks a request as served unless the console has posted another meanwhile.
static void served(char request)
{
    char expected = request;
    pipeline.mdata->pb_status.compare_exchange_strong(expected, BD_PLAYING, std::memory_order_acq_rel);
}

static int after_item();

// Whether the play item's stream table lists the subtitle PID and, for the
// clip the title was probed on, its program map carries it too (the probe
// made a context for every stream of the map; subtitle contexts are never
// replaced): only then may the clip hold display sets to read back to (else
// a read back would scan tens of megabytes for nothing at every seek).
static bool item_lists_subtitle(const BD_MovieData *mdata, int item, int pid)
{
    const BD_PlayList &pl = mdata->pl;
    if (item < 0 || size_t(item) >= pl.pgtxs_pid.size() || pid < 0 || pid >= BD_PID_COUNT)
        return false;
    // The probe read the first playlist's clip: a playlist opened in its
    // place (orva_playlistOpen) was not probed, and its table alone counts.
    const size_t probed = size_t(mdata->first_item);
    if (!mdata->playlist_opened && probed < pl.clipname.size() && size_t(item) < pl.clipname.size() && !pl.clipname[probed].empty() &&
        !pl.clipname[size_t(item)].empty() && pl.clipname[size_t(item)][0] == pl.clipname[probed][0] &&
        mdata->pCodecCtx && !mdata->pCodecCtx[pid])
        return false;
    const std::vector<uint32_t> &pids = pl.pgtxs_pid[size_t(item)];
    return std::find(pids.begin(), pids.end(), uint32_t(pid)) != pids.end();
}

// move_to's key_start when the walk begins at the place itself (a join).
constexpr int64_t BD_NO_KEY_START = -2;

// Moves the walk to unit target of fresh (null: of the stream in hand) and
// refills the reader's slot with the unit after it. With key_start (the
// seek's target time, -1 any; BD_NO_KEY_START none) the walk begins instead
// at the key picture the target's pictures are built on
// (what lies between is decoded but not shown: orva_decodeFrom). Returns packet, the
// offset to feed next, or -1 when playback ends meanwhile or the target unit
// cannot be read (its slot then holds an older unit: never feed it again).
static int move_to(FILE *fresh, long target, int packet, int64_t key_start)
{
    // The reader finishes the read it is doing and waits; only then may its
    // stream be replaced and its slot refilled.
    if (!wait_flag_leaves(0)) {
        // Playback ends with this place not taken: nobody will read its stream.
        if (fresh)
            fclose(fresh);
        return -1;
    }
    if (fresh) {
        m2tsReadAheadReset(&pipeline.ahead);
        if (pipeline.fp && pipeline.fp != fresh)
            fclose(pipeline.fp);
        pipeline.fp = fresh;
    }
    // The reader waits, so the stream may be read here.
    const BD_MovieData *mdata = pipeline.mdata;
    const int vpid = mdata->pids[0];
    if (key_start != BD_NO_KEY_START && orva_trackPlayable(mdata, BD_VIDEO_CHANGE, vpid))
        orva_randomAccessPlace(pipeline.fp, vpid, mdata->pCodecCtx[vpid]->codec_id, key_start, &target, &packet,
                               orva_sequenceLine());
    if (key_start != BD_NO_KEY_START && item_lists_subtitle(mdata, orva_sequenceItem(), mdata->pids[2]))
        orva_subReadBack(pipeline.fp, target, key_start, mdata->pids[2], orva_sequenceLine());
    pipeline.walk_block = target;
    pipeline.walk_units = read_slot(target, pipeline.decodedData);
    pipeline.block = after_slot(target, pipeline.walk_units);
    read_reader_slot();
    return pipeline.walk_units > 0 ? packet : -1;
}

// Takes up the place a seek published: the stream, the unit and the packet.
// Returns the packet offset to feed next, or -1 when the walk must end at once
// (the target unit could not be read).
static int serve_seek()
{
    BD_MovieData *mdata = pipeline.mdata;
    // Taken right after the request: without a place (a request whose place
    // an earlier serve took up) the walk goes on in the stream in hand.
    BD_ItemPlace place;
    if (!orva_takePlace(mdata, &place))
        place = {nullptr,
                 mdata->block.load(std::memory_order_relaxed),
                 mdata->packet.load(std::memory_order_relaxed),
                 mdata->pli.load(std::memory_order_relaxed),
                 mdata->target_pts.load(std::memory_order_relaxed),
                 mdata->end_spn.load(std::memory_order_relaxed)};
    const int item = place.item;
    const int64_t target_pts = place.target_pts;

    pipeline.seeks_served++;
    m2tsReset();
    orva_decodeFlush();
    orva_subReset();
    // The whole title's items may be of other codings.
    if (orva_policy(mdata->opt).whole_title && orva_openItemDecoders(mdata, item) != 0)
        fprintf(stderr, "ERROR: play item %d: a decoder can't be opened\n", item);
    orva_sequenceEnter(mdata, item, place.end_spn);
    orva_menuItem(mdata, item);
    pipeline_ended.store(false, std::memory_order_release);
    orva_decodeFrom(target_pts);
    int walk_from = move_to(place.fp, place.block, place.packet, target_pts);
    if (walk_from < 0 && ending())
        return -1;
    if (!orva_policy(mdata->opt).whole_title) {
        if (walk_from < 0 && !ending())
            end_playback();
        if (pipeline.l != 0 && !ending())
            end_playback();
    }

    // A place whose clip ends at once is where the item ends.
    if (orva_policy(mdata->opt).whole_title && walk_from < 0 && !ending())
        return after_item();
    return walk_from;
}

static void change_video(int track)
{
    BD_MovieData *mdata = pipeline.mdata;
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return;  // keep the old track rather than decode into nothing
    if (track != mdata->pids[0])
        orva_decodeTakeUp(track);
    av_frame_free(&mdata->pFrame[mdata->pids[0]]);
    mdata->pids[0] = track;
    mdata->pFrame[track] = frame;
}

static void change_audio(int track)
{
    BD_MovieData *mdata = pipeline.mdata;
    if (!sound_open.load(std::memory_order_acquire)) {
        // The title started without sound: open the device for this track,
        // under the lock of the library's window and sound calls.
        int old = mdata->pids[1];
        mdata->pids[1] = track;
        std::lock_guard<std::mutex> hold(orva_windowLock());
        if (orva_soundOpen(mdata) != 0)
            mdata->pids[1] = old;
        orva_audioTrackChanged();
        return;
    }
    auto *pcm = static_cast<short *>(calloc(BD_PCM_BYTES, 1));
    if (!pcm)
        return;
    if (track != mdata->pids[1])
        orva_decodeTakeUp(track);
    free(mdata->pPCM[mdata->pids[1]]);
    mdata->pPCM[mdata->pids[1]] = nullptr;
    mdata->pids[1] = track;
    mdata->pPCM[track] = pcm;
    orva_audioTrackChanged();
}

// Serves the playback status before a packet. Returns the packet offset to
// feed (i unless a seek moved it), or -1 when the walk must end at once.
static int status_reaction(int i)
{
    BD_MovieData *mdata = pipeline.mdata;
    // The default player's pause holds the walker here until the next request
    // (every store of the status wakes).
    char status = mdata->pb_status.load(std::memory_order_acquire);
    while (status == BD_PAUSED && !ending()) {
        const unsigned seen = orva_wakeCount(BD_WAKE_WALKER);
        status = mdata->pb_status.load(std::memory_order_acquire);
        if (status == BD_PAUSED && !ending())
            orva_waitWake(BD_WAKE_WALKER, seen);
    }
    if (status == BD_PLAYING)
        return i;

    int track = tracksaver.load(std::memory_order_relaxed);
    switch (status) {
    case BD_SEEKED: {
        const int walk_from = serve_seek();
        served(BD_SEEKED);
        // A seek published after this one's status was taken: serve it next.
        if (mdata->fp.load(std::memory_order_acquire)) {
            char expected = BD_PLAYING;
            mdata->pb_status.compare_exchange_strong(expected, BD_SEEKED, std::memory_order_acq_rel);
        }
        return walk_from;
    }
    case BD_VIDEO_CHANGE:
        if (orva_trackPlayable(mdata, status, track))
            change_video(track);
        break;
    case BD_AUDIO_CHANGE:
        if (orva_trackPlayable(mdata, status, track))
            change_audio(track);
        break;
    case BD_SUB_CHANGE:
        if (orva_trackPlayable(mdata, status, track)) {
            mdata->pids[2] = track;
            orva_subTrackChange();
        }
        break;
    default:
        return i;  // not a request: left as it is
    }
    orva_tracksServed(mdata);
    served(status);
    return i;
}

// Serves the requests waiting in their slots (control that answers at once),
// all of them before the next packet: the track changes first, then the
// seek, which restarts the decoding with the new tracks. The player's pause
// does not hold the walker: the frame clock stands still, and the walker
// fills the ring and waits there, so playback goes on without a refill.
static int serve_requests(int i)
{
    const unsigned pending = requests.pending.load(std::memory_order_acquire);
    if (pending == pipeline.requests_seen)
        return i;
    pipeline.requests_seen = pending;
    BD_MovieData *mdata = pipeline.mdata;
    // Another playlist first: it posts its own tracks and its start's seek,
    // which are served right after.
    if (requests.navigation.exchange(false, std::memory_order_acq_rel))
        if (const BD_NavigationHooks *hooks = navigation.load(std::memory_order_acquire))
            hooks->navigate(hooks->session, mdata);
    int track = requests.video.exchange(BD_NO_REQUEST, std::memory_order_acq_rel);
    if (track != BD_NO_REQUEST && orva_trackPlayable(mdata, BD_VIDEO_CHANGE, track))
        change_video(track);
    track = requests.audio.exchange(BD_NO_REQUEST, std::memory_order_acq_rel);
    if (track != BD_NO_REQUEST && orva_trackPlayable(mdata, BD_AUDIO_CHANGE, track))
        change_audio(track);
    track = requests.subtitle.exchange(BD_NO_REQUEST, std::memory_order_acq_rel);
    if (track != BD_NO_REQUEST && orva_trackPlayable(mdata, BD_SUB_CHANGE, track)) {
        mdata->pids[2] = track;
        orva_subTrackChange();
    }
    orva_tracksServed(mdata);
    if (!requests.seek.exchange(false, std::memory_order_acq_rel))
        return i;
    // Loaded after the request: a later seek counts the serial up again and
    // is served at the next packet, unless this one has already taken up its
    // place (it was published before the serial was loaded).
    const unsigned serial = place_serial.load(std::memory_order_acquire);
    if (serial == decode_serial && !mdata->fp.load(std::memory_order_acquire))
        return i;
    decode_serial = serial;
    return serve_seek();
}

// Hands on a completed payload; true when the play item has ended with it.
static bool deliver(int pid)
{
    BD_MovieData *mdata = pipeline.mdata;
    int32_t length = 0;
    unsigned char *stream = get_m2tsStreamData(pid, &length);
    const int64_t pts = orva_lineTime(orva_sequenceLine(), m2tsStreamPts(pid));
    if (pid == mdata->pids[0])
        orva_videoPath(mdata, pid, stream, length, pts);
    if (pid == mdata->pids[1])
        orva_audioPath(mdata, pid, stream, length, pts);
    if (pid == mdata->pids[2])
        orva_subSegment(stream, length, pts);
    if (pid == mdata->pids[3])  // the disc's menu, when menus are on
        orva_menuPayload(stream, length, pts);
    return orva_sequencePassed(mdata, pid, pts);
}

// The payloads that only a next PES packet would end belong to the clip
// being left: they are handed on before the demultiplexer is reset.
static void end_payloads()
{
    for (int k = 0; k < 2; ++k)
        if (m2tsEndStream(pipeline.mdata->pids[k]) > 0)
            deliver(pipeline.mdata->pids[k]);
}


void orva_setNavigation(const BD_NavigationHooks *hooks)
{
    navigation.store(hooks, std::memory_order_release);
}

void orva_postNavigation()
{
    // A new place: what the old one still decodes, queues or waits to queue
    // is dropped, and the walker's waits for room end.
    place_serial.fetch_add(1, std::memory_order_release);
    requests.navigation.store(true, std::memory_order_release);
    requests.pending.fetch_add(1, std::memory_order_release);
    orva_wake();
}

// Waits, serving requests, until one of them moves the walk (a seek, the
// navigation to another playlist): returns the new place's packet offset, or
// -1 when playback ends. Given what else to wait for (the ring shown to its
// last picture, a finite still's time, the release of a still held), the
// wait also ends, with BD_WAIT_OVER, once that has come.
constexpr int BD_WAIT_OVER = -2;
struct BD_WaitFor {
    bool shown = false;  // the ring's last picture on screen
    std::chrono::steady_clock::time_point until{};  // a finite still's end
    bool released = false;  // orva_stillOff
};
static int wait_for_place(const BD_WaitFor *still = nullptr)
{
    for (;;) {
        const unsigned seen = orva_wakeCount(BD_WAKE_WALKER);
        if (ending())
            return -1;
        const unsigned seeks = pipeline.seeks_served;
        const int from = pipeline.serve(0);
        if (pipeline.seeks_served != seeks || from < 0)
            return from;
        if (!still) {
            orva_waitWake(BD_WAKE_WALKER, seen);
            continue;
        }
        if (still->shown && setframe.load(std::memory_order_acquire) == viewframe.load(std::memory_order_acquire))
            return BD_WAIT_OVER;
        if (still->released && requests.still_off.exchange(false, std::memory_order_acq_rel))
            return BD_WAIT_OVER;
        if (still->until == std::chrono::steady_clock::time_point{}) {
            orva_waitWake(BD_WAKE_WALKER, seen);
            continue;
        }
        if (std::chrono::steady_clock::now() >= still->until)
            return BD_WAIT_OVER;
        orva_waitWakeUntil(BD_WAKE_WALKER, seen, still->until);
    }
}

// The end of the playlist: the decoders give up what they hold; the title's
// navigation may go on in another playlist, else the title has ended and the
// walker waits, serving requests, until a seek gives it a place to play.
// Returns that place's packet offset, or -1 when playback ends.
static int end_of_title()
{
    BD_MovieData *mdata = pipeline.mdata;
    orva_decodeDrain();
    // The pictures left in the ring are shown although it will not fill up.
    // Stored before the event, so that a track change sent in answer to it
    // finds the decoding ended and seeks nowhere.
    pipeline_ended.store(true, std::memory_order_release);
    orva_event("end of playlist %05d", mdata->playlist);
    if (const BD_NavigationHooks *hooks = navigation.load(std::memory_order_acquire)) {
        // The last pictures are shown before the title goes on: the next
        // playlist's place would drop them. A seek meanwhile plays on here.
        BD_WaitFor shown;
        shown.shown = true;
        if (const int from = wait_for_place(&shown); from != BD_WAIT_OVER)
            return from;
        if (hooks->playlist_ended(hooks->session, mdata))
            return wait_for_place();
    }
    orva_event("end of title");
    if (mdata->opt.end_with_title)
        orva_endWhenPlayedOut();
    return wait_for_place();
}

// A play item's still at its end (extended mode): its last picture stays
// on screen for the item's still time, or until released when infinite.
// Returns the packet offset of a place a request moved the walk to meanwhile,
// -1 when playback ends, or BD_WAIT_OVER when the walk goes on.
static int hold_still(int item)
{
    const BD_PlayList &pl = pipeline.mdata->pl;
    const size_t i = size_t(item);
    if (i >= pl.stillmode.size() || i >= pl.stilltime.size() || (pl.stillmode[i] != 1 && pl.stillmode[i] != 2))
        return BD_WAIT_OVER;
    orva_decodeDrain();
    const bool infinite = pl.stillmode[i] == 2;
    if (infinite)
        orva_event("still item %d until a key", item);
    else
        orva_event("still item %d for %u s", item, unsigned(pl.stilltime[i]));
    requests.still_off.store(false, std::memory_order_relaxed);
    still_held.store(true, std::memory_order_release);
    // The still's time counts from its picture on screen.
    BD_WaitFor wait;
    wait.shown = true;
    int from = wait_for_place(&wait);
    if (from == BD_WAIT_OVER) {
        wait.shown = false;
        if (infinite)
            wait.released = true;
        else
            wait.until = std::chrono::steady_clock::now() + std::chrono::seconds(pl.stilltime[i]);
        from = wait_for_place(&wait);
    }
    still_held.store(false, std::memory_order_release);
    return from;
}

// Extended mode, once the walker is done with a play item (its out time is
// passed, its clip has ended or cannot be read): the walk goes on in the
// next item that can be played. Returns the packet offset to feed next in
// the walker's slot, or -1 when playback ends.
static int after_item()
{
    BD_MovieData *mdata = pipeline.mdata;
    end_payloads();
    if (const int still = hold_still(orva_sequenceItem()); still != BD_WAIT_OVER)
        return still;
    for (;;) {
        BD_ItemPlace place;
        const BD_Join join = orva_sequenceNext(mdata, &place);
        if (join == BD_JOIN_END)
            return end_of_title();
        if (join == BD_JOIN_SEAMLESS) {
            orva_decodeParsersFlush();
        } else {
            orva_decodeDrain();
            orva_subReset();
            if (orva_openItemDecoders(mdata, place.item) != 0)
                fprintf(stderr, "ERROR: play item %d: a decoder can't be opened\n", place.item);
        }
        m2tsReset();
        orva_sequenceEnter(mdata, place.item, place.end_spn);
        orva_menuItem(mdata, place.item);
        const int from = move_to(place.fp, place.block, place.packet, BD_NO_KEY_START);
        if (from >= 0 || ending())
            return from;
        fprintf(stderr, "ERROR: clip %.5s of play item %d can't be read: skipped\n",
                orva_itemClip(mdata, place.item).data(), place.item);
    }
}

// first_result: the result of the read of the unit in slot 0.
static void walker(int first_result)
{
    BD_MovieData *mdata = pipeline.mdata;
    // The result of the read of the slot being walked; taken from the reader
    // while it waits with the flag raised, never after it has been dropped.
    int l = first_result;
    while (!ending()) {
        int from = 0;
        // A slot whose read failed holds an older unit: the clip has ended
        // without feeding it.
        if (l != 0) {
            if (!orva_policy(mdata->opt).whole_title) {
                end_playback();
                break;
            }
            from = after_item();
            if (from < 0)
                break;
        }
        // walk_units changes when the walk moves (a seek, the next item).
        for (int i = from; i < pipeline.walk_units * M2TS_UNIT_SIZE; i += M2TS_PACKET_SIZE) {
            i = pipeline.serve(i);
            if (i < 0)
                break;
            // The item's sequence of the clip's clock ends here.
            if (orva_sequenceEndsAt(int64_t(pipeline.walk_block) * M2TS_PACKETS_PER_UNIT + i / M2TS_PACKET_SIZE)) {
                i = after_item();
                if (i < 0)
                    break;
                i -= M2TS_PACKET_SIZE;
                continue;
            }
            int pid = 0;
            int32_t length = 0;
            int r = m2tsSet192Data(pipeline.decodedData + i, &pid, &length, mdata->pids);
            if (r != M2TS_ENDED && r != M2TS_COMPLETE)
                continue;
            // An ended payload's packet begins the next one: feed it again next.
            if (r == M2TS_ENDED)
                i -= M2TS_PACKET_SIZE;
            if (deliver(pid)) {
                i = after_item();
                if (i < 0)
                    break;
                i -= M2TS_PACKET_SIZE;  // the step brings the walk to the place's packet
            }
        }
        if (!wait_flag_leaves(0))
            break;
        l = pipeline.l;
        pipeline.walk_block = after_slot(pipeline.walk_block, pipeline.walk_units);
        pipeline.walk_units = pipeline.read_units;
        pipeline.decodedData = slot(pipeline.ddn);
        set_flag(0);
    }
}

void orva_pipelineStop()
{
    pipeline_stopped.store(true, std::memory_order_release);
    orva_wake();
}

void orva_pipeline(BD_MovieData *mdata, FILE *fp)
{
    long first = mdata->block.load(std::memory_order_relaxed);
    pipeline.mdata = mdata;
    pipeline.fp = fp;
    pipeline.slot_units = std::clamp(orva_policy(mdata->opt).units_per_hand_over, 1, BD_MAX_HAND_OVER_UNITS);
    try {
        pipeline.slots.resize(size_t(2) * size_t(pipeline.slot_units) * M2TS_UNIT_SIZE);
    } catch (...) {
        fprintf(stderr, "ERROR: no memory for the unit reader's slots\n");
        if (fp)
            fclose(fp);
        pipeline.fp = nullptr;
        pipeline_ended.store(true, std::memory_order_release);
        return;
    }
    // A failed first read is not acted on here: the walker ends on it.
    m2tsReadAheadReset(&pipeline.ahead);
    pipeline.walk_units = fp ? read_slot(first, slot(0)) : 0;
    const int first_result = pipeline.walk_units > 0 ? 0 : -1;
    pipeline.decodedData = slot(0);
    pipeline.walk_block = first;
    pipeline.block = after_slot(first, pipeline.walk_units);
    pipeline.ddn = 1;
    pipeline.syncflag1.store(0, std::memory_order_relaxed);
    pipeline.error_flag.store(0, std::memory_order_relaxed);
    // A stop ends one run of the pipeline; a quit (before it started too) ends all.
    pipeline_stopped.store(orva_quitAsked(), std::memory_order_relaxed);
    orva_sequenceEnter(mdata, mdata->pli.load(std::memory_order_relaxed),
                       mdata->end_spn.load(std::memory_order_relaxed));
    orva_menuItem(mdata, mdata->pli.load(std::memory_order_relaxed));
    pipeline.serve = orva_policy(mdata->opt).answers_at_once ? serve_requests : status_reaction;

    // Each section waits for the other, so the reader needs a thread of its
    // own, also on a machine with one processor.
    std::thread reader;
    try {
        reader = std::thread(unit_reader);
    } catch (...) {
        fprintf(stderr, "ERROR: can't start the unit reader\n");
        pipeline_ended.store(true, std::memory_order_release);
        return;
    }
    walker(first_result);
    // What the decoders hold back is the end of the clip too.
    end_payloads();
    orva_decodeDrain();
    // The reader ends at its next hand-over, which the walker no longer takes.
    pipeline.error_flag.store(1, std::memory_order_release);
    orva_wake();
    reader.join();
    // Nobody reads the stream any more.
    if (pipeline.fp) {
        fclose(pipeline.fp);
        pipeline.fp = nullptr;
    }
    pipeline_ended.store(true, std::memory_order_release);
}
