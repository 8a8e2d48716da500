// The movie playlist record (BDMV/PLAYLIST/NNNNN.mpls) and its reader,
// with the disc's listings built on it: the disc layer's view of a title.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "options.h"

// The parsed movie playlist. Filled once by the playlist reader; read-only after.
// Tables indexed by play item have playlength elements, by sub-path sublength
// elements, by mark mark_length elements; stream tables have the kind's count.
// Every inner table has as many elements as the count it belongs to: angles
// max(1, angleEntries[i]) (1 without angles), sub-play items sub_length[s],
// clip entries max(1, sub_clipEntries[s][t]), references the list's *_ref_len.
struct BD_PlayList {
    BD_Chars4 version{};
    uint8_t appinf_pl_type = 0;
    uint16_t appinf_pl_count = 0;
    uint32_t appinf_pl_uomask = 0;
    uint32_t appinf_pl_uomask2 = 0;
    uint8_t appinf_pl_flags = 0;
    uint16_t playlength = 0;
    uint16_t sublength = 0;

    // [i][a]: play item i, angle a (0 = the play item's own clip)
    std::vector<std::vector<BD_ClipName>> clipname;
    std::vector<std::vector<BD_Chars4>> codecId;
    std::vector<uint8_t> multiangle;
    std::vector<uint8_t> c_condition;
    std::vector<std::vector<uint8_t>> stcId;
    std::vector<uint32_t> intime;   // 45 kHz
    std::vector<uint32_t> outtime;  // 45 kHz
    std::vector<uint32_t> pl_uomask;
    std::vector<uint32_t> pl_uomask2;
    std::vector<uint8_t> pl_RAflag;
    std::vector<uint8_t> stillmode;
    std::vector<uint16_t> stilltime;
    std::vector<uint8_t> angleEntries;
    std::vector<uint8_t> angleDiffAudio;
    std::vector<uint8_t> angleSeamlessChange;

    // stream counts per play item
    std::vector<uint8_t> p_vs_length;
    std::vector<uint8_t> p_as_length;
    std::vector<uint8_t> pgtxs_length;
    std::vector<uint8_t> igs_length;
    std::vector<uint8_t> s_vs_length;
    std::vector<uint8_t> s_as_length;
    std::vector<uint8_t> pip_pgtxs_length;

    // [i][j]: stream j of its kind in play item i. The *_stream_t fields keep
    // the stream entry type: 1 is a stream of the play item's own clip, 2 to 4
    // one that a sub-path carries; *_pid is the stream's PID in either case.
    std::vector<std::vector<uint8_t>> vs_stream_t;
    std::vector<std::vector<uint32_t>> vs_pid;
    std::vector<std::vector<uint8_t>> vs_coding;
    std::vector<std::vector<uint8_t>> vs_format;
    std::vector<std::vector<uint8_t>> vs_framerate;

    std::vector<std::vector<uint8_t>> as_stream_t;
    std::vector<std::vector<uint32_t>> as_pid;
    std::vector<std::vector<uint8_t>> as_coding;
    std::vector<std::vector<uint8_t>> as_ptype;
    std::vector<std::vector<uint8_t>> as_samplerate;
    std::vector<std::vector<BD_Lang>> as_lang;

    std::vector<std::vector<uint8_t>> pgtxs_stream_t;
    std::vector<std::vector<uint32_t>> pgtxs_pid;
    std::vector<std::vector<uint8_t>> pgtxs_coding;
    std::vector<std::vector<BD_Lang>> pgtxs_lang;

    std::vector<std::vector<uint8_t>> igs_stream_t;
    std::vector<std::vector<uint32_t>> igs_pid;
    std::vector<std::vector<uint8_t>> igs_coding;
    std::vector<std::vector<BD_Lang>> igs_lang;

    std::vector<std::vector<uint8_t>> s_vs_stream_t;
    std::vector<std::vector<uint32_t>> s_vs_pid;
    std::vector<std::vector<uint8_t>> s_vs_coding;
    std::vector<std::vector<uint8_t>> s_vs_format;
    std::vector<std::vector<uint8_t>> s_vs_framerate;
    std::vector<std::vector<uint32_t>> s_vs_sa_ref_len;
    std::vector<std::vector<std::vector<uint8_t>>> s_vs_sa_ref;
    std::vector<std::vector<uint32_t>> s_vs_pip_ref_len;
    std::vector<std::vector<std::vector<uint8_t>>> s_vs_pip_ref;

