// Movie playlist reader: loads BDMV/PLAYLIST/NNNNN.mpls and fills BD_PlayList.
//
// Runs once on the console thread before the playback thread exists; the
// record it fills is read-only afterwards.
//
// The file is untrusted. Every count, length and address is checked against the
// bytes actually in memory before it is used, and counts are checked against
// the smallest size their structures can have before any table is allocated.
// Every table has exactly as many elements as its count (no fixed capacities),
// so a file of n bytes makes the reader hold less than 40 n bytes of tables:
// the costliest encodings are play items of 50 bytes, and of 68 with one
// empty entry of each kind, whose row headers and smallest blocks take about
// 32 bytes per byte of file (66 MB for a file of the largest size).
// Together with the size limit below this bounds what any file can claim.

#include "engine.h"

#include <cstring>

#include "byte_reader.h"

namespace {

// Playlist files are a few kilobytes (tens for the largest titles); a larger
// file is not taken for one.
constexpr long long BD_MPLS_MAX_SIZE = 2LL * 1024 * 1024;

// Fixed places of the file header; the play list section is taken right behind
// an application information block of its usual 14 bytes.
constexpr size_t MPLS_MARK_ADDR = 12;
constexpr size_t MPLS_PLAYLENGTH = 64;
constexpr size_t MPLS_FIRST_ITEM = 68;

// Smallest encodings, used to bound counts before allocating for them.
constexpr size_t MIN_PLAY_ITEM = 34 + 16;  // no angles, empty stream number table
constexpr size_t MIN_SUB_PATH = 10;        // no sub-play items
constexpr size_t MIN_SUB_ITEM = 30;        // no clip entries
constexpr size_t MIN_ENTRY = 2;            // two empty length-prefixed parts
constexpr size_t MIN_REF_LIST = 2;         // count and reserved byte
constexpr size_t MARK_SIZE = 14;

constexpr uint8_t CODING_TEXT_SUBTITLE = 0x92;

// Stream entry types other than 1 (a stream of the play item's own clip).
constexpr uint8_t ENTRY_SUBPATH_CLIP = 2;   // sub-path id, sub-clip id, PID
constexpr uint8_t ENTRY_SUBPATH_INMUX = 3;  // sub-path id, PID
constexpr uint8_t ENTRY_SUBPATH_PIP = 4;    // sub-path id, sub-clip id, PID

// The file's bytes; bad_name tells a refused clip name from damage, for the
// failure's reason.
struct MplsReader : BD_ByteReader {
    bool bad_name = false;
};

// A play item clip name becomes a path component "%s/BDMV/STREAM/%s.m2ts": a
// "/" would leave the stream folder and a NUL would silently shorten the name.
bool read_clipname(MplsReader &r, size_t off, BD_ClipName &name)
{
    r.bytes(off, name.data(), 5);
    name[5] = '\0';
    if (r.bad)
        return false;
    for (int c = 0; c < 5; c++)
        if (name[c] == '/' || name[c] == '\0')
            r.bad_name = true;
    return !r.bad_name;
}

// Where the PID lies in a stream entry part: a stream of a sub-path names the
// sub-path (and for types 2 and 4 its clip) before it.
size_t pid_offset(uint8_t type)
{
    switch (type) {
    case ENTRY_SUBPATH_CLIP:
    case ENTRY_SUBPATH_PIP:
        return 4;
    case ENTRY_SUBPATH_INMUX:
        return 3;
    default:
        return 2;
    }
}

// The two parts every stream entry starts with. p moves past both.
struct EntryHead {
    uint8_t type;
    uint32_t pid;
    uint8_t coding;
    size_t attr;  // offset of the attribute part
};

EntryHead read_entry(MplsReader &r, size_t &p)
{
    EntryHead e{};
    uint8_t entry_len = r.u8(p);
    e.type = r.u8(p + 1);
    e.pid = r.u16(p + pid_offset(e.type));
    p += 1 + size_t(entry_len);
    e.attr = p;
    uint8_t attr_len = r.u8(p);
    e.coding = r.u8(p + 1);
    p += 1 + size_t(attr_len);
    return e;
}

// A reference list: count R, a reserved byte, R references, a pad byte when R is odd.
void read_refs(MplsReader &r, size_t &p, uint32_t &len, std::vector<uint8_t> &refs)
{
    uint8_t n = r.u8(p);
    BD_ByteReader list = r.part(p + 2, n);
    if (list.bad)
        return;
    len = n;
    refs.assign(list.data, list.data + n);
    p += 2 + size_t(n) + (n & 1);
}

void size_item_tables(BD_PlayList *pl, size_t n)
{
    pl->clipname.resize(n);
    pl->codecId.resize(n);
    pl->multiangle.resize(n);
    pl->c_condition.resize(n);
    pl->stcId.resize(n);
    pl->intime.resize(n);
    pl->outtime.resize(n);
    pl->pl_uomask.resize(n);
    pl->pl_uomask2.resize(n);
    pl->pl_RAflag.resize(n);
    pl->stillmode.resize(n);
    pl->stilltime.resize(n);
    pl->angleEntries.resize(n);
    pl->angleDiffAudio.resize(n);
    pl->angleSeamlessChange.resize(n);
    pl->p_vs_length.resize(n);
    pl->p_as_length.resize(n);
    pl->pgtxs_length.resize(n);
    pl->igs_length.resize(n);
    pl->s_vs_length.resize(n);
    pl->s_as_length.resize(n);
    pl->pip_pgtxs_length.resize(n);
    pl->vs_stream_t.resize(n);
    pl->vs_pid.resize(n);
    pl->vs_coding.resize(n);
    pl->vs_format.resize(n);
    pl->vs_framerate.resize(n);
    pl->as_stream_t.resize(n);
    pl->as_pid.resize(n);
    pl->as_coding.resize(n);
    pl->as_ptype.resize(n);
    pl->as_samplerate.resize(n);
    pl->as_lang.resize(n);
    pl->pgtxs_stream_t.resize(n);
    pl->pgtxs_pid.resize(n);
    pl->pgtxs_coding.resize(n);
    pl->pgtxs_lang.resize(n);
    pl->igs_stream_t.resize(n);
    pl->igs_pid.resize(n);
    pl->igs_coding.resize(n);
    pl->igs_lang.resize(n);
    pl->s_vs_stream_t.resize(n);
    pl->s_vs_pid.resize(n);
    pl->s_vs_coding.resize(n);
    pl->s_vs_format.resize(n);
    pl->s_vs_framerate.resize(n);
    pl->s_vs_sa_ref_len.resize(n);
    pl->s_vs_sa_ref.resize(n);
    pl->s_vs_pip_ref_len.resize(n);
    pl->s_vs_pip_ref.resize(n);
    pl->s_as_stream_t.resize(n);
    pl->s_as_pid.resize(n);
    pl->s_as_coding.resize(n);
    pl->s_as_ptype.resize(n);
    pl->s_as_samplerate.resize(n);
    pl->s_as_lang.resize(n);
    pl->s_as_pa_ref_len.resize(n);
    pl->s_as_pa_ref.resize(n);
}

void size_stream_tables(BD_PlayList *pl, size_t i)
{
    size_t v = pl->p_vs_length[i], a = pl->p_as_length[i], pg = pl->pgtxs_length[i];
    size_t ig = pl->igs_length[i], sv = pl->s_vs_length[i], sa = pl->s_as_length[i];
    pl->vs_stream_t[i].resize(v);
    pl->vs_pid[i].resize(v);
    pl->vs_coding[i].resize(v);
    pl->vs_format[i].resize(v);
    pl->vs_framerate[i].resize(v);
    pl->as_stream_t[i].resize(a);
    pl->as_pid[i].resize(a);
    pl->as_coding[i].resize(a);
    pl->as_ptype[i].resize(a);
    pl->as_samplerate[i].resize(a);
    pl->as_lang[i].resize(a);
    pl->pgtxs_stream_t[i].resize(pg);
    pl->pgtxs_pid[i].resize(pg);
    pl->pgtxs_coding[i].resize(pg);
    pl->pgtxs_lang[i].resize(pg);
    pl->igs_stream_t[i].resize(ig);
    pl->igs_pid[i].resize(ig);
    pl->igs_coding[i].resize(ig);
    pl->igs_lang[i].resize(ig);
    pl->s_vs_stream_t[i].resize(sv);
    pl->s_vs_pid[i].resize(sv);
    pl->s_vs_coding[i].resize(sv);
    pl->s_vs_format[i].resize(sv);
    pl->s_vs_framerate[i].resize(sv);
    pl->s_vs_sa_ref_len[i].resize(sv);
    pl->s_vs_sa_ref[i].resize(sv);
    pl->s_vs_pip_ref_len[i].resize(sv);
    pl->s_vs_pip_ref[i].resize(sv);
    pl->s_as_stream_t[i].resize(sa);
    pl->s_as_pid[i].resize(sa);
    pl->s_as_coding[i].resize(sa);
    pl->s_as_ptype[i].resize(sa);
    pl->s_as_samplerate[i].resize(sa);
    pl->s_as_lang[i].resize(sa);
    pl->s_as_pa_ref_len[i].resize(sa);
    pl->s_as_pa_ref[i].resize(sa);
}

// Stream number table of play item i at q; p ends behind the table.
bool read_stream_table(MplsReader &r, BD_PlayList *pl, size_t i, size_t q, size_t &p)
{
    uint16_t table_len = r.u16(q);
    pl->p_vs_length[i] = r.u8(q + 4);
    pl->p_as_length[i] = r.u8(q + 5);
    pl->pgtxs_length[i] = r.u8(q + 6);
    pl->igs_length[i] = r.u8(q + 7);
    pl->s_as_length[i] = r.u8(q + 8);
    pl->s_vs_length[i] = r.u8(q + 9);
    pl->pip_pgtxs_length[i] = r.u8(q + 10);
    size_t simple = size_t(pl->p_vs_length[i]) + pl->p_as_length[i] + pl->pgtxs_length[i] +
                    pl->pip_pgtxs_length[i] + pl->igs_length[i];
    size_t least = 16 + MIN_ENTRY * simple + (MIN_ENTRY + MIN_REF_LIST) * pl->s_as_length[i] +
                   (MIN_ENTRY + 2 * MIN_REF_LIST) * pl->s_vs_length[i];
    if (!r.fits(q, least))
        return false;
    size_stream_tables(pl, i);

    p = q + 16;
    for (size_t j = 0; j < pl->p_vs_length[i]; j++) {
        EntryHead e = read_entry(r, p);
        uint8_t b = r.u8(e.attr + 2);
        pl->vs_stream_t[i][j] = e.type;
        pl->vs_pid[i][j] = e.pid;
        pl->vs_coding[i][j] = e.coding;
        pl->vs_format[i][j] = b >> 4;
        pl->vs_framerate[i][j] = b & 0x0f;
    }
    for (size_t j = 0; j < pl->p_as_length[i]; j++) {
        EntryHead e = read_entry(r, p);
        uint8_t b = r.u8(e.attr + 2);
        pl->as_stream_t[i][j] = e.type;
        pl->as_pid[i][j] = e.pid;
        pl->as_coding[i][j] = e.coding;
        pl->as_ptype[i][j] = b >> 4;
        pl->as_samplerate[i][j] = b & 0x0f;
        r.bytes(e.attr + 3, pl->as_lang[i][j].data(), 3);
    }
    for (size_t j = 0; j < pl->pgtxs_length[i]; j++) {
        EntryHead e = read_entry(r, p);
        pl->pgtxs_stream_t[i][j] = e.type;
        pl->pgtxs_pid[i][j] = e.pid;
        pl->pgtxs_coding[i][j] = e.coding;
        // A text subtitle entry has its character code byte before the language.
        size_t lang = e.attr + (e.coding == CODING_TEXT_SUBTITLE ? 3 : 2);
        r.bytes(lang, pl->pgtxs_lang[i][j].data(), 3);
    }
    // Picture-in-picture subtitle entries come right behind the PG and text
    // subtitle entries; only their count is kept, so they are stepped over by
    // their own length bytes.
    for (size_t j = 0; j < pl->pip_pgtxs_length[i]; j++)
        read_entry(r, p);
    for (size_t j = 0; j < pl->igs_length[i]; j++) {
        EntryHead e = read_entry(r, p);
        pl->igs_stream_t[i][j] = e.type;
        pl->igs_pid[i][j] = e.pid;
        pl->igs_coding[i][j] = e.coding;
        r.bytes(e.attr + 2, pl->igs_lang[i][j].data(), 3);
    }
    for (size_t j = 0; j < pl->s_as_length[i]; j++) {
        EntryHead e = read_entry(r, p);
        uint8_t b = r.u8(e.attr + 2);
        pl->s_as_stream_t[i][j] = e.type;
        pl->s_as_pid[i][j] = e.pid;
        pl->s_as_coding[i][j] = e.coding;
        pl->s_as_ptype[i][j] = b >> 4;
        pl->s_as_samplerate[i][j] = b & 0x0f;
        r.bytes(e.attr + 3, pl->s_as_lang[i][j].data(), 3);
        read_refs(r, p, pl->s_as_pa_ref_len[i][j], pl->s_as_pa_ref[i][j]);
    }
    for (size_t j = 0; j < pl->s_vs_length[i]; j++) {
        EntryHead e = read_entry(r, p);
        uint8_t b = r.u8(e.attr + 2);
        pl->s_vs_stream_t[i][j] = e.type;
        pl->s_vs_pid[i][j] = e.pid;
        pl->s_vs_coding[i][j] = e.coding;
        pl->s_vs_format[i][j] = b >> 4;
        pl->s_vs_framerate[i][j] = b & 0x0f;
        read_refs(r, p, pl->s_vs_sa_ref_len[i][j], pl->s_vs_sa_ref[i][j]);
        read_refs(r, p, pl->s_vs_pip_ref_len[i][j], pl->s_vs_pip_ref[i][j]);
    }
    if (r.bad)
        return false;
    // The table's length field must cover the entries its counts announce;
    // when it does not, the counts or the entries are damaged and nothing read
    // from the table can be trusted, so the playlist is refused. Bytes the
    // length declares beyond the known entries belong to the table and are
    // stepped over (a conforming file has none).
    size_t table_end = q + 2 + table_len;
    if (p > table_end)
        return false;
    p = table_end;
    return true;
}

void size_angle_tables(BD_PlayList *pl, size_t i, size_t angles)
{
    pl->clipname[i].resize(angles);
    pl->codecId[i].resize(angles);
    pl->stcId[i].resize(angles);
}

// Play item i at p; p ends at the next play item.
bool read_play_item(MplsReader &r, BD_PlayList *pl, size_t i, size_t &p)
{
    size_angle_tables(pl, i, 1);
    if (!read_clipname(r, p + 2, pl->clipname[i][0]))
        return false;
    r.bytes(p + 7, pl->codecId[i][0].data(), 4);
    uint8_t flags = r.u8(p + 12);
    pl->multiangle[i] = flags >> 4;
    pl->c_condition[i] = flags & 0x0f;
    pl->stcId[i][0] = r.u8(p + 13);
    pl->intime[i] = r.u32(p + 14);
    pl->outtime[i] = r.u32(p + 18);
    pl->pl_uomask[i] = r.u32(p + 22);
    pl->pl_uomask2[i] = r.u32(p + 26);
    pl->pl_RAflag[i] = r.u8(p + 30);
    pl->stillmode[i] = r.u8(p + 31);
    pl->stilltime[i] = r.u16(p + 32);

    size_t q = p + 34;
    if (pl->multiangle[i] == 1) {
        uint8_t angles = r.u8(p + 34);
        uint8_t b = r.u8(p + 35);
        pl->angleEntries[i] = angles;
        pl->angleDiffAudio[i] = b >> 1;
        pl->angleSeamlessChange[i] = b & 1;
        if (angles > 1) {
            if (!r.fits(p + 36, 10 * size_t(angles - 1)))
                return false;
            size_angle_tables(pl, i, angles);
        }
        for (unsigned a = 1; a < angles; a++) {
            size_t g = p + 36 + 10 * size_t(a - 1);
            if (!read_clipname(r, g, pl->clipname[i][a]))
                return false;
            r.bytes(g + 5, pl->codecId[i][a].data(), 4);
            pl->stcId[i][a] = r.u8(g + 9);
        }
        q = p + 36 + 10 * size_t(angles > 1 ? angles - 1 : 0);
    }
    return !r.bad && read_stream_table(r, pl, i, q, p);
}

void size_clip_tables(BD_PlayList *pl, size_t s, size_t t, size_t clips)
{
    pl->sub_clipname[s][t].resize(clips);
    pl->sub_codecId[s][t].resize(clips);
    pl->sub_stcId[s][t].resize(clips);
}

// Sub-path s at p; p ends at the next sub-path.
bool read_sub_path(MplsReader &r, BD_PlayList *pl, size_t s, size_t &p)
{
    pl->sub_type[s] = r.u8(p + 5);
    pl->sub_isrepeat[s] = r.u8(p + 7);
    uint8_t n = r.u8(p + 9);
    pl->sub_length[s] = n;
    p += 10;
    if (!r.fits(p, MIN_SUB_ITEM * n))
        return false;
    pl->sub_clipname[s].resize(n);
    pl->sub_codecId[s].resize(n);
    pl->sub_stcId[s].resize(n);
    pl->sub_c_condition[s].resize(n);
    pl->sub_multiClip[s].resize(n);
    pl->sub_intime[s].resize(n);
    pl->sub_outtime[s].resize(n);
    pl->sub_syncPlayID[s].resize(n);
    pl->sub_startPTS[s].resize(n);
    pl->sub_clipEntries[s].resize(n);
    for (size_t t = 0; t < n; t++) {
        size_clip_tables(pl, s, t, 1);
        r.bytes(p + 2, pl->sub_clipname[s][t][0].data(), 5);
        r.bytes(p + 7, pl->sub_codecId[s][t][0].data(), 4);
        uint8_t b = r.u8(p + 14);
        pl->sub_c_condition[s][t] = b & 0x1e;
        pl->sub_multiClip[s][t] = b & 1;
        pl->sub_stcId[s][t][0] = r.u8(p + 15);
        pl->sub_intime[s][t] = r.u32(p + 16);
        pl->sub_outtime[s][t] = r.u32(p + 20);
        pl->sub_syncPlayID[s][t] = r.u16(p + 24);
        pl->sub_startPTS[s][t] = r.u32(p + 26);
        if (!pl->sub_multiClip[s][t]) {
            p += 30;
            continue;
        }
        uint8_t clips = r.u8(p + 30);
        pl->sub_clipEntries[s][t] = clips;
        if (clips > 1) {
            if (!r.fits(p + 32, 10 * size_t(clips - 1)))
                return false;
            size_clip_tables(pl, s, t, clips);
        }
        for (unsigned c = 1; c < clips; c++) {
            size_t g = p + 32 + 10 * size_t(c - 1);
            r.bytes(g, pl->sub_clipname[s][t][c].data(), 5);
            r.bytes(g + 5, pl->sub_codecId[s][t][c].data(), 4);
            pl->sub_stcId[s][t][c] = r.u8(g + 9);
        }
        p += 32 + 10 * size_t(clips > 1 ? clips - 1 : 0);
        if (r.bad)
            return false;
    }
    return !r.bad;
}

bool read_marks(MplsReader &r, BD_PlayList *pl, size_t m)
{
    uint16_t n = r.u16(m + 4);
    if (!r.fits(m + 6, MARK_SIZE * n))
        return false;
    pl->mark_length = n;
    pl->mark_type.resize(n);
    pl->mark_idRef.resize(n);
    pl->mark_timestamp.resize(n);
    pl->mark_entry_es_pid.resize(n);
    pl->mark_duration.resize(n);
    for (size_t k = 0; k < n; k++) {
        size_t e = m + 6 + MARK_SIZE * k;
        pl->mark_type[k] = r.u8(e + 1);
        pl->mark_idRef[k] = r.u16(e + 2);
        pl->mark_timestamp[k] = r.u32(e + 4);
        pl->mark_entry_es_pid[k] = r.u16(e + 8);
        pl->mark_duration[k] = r.u32(e + 10);
    }
    return !r.bad;
}

// Everything after the magic bytes; false on any failure.
bool parse_body(MplsReader &r, BD_PlayList *pl)
{
    r.bytes(4, pl->version.data(), 4);
    size_t mark_start = r.u32(MPLS_MARK_ADDR);
    pl->appinf_pl_type = r.u8(45);
    pl->appinf_pl_count = r.u16(46);
    pl->appinf_pl_uomask = r.u32(48);
    pl->appinf_pl_uomask2 = r.u32(52);
    pl->appinf_pl_flags = r.u8(56);
    pl->playlength = r.u16(MPLS_PLAYLENGTH);
    pl->sublength = r.u16(MPLS_PLAYLENGTH + 2);
    if (!r.fits(MPLS_FIRST_ITEM, MIN_PLAY_ITEM * pl->playlength))
        return false;

    size_item_tables(pl, pl->playlength);
    size_t p = MPLS_FIRST_ITEM;
    for (size_t i = 0; i < pl->playlength; i++)
        if (!read_play_item(r, pl, i, p))
            return false;

    size_t subs = pl->sublength;
    if (!r.fits(p, MIN_SUB_PATH * subs))
        return false;
    pl->sub_type.resize(subs);
    pl->sub_isrepeat.resize(subs);
    pl->sub_length.resize(subs);
    pl->sub_clipname.resize(subs);
    pl->sub_codecId.resize(subs);
    pl->sub_stcId.resize(subs);
    pl->sub_c_condition.resize(subs);
    pl->sub_multiClip.resize(subs);
    pl->sub_intime.resize(subs);
    pl->sub_outtime.resize(subs);
    pl->sub_syncPlayID.resize(subs);
    pl->sub_startPTS.resize(subs);
    pl->sub_clipEntries.resize(subs);
    for (size_t s = 0; s < subs; s++)
        if (!read_sub_path(r, pl, s, p))
            return false;

    return read_marks(r, pl, mark_start);
}

}  // namespace

