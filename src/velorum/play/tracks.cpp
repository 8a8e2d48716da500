// The tracks playback starts on: the choices of the command line (--audio,
// --subtitles, --angle) resolved against the first play item's stream tables
// and the decoders the opening made.
//
// Runs once on the console thread after the title has been opened and before
// the playback thread exists.

#include "velorum.h"

#include <cstring>
#include <string>

namespace {

// The fixed start-up PIDs of the default player.
constexpr int DEFAULT_AUDIO = 0x1100;
constexpr int DEFAULT_SUBTITLE = 0x1200;
constexpr uint8_t CODING_PG = 0x90;

struct Kind {
    const std::vector<uint32_t> *pids;
    const std::vector<uint8_t> *codings;
    const std::vector<BD_Lang> *langs;
    const char *name;  // "audio" or "subtitle"
};

Kind kind_of(const BD_PlayList &pl, size_t item, char request)
{
    static const std::vector<uint32_t> no_pids;
    static const std::vector<uint8_t> no_codings;
    static const std::vector<BD_Lang> no_langs;
    if (item >= pl.playlength)
        return {&no_pids, &no_codings, &no_langs, request == BD_AUDIO_CHANGE ? "audio" : "subtitle"};
    if (request == BD_AUDIO_CHANGE)
        return {&pl.as_pid[item], &pl.as_coding[item], &pl.as_lang[item], "audio"};
    return {&pl.pgtxs_pid[item], &pl.pgtxs_coding[item], &pl.pgtxs_lang[item], "subtitle"};
}

// Whether stream j of the kind can be played: audio needs its opened decoder;
// subtitles are drawn from presentation graphics only, not from text.
bool playable(const BD_MovieData *mdata, char request, const Kind &k, size_t j)
{
    if (request == BD_AUDIO_CHANGE)
        return orva_trackPlayable(mdata, request, int((*k.pids)[j]));
    return (*k.codings)[j] == CODING_PG;
}

// The first playable stream of the kind, of the language when lang is given;
// -1 when there is none.
int first_playable(const BD_MovieData *mdata, char request, const Kind &k, const BD_Lang *lang)
{
    for (size_t j = 0; j < k.pids->size(); j++)
        if ((!lang || (*k.langs)[j] == *lang) && playable(mdata, request, k, j))
            return int(j);
    return -1;
}

// " 0x1100 (ac3, eng) 0x1101 (...)": what the title offers, for a refusal.
std::string offered(const Kind &k)
{
    std::string s;
    char buf[64];
    for (size_t j = 0; j < k.pids->size(); j++) {
        const char *coding = orva_codingName((*k.codings)[j]);
        const BD_Lang &l = (*k.langs)[j];
        bool coded = !memchr(l.data(), '\0', 3);
        snprintf(buf, sizeof buf, " 0x%04x (%s, %.3s)", (*k.pids)[j], coding ? coding : "?", coded ? l.data() : "und");
        s += buf;
    }
    return s.empty() ? " none" : s;
}

// The choice as the user gave it, for a refusal.
std::string choice_text(const BD_TrackChoice &c)
{
    char buf[16];
    if (c.kind == BD_CHOICE_LANG)
        snprintf(buf, sizeof buf, "%.3s", c.lang.data());
    else
        snprintf(buf, sizeof buf, "0x%04x", c.pid);
    return buf;
}

}  // namespace

int orva_resolveTrack(const BD_MovieData *mdata, char request, const BD_TrackChoice &choice, int *pid,
                      std::string *why)
{
    const Kind k = kind_of(mdata->pl, size_t(mdata->first_item), request);
    switch (choice.kind) {
    case BD_CHOICE_OFF:
        *pid = BD_PID_NONE;
        return 0;
    case BD_CHOICE_DEFAULT:
        if (!orva_policy(mdata->opt).first_playable_tracks) {
            // Audio is played only through an opened decoder; a title without
            // one on the audio PID plays silent.
            if (request == BD_AUDIO_CHANGE)
                *pid = orva_trackPlayable(mdata, request, DEFAULT_AUDIO) ? DEFAULT_AUDIO : BD_PID_NONE;
            else
                *pid = DEFAULT_SUBTITLE;
        } else {
            int j = first_playable(mdata, request, k, nullptr);
            *pid = j < 0 ? BD_PID_NONE : int((*k.pids)[j]);
        }
        return 0;
    case BD_CHOICE_PID:
        for (size_t j = 0; j < k.pids->size(); j++) {
            if (int((*k.pids)[j]) != choice.pid)
                continue;
            if (!playable(mdata, request, k, j)) {
                const char *coding = orva_codingName((*k.codings)[j]);
                char buf[128];
                snprintf(buf, sizeof buf, "%s stream 0x%04x has coding 0x%02x (%s), which kinoro can't play", k.name,
                         choice.pid, (*k.codings)[j], coding ? coding : "unknown");
                *why = buf;
                return -1;
            }
            *pid = choice.pid;
            return 0;
        }
        *why = "the title has no " + std::string(k.name) + " stream on that PID; it has" + offered(k);
        return -1;
    case BD_CHOICE_LANG: {
        int j = first_playable(mdata, request, k, &choice.lang);
        if (j < 0) {
            *why = "the title has no playable " + std::string(k.name) + " stream in that language; it has" +
                   offered(k);
            return -1;
        }
        *pid = int((*k.pids)[j]);
        return 0;
    }
    }
    return -1;
}

int orva_chooseStartTracks(BD_MovieData *mdata, FILE *err)
{
    const BD_Options &opt = mdata->opt;
    std::string why;
    int audio = BD_PID_NONE, subtitle = BD_PID_NONE;
    if (orva_resolveTrack(mdata, BD_AUDIO_CHANGE, opt.audio, &audio, &why) != 0) {
        fprintf(err, "kinoro: --audio %s: %s\n", choice_text(opt.audio).c_str(), why.c_str());
        return -1;
    }
    if (orva_resolveTrack(mdata, BD_SUB_CHANGE, opt.subtitles, &subtitle, &why) != 0) {
        fprintf(err, "kinoro: --subtitles %s: %s\n", choice_text(opt.subtitles).c_str(), why.c_str());
        return -1;
    }
    unsigned angles = orva_angleCount(mdata->pl);
    if (opt.angle < 1 || unsigned(opt.angle) > angles) {
        fprintf(err, "kinoro: --angle %d: the title has %u angle%s\n", opt.angle, angles, angles == 1 ? "" : "s");
        return -1;
    }
    mdata->pids[0] = 0x1011;
    mdata->pids[1] = audio;
    mdata->pids[2] = subtitle;
    mdata->pids[3] = BD_PID_NONE;
    orva_tracksServed(mdata);
    return 0;
}