    std::vector<std::vector<uint8_t>> s_as_stream_t;
    std::vector<std::vector<uint32_t>> s_as_pid;
    std::vector<std::vector<uint8_t>> s_as_coding;
    std::vector<std::vector<uint8_t>> s_as_ptype;
    std::vector<std::vector<uint8_t>> s_as_samplerate;
    std::vector<std::vector<BD_Lang>> s_as_lang;
    std::vector<std::vector<uint32_t>> s_as_pa_ref_len;
    std::vector<std::vector<std::vector<uint8_t>>> s_as_pa_ref;

    // [s][t][c]: sub-path s, sub-play item t (sub_length[s] of them), clip entry c
    std::vector<std::vector<std::vector<BD_Chars5>>> sub_clipname;
    std::vector<std::vector<std::vector<BD_Chars4>>> sub_codecId;
    std::vector<std::vector<std::vector<uint8_t>>> sub_stcId;
    std::vector<uint8_t> sub_type;
    std::vector<uint8_t> sub_isrepeat;
    std::vector<uint8_t> sub_length;
    // [s][t]
    std::vector<std::vector<uint8_t>> sub_c_condition;
    std::vector<std::vector<uint8_t>> sub_multiClip;
    std::vector<std::vector<uint32_t>> sub_intime;
    std::vector<std::vector<uint32_t>> sub_outtime;
    std::vector<std::vector<uint32_t>> sub_syncPlayID;
    std::vector<std::vector<uint32_t>> sub_startPTS;
    std::vector<std::vector<uint8_t>> sub_clipEntries;

    uint16_t mark_length = 0;
    std::vector<uint8_t> mark_type;
    std::vector<uint16_t> mark_idRef;
    std::vector<uint32_t> mark_timestamp;  // 45 kHz
    std::vector<uint16_t> mark_entry_es_pid;
    std::vector<uint32_t> mark_duration;
};

// The most angles any play item of pl has (1 for a title without angles).
unsigned orva_angleCount(const BD_PlayList &pl);

// Parses a playlist already in memory (the reader's second half of
// orva_readPlayList, velorum.h). 0 on success, -1 on failure.
int orva_parsePlayList(BD_PlayList *pl, const unsigned char *data, size_t size);

// Why a playlist could not be read; BD_PL_OK when it was.
enum BD_PlayListResult {
    BD_PL_OK = 0,
    BD_PL_PATH_TOO_LONG,  // the playlist path does not fit in 512 bytes
    BD_PL_CANT_OPEN,      // missing, or the open failed
    BD_PL_NOT_A_FILE,     // a directory, FIFO or device of that name
    BD_PL_TOO_LARGE,      // larger than any playlist file
    BD_PL_TOO_SHORT,      // shorter than the 4 magic bytes
    BD_PL_WRONG_MAGIC,    // does not start with MPLS
    BD_PL_DAMAGED,        // a count, length or address leads past the end of the file
    BD_PL_BAD_CLIP_NAME,  // a play item clip name with "/" or NUL
};
// The parser above with the reason of a failure: 0 exactly when BD_PL_OK.
BD_PlayListResult orva_parsePlayListWhy(BD_PlayList *pl, const unsigned char *data, size_t size);
// A short text for a result, e.g. "not a movie playlist (wrong magic)".
const char *orva_playListReason(BD_PlayListResult result);

// The name of a stream coding type ("h264", "ac3", "pg", ...); null for a
// value the format does not define.
const char *orva_codingName(uint8_t coding);
// Writes file bytes meant as text: printable characters as they are, any
// other byte and the backslash as \xHH, so the text stays on its line.
void orva_printChars(FILE *out, const char *bytes, size_t n);
// Lists every movie playlist NNNNN.mpls in disc_root/BDMV/PLAYLIST, one line
// each, sorted by number; unreadable ones with the reason. -1, with the cause
// on err, when the folder cannot be opened; 0 otherwise. A title that a
// player with opt cannot play is marked with "(plays with --extended)" or
// "(can't play: ...)".
int orva_printTitles(FILE *out, FILE *err, const char *disc_root, const BD_Options &opt);
// The longest movie playlist of disc_root (the lower number of two equally
// long ones), as --titles marks it; -1 when none is readable and non-empty.
int orva_longestPlaylist(const char *disc_root);
// Prints the parsed playlist, one line per item, stream and mark (--list).
void orva_printPlayList(FILE *out, const BD_PlayList &pl, int playlist_num);