BD_PlayListResult orva_parsePlayListWhy(BD_PlayList *pl, const unsigned char *data, size_t size)
{
    *pl = BD_PlayList{};
    if (size < 4)
        return BD_PL_TOO_SHORT;
    if (memcmp(data, "MPLS", 4) != 0)
        return BD_PL_WRONG_MAGIC;
    MplsReader r{{data, size}};
    if (parse_body(r, pl))
        return BD_PL_OK;
    return r.bad_name ? BD_PL_BAD_CLIP_NAME : BD_PL_DAMAGED;
}

int orva_parsePlayList(BD_PlayList *pl, const unsigned char *data, size_t size)
{
    return orva_parsePlayListWhy(pl, data, size) == BD_PL_OK ? 0 : -1;
}

BD_PlayListResult orva_readPlayListWhy(BD_MovieData *mdata, const char *disc_root, int playlist_num)
{
    char mplsfile[512];
    int n = snprintf(mplsfile, sizeof mplsfile, "%s/BDMV/PLAYLIST/%05d.mpls", disc_root, playlist_num);
    if (n < 0 || size_t(n) >= sizeof mplsfile)
        return BD_PL_PATH_TOO_LONG;
    // disc_root is shorter than the path, so it fits in the record's field.
    snprintf(mdata->disc_root, sizeof mdata->disc_root, "%s", disc_root);

    std::vector<unsigned char> mplsdata;
    switch (orva_discReadFile(disc_root, mplsfile + strlen(disc_root) + 1, BD_MPLS_MAX_SIZE, &mplsdata)) {
    case BD_DISC_FILE_OK: break;
    case BD_DISC_FILE_MISSING: return BD_PL_CANT_OPEN;
    case BD_DISC_FILE_NOT_REGULAR: return BD_PL_NOT_A_FILE;
    case BD_DISC_FILE_TOO_LARGE: return BD_PL_TOO_LARGE;
    case BD_DISC_FILE_READ_ERROR: puts("can't read"); break;
    }
    // Only the bytes that arrived are parsed.
    return orva_parsePlayListWhy(&mdata->pl, mplsdata.data(), mplsdata.size());
}

