// Another playlist of the disc in the player that runs: extended mode's
// navigation goes from playlist to playlist in one window, with one sound
// device and one walker. The walker's thread opens it, with the console's
// commands held off, so no other thread reads the playlist record meanwhile.
#include <memory>
#include <utility>

#include "engine.h"

std::atomic<unsigned> playlist_serial{0};

int orva_playlistOpen(BD_MovieData *mdata, int playlist, std::string *why)
{
    auto scratch = std::make_unique<BD_MovieData>();
    const BD_PlayListResult r = orva_readPlayListWhy(scratch.get(), mdata->disc_root, playlist);
    if (r == BD_PL_OK && scratch->pl.playlength == 0) {
        *why = "the playlist has no play items";
        return -1;
    }
    if (r != BD_PL_OK) {
        *why = orva_playListReason(r);
        return -1;
    }
    // What is on screen and queued until the new start's first picture
    // belongs to the playlist before.
    playlist_serial.store(place_serial.load(std::memory_order_acquire), std::memory_order_release);
    std::swap(mdata->pl, scratch->pl);
    mdata->playlist = playlist;
    mdata->playlist_opened = true;
    mdata->first_item = 0;
    // Decoders of the first item's codings; later items open theirs at
    // their joins, as within one playlist.
    if (orva_openItemDecoders(mdata, 0) != 0)
        fprintf(stderr, "ERROR: play item 0: a decoder can't be opened\n");
    return 0;
}

void orva_postTracks(BD_MovieData *mdata, int video, int audio, int subtitle)
{
    const int served[3] = {orva_trackServed(0), orva_trackServed(1), orva_trackServed(2)};
    bool posted = false;
    const struct {
        int pid;
        char request;
        std::atomic<int> &slot;
    } changes[] = {{video, BD_VIDEO_CHANGE, requests.video},
                   {audio, BD_AUDIO_CHANGE, requests.audio},
                   {subtitle, BD_SUB_CHANGE, requests.subtitle}};
    for (int k = 0; k < 3; k++)
        if (changes[k].pid != served[k] && orva_trackPlayable(mdata, changes[k].request, changes[k].pid)) {
            changes[k].slot.store(changes[k].pid, std::memory_order_relaxed);
            posted = true;
        }
    if (!posted)
        return;
    requests.pending.fetch_add(1, std::memory_order_release);
    orva_wake();
}

int orva_seekStart(BD_MovieData *mdata, int item, int mark, int64_t time, uint64_t *title_time)
{
    const BD_PlayList &pl = mdata->pl;
    *title_time = 0;
    if (mark >= 0 && mark < pl.mark_length) {
        if (pl.mark_idRef[size_t(mark)] < pl.playlength)
            *title_time = orva_titleTime(pl, pl.mark_idRef[size_t(mark)], pl.mark_timestamp[size_t(mark)]);
        return orva_seekMark(mdata, mark);
    }
    if (item >= 0 && item < pl.playlength) {
        const uint32_t at = time >= 0 ? uint32_t(time) : pl.intime[size_t(item)];
        *title_time = orva_titleTime(pl, item, at);
        if (orva_seekItem(mdata, item, at) == 0)
            return 0;
        // A resume's place the item no longer has: its start.
        *title_time = orva_titleTime(pl, item, pl.intime[size_t(item)]);
        return orva_seekItem(mdata, item, pl.intime[size_t(item)]);
    }
    // The title's start: its first mark, or the in time of its first play
    // item when it has no marks. A title that opens with a later item (the
    // clips before it are missing) starts at that item's in time unless the
    // first mark lies in it or after it.
    const int first = mdata->first_item;
    if (first > 0 && (pl.mark_length == 0 || pl.mark_idRef.empty() || pl.mark_idRef[0] < first)) {
        *title_time = orva_titleTime(pl, first, pl.intime[size_t(first)]);
        return orva_seekItem(mdata, first, pl.intime[size_t(first)]);
    }
    if (pl.mark_length > 0) {
        if (pl.mark_idRef[0] < pl.playlength)
            *title_time = orva_titleTime(pl, pl.mark_idRef[0], pl.mark_timestamp[0]);
        return orva_seekMark(mdata, 0);
    }
    if (pl.playlength > 0)
        return orva_seek(mdata, pl.intime[0]);
    return -1;
}
