// The stand-in of the playback engine for the console fuzz target: control
// operations that record instead of playing, and check what they are given.
#include "console_standin.h"
#include "menu.h"
#include "menu_live.h"
#include "present.h"

#include <cstdio>
#include <cstdlib>

Standin standin;

void standin_require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "console invariant broken: %s\n%s\n", what, standin.context.c_str());
        abort();
    }
}

void orva_playback(BD_MovieData *mdata)
{
    standin.calls.push_back({'b', 0});
    mdata->pb_status.store(BD_PLAYING);
}

void orva_pause(BD_MovieData *mdata)
{
    standin.calls.push_back({'p', 0});
    mdata->pb_status.store(BD_PAUSED);
}

bool orva_trackPlayable(const BD_MovieData *, char request, int track)
{
    standin_require(request == BD_VIDEO_CHANGE || request == BD_AUDIO_CHANGE || request == BD_SUB_CHANGE,
                    "a track question names a track kind");
    bool ok = false;
    if (request == BD_SUB_CHANGE)
        ok = (track >= 0 && track < BD_PID_COUNT) || track == BD_PID_NONE;
    const int *known = request == BD_VIDEO_CHANGE ? STANDIN_VIDEO : STANDIN_AUDIO;
    for (int k = 0; k < 2 && request != BD_SUB_CHANGE; k++)
        if (track == known[k] && (standin.playable >> (request == BD_VIDEO_CHANGE ? k : k + 2) & 1))
            ok = true;
    standin.asked_request = request;
    standin.asked_track = track;
    standin.answered = ok;
    return ok;
}

namespace {

// The stand-in serves every change at once.
int served_tracks[3] = {BD_PID_NONE, BD_PID_NONE, BD_PID_NONE};

// A change may only follow a yes for the same kind and track.
void track_change(BD_MovieData *mdata, char request, int track, char op)
{
    served_tracks[request == BD_VIDEO_CHANGE ? 0 : request == BD_AUDIO_CHANGE ? 1 : 2] = track;
    standin_require(standin.asked_request == request && standin.asked_track == track && standin.answered,
                    "no track change is posted for a refused track");
    standin.asked_request = 0;
    standin.calls.push_back({op, track});
    mdata->pb_status.store(request);
}

}  // namespace

int orva_trackServed(int kind)
{
    standin_require(kind >= 0 && kind < 3, "a served track names a track kind");
    return served_tracks[kind];
}

void orva_changeVideoTrack(BD_MovieData *mdata, int track)
{
    track_change(mdata, BD_VIDEO_CHANGE, track, 'v');
}

void orva_changeAudioTrack(BD_MovieData *mdata, int track)
{
    track_change(mdata, BD_AUDIO_CHANGE, track, 'a');
}

void orva_changeSubpictureTrack(BD_MovieData *mdata, int track)
{
    track_change(mdata, BD_SUB_CHANGE, track, 't');
}

int orva_seek(BD_MovieData *mdata, uint32_t pos)
{
    standin_require(mdata->pb_status.load() == BD_PAUSED, "the player is paused before a seek");
    const bool ok = standin.seek_outcomes >> (standin.seeks++ % 8) & 1;
    standin.calls.push_back({ok ? 'S' : 's', pos});
    if (ok)
        mdata->pb_status.store(BD_SEEKED);
    return ok ? 0 : -1;
}

void orva_stop(BD_MovieData *mdata)
{
    standin.calls.push_back({'x', 0});
    orva_pause(mdata);
    if (mdata->pl.mark_length > 0)
        orva_seek(mdata, mdata->pl.mark_timestamp.at(0));
}

// As the default player does it: a seek to the mark's time.
int orva_seekMark(BD_MovieData *mdata, int k)
{
    return orva_seek(mdata, mdata->pl.mark_timestamp.at(size_t(k)));
}

int orva_seekItem(BD_MovieData *mdata, int item, uint32_t pos)
{
    standin_require(mdata->pb_status.load() == BD_PAUSED, "the player is paused before a seek");
    const bool ok = standin.seek_outcomes >> (standin.seeks++ % 8) & 1;
    standin.calls.push_back({ok ? 'I' : 'i', pos, item});
    if (ok)
        mdata->pb_status.store(BD_SEEKED);
    return ok ? 0 : -1;
}

// Status reads no calls: it is checked to change nothing.
BD_Status orva_statusNow(const BD_MovieData *mdata)
{
    BD_Status st;
    st.state = mdata->pb_status.load() == BD_PAUSED ? BD_STATE_PAUSED : BD_STATE_PLAYING;
    st.shown = true;
    st.item = 0;
    st.time = static_cast<uint32_t>(standin.shown_title_time);
    st.title_time = standin.shown_title_time;
    return st;
}

const char *orva_playStateName(BD_PlayState state)
{
    return state == BD_STATE_PAUSED ? "paused" : "playing";
}

// The on-screen display only draws what the console tells it: nothing to
// check here.
void orva_osdTitle(uint64_t, const std::vector<uint64_t> &) {}
void orva_osdBar(uint64_t, bool, bool) {}
void orva_osdText(const std::string &) {}
void orva_osdTrack(const BD_MovieData *, char, int) {}
void orva_osdFollow(uint64_t) {}

// The disc's user-operation masks are the menus' arithmetic, tested with
// them; here no operation is masked.
bool orva_userOpMasked(uint64_t, BD_UserOp)
{
    return false;
}
uint64_t orva_userOpMask()
{
    return 0;
}

// No disc menu: the player of a playlist without a title's navigation.
bool orva_menuCommand(const char *)
{
    return false;
}
std::string orva_menuStatusField()
{
    return "";
}