int orva_readPlayList(BD_MovieData *mdata, const char *disc_root, int playlist_num)
{
    return orva_readPlayListWhy(mdata, disc_root, playlist_num) == BD_PL_OK ? 0 : -1;
}

unsigned orva_angleCount(const BD_PlayList &pl)
{
    unsigned angles = 1;
    for (size_t i = 0; i < pl.playlength; i++)
        if (pl.multiangle[i] == 1 && pl.angleEntries[i] > angles)
            angles = pl.angleEntries[i];
    return angles;
}

const char *orva_playListReason(BD_PlayListResult result)
{
    switch (result) {
    case BD_PL_OK:
        return "read";
    case BD_PL_PATH_TOO_LONG:
        return "path too long";
    case BD_PL_CANT_OPEN:
        return "can't open the file";
    case BD_PL_NOT_A_FILE:
        return "not a regular file";
    case BD_PL_TOO_LARGE:
        return "too large for a movie playlist";
    case BD_PL_TOO_SHORT:
        return "too short for a movie playlist";
    case BD_PL_WRONG_MAGIC:
        return "not a movie playlist (wrong magic)";
    case BD_PL_DAMAGED:
        return "damaged (data past the end of the file)";
    case BD_PL_BAD_CLIP_NAME:
        return "bad clip name";
    }
    return "unknown failure";
}
