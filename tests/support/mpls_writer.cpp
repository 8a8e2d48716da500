// Writes movie playlist files in the published layout, with every start
// address and length field filled in, so that tests can describe a playlist
// instead of spelling out its bytes.

#include "mpls_writer.h"

#include <stdexcept>

#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps only the low 8 bits of v, so callers whose value may exceed 255 have to check it first, as
// put_count and put_refs do.
void put8(Bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v));
}

void put_zeros(Bytes &b, size_t n)
{
    b.insert(b.end(), n, 0);
}

// Writes exactly n characters of s (shorter strings are padded with NULs), so
// that tests can also place unusual bytes into fixed-size fields.
void put_chars(Bytes &b, const std::string &s, size_t n)
{
    for (size_t k = 0; k < n; k++)
        put8(b, k < s.size() ? static_cast<uint8_t>(s[k]) : 0);
}

// Fills a length field of `width` bytes at `at` with the bytes written after it.
void patch_length(Bytes &b, size_t at, int width)
{
    // The length field itself isn't counted, so this must run after the last byte of its block is
    // appended. With width 2 and 300 bytes following, the loop stores 0x2c at at + 1, then 0x01 at
    // at: big-endian, filled from the last byte back.
    size_t len = b.size() - at - width;
    for (int k = width - 1; k >= 0; k--, len >>= 8)
        b[at + k] = static_cast<uint8_t>(len);
}

// Overwrites four bytes that are already in b, high byte first; the buffer must reach at least at
// + 4. Used for start addresses, which are known only once the earlier sections are written.
void patch32(Bytes &b, size_t at, uint32_t v)
{
    for (int k = 3; k >= 0; k--, v >>= 8)
        b[at + k] = static_cast<uint8_t>(v);
}

constexpr uint8_t CODING_TEXT_SUBTITLE = 0x92;

// Selects the layout of a stream's attribute part and whether reference lists follow it. PG,
// picture-in-picture PG and IG streams all go through subtitle.
enum class Kind { video, audio, subtitle, sec_audio, sec_video };

// Writes a count byte, a zero byte and the references, then pads to an even size: three references
// take 2 + 3 + 1 = 6 bytes, an empty list just 2.
void put_refs(Bytes &b, const std::vector<uint8_t> &refs)
{
    if (refs.size() > 255)
        throw std::invalid_argument("too many references");
    put8(b, refs.size());
    put8(b, 0);
    b.insert(b.end(), refs.begin(), refs.end());
    if (refs.size() & 1)
        put8(b, 0);
}

// Both length bytes are computed up front instead of being patched, so what is written after each
// must add up to exactly that number. The extra fields lengthen a part with zeros and raise its
// length to match, which lets a test check that a reader skips by length.
void put_stream(Bytes &b, const MplsStream &s, Kind kind)
{
    // stream entry part: type, the sub-path references of types 2 to 4, PID,
    // reserved up to 9 bytes
    put8(b, 9 + s.entry_extra);
    put8(b, s.stream_type);
    // Type 3 carries one reference byte, types 2 and 4 carry two, any other type none. The padding
    // below shrinks by the same number, so the part stays 9 bytes: for type 2 that is 1 + 2 + 2
    // (PID) + 4 zeros.
    size_t refs = s.stream_type == 3 ? 1 : s.stream_type == 2 || s.stream_type == 4 ? 2 : 0;
    if (refs >= 1)
        put8(b, s.subpath_id);
    if (refs == 2)
        put8(b, s.subclip_id);
    put16(b, s.pid);
    put_zeros(b, 6 - refs + s.entry_extra);
    // attribute part
    put8(b, 5 + s.attr_extra);
    put8(b, s.coding);
    switch (kind) {
    case Kind::video:
    case Kind::sec_video:
        // Format goes in the high four bits and rate in the low four: format 6 with rate 1 gives
        // 0x61.
        put8(b, (s.format & 0x0f) << 4 | (s.rate & 0x0f));
        put_zeros(b, 3);
        break;
    case Kind::audio:
    case Kind::sec_audio:
        put8(b, (s.format & 0x0f) << 4 | (s.rate & 0x0f));
        put_chars(b, s.lang, 3);
        break;
    case Kind::subtitle:
        // A text subtitle has its character code before the language, other subtitles have a zero
        // byte after it. Either way four bytes follow the coding byte, which keeps the length of 5
        // right.
        if (s.coding == CODING_TEXT_SUBTITLE)
            put8(b, 0x01);  // character code
        put_chars(b, s.lang, 3);
        if (s.coding != CODING_TEXT_SUBTITLE)
            put8(b, 0);
        break;
    }
    put_zeros(b, s.attr_extra);
    // The reference lists come after the attribute part and are not counted in its length byte.
    // Secondary audio has one list, secondary video two.
    if (kind == Kind::sec_audio)
        put_refs(b, s.refs1);
    if (kind == Kind::sec_video) {
        put_refs(b, s.refs1);
        put_refs(b, s.refs2);
    }
}

void put_count(Bytes &b, size_t n)
{
    if (n > 255)
        throw std::invalid_argument("more than 255 entries of an 8-bit count");
    put8(b, n);
}

// Appends one play item as two nested blocks, the item and its stream table, each starting with a
// 16-bit length that stays zero until the content is complete.
void put_play_item(Bytes &b, const MplsPlayItem &it)
{
    size_t start = b.size();
    put16(b, 0);
    put_chars(b, it.clip, 5);
    put_chars(b, it.codec, 4);
    put8(b, 0);
    // Bit 4 announces the angle block written further down, so both must depend on the same flag;
    // the connection value fills the low four bits.
    put8(b, (it.multiangle ? 0x10 : 0) | (it.connection & 0x0f));
    put8(b, it.stc);
    put32(b, it.in);
    put32(b, it.out);
    put32(b, it.uomask);
    put32(b, it.uomask2);
    put8(b, it.ra_flag);
    put8(b, it.still_mode);
    put16(b, it.still_time);
    if (it.multiangle) {
        // The count is taken from the description, not from the size of angles, so a caller that
        // adds angles has to set angle_count as well.
        put8(b, it.angle_count);
        put8(b, it.angle_flags);
        for (const MplsAngle &a : it.angles) {
            put_chars(b, a.clip, 5);
            put_chars(b, a.codec, 4);
            put8(b, a.stc);
        }
    }

    // Start of the stream table: its length, two zero bytes, seven counts and five zero bytes,
    // then the stream entries.
    size_t table = b.size();
    put16(b, 0);
    put16(b, 0);
    put_count(b, it.video.size());
    put_count(b, it.audio.size());
    put_count(b, it.pg.size());
    put_count(b, it.ig.size());
    put_count(b, it.sec_audio.size());
    put_count(b, it.sec_video.size());
    put_count(b, it.pip_pg.size());
    put_zeros(b, 5);
    for (const MplsStream &s : it.video)
        put_stream(b, s, Kind::video);
    for (const MplsStream &s : it.audio)
        put_stream(b, s, Kind::audio);
    for (const MplsStream &s : it.pg)
        put_stream(b, s, Kind::subtitle);
    // Picture-in-picture PG entries are written between the PG and IG ones, although their count
    // comes last of the seven. The order of these loops is the only thing that tells a reader
    // which list an entry belongs to.
    for (const MplsStream &s : it.pip_pg)
        put_stream(b, s, Kind::subtitle);
    for (const MplsStream &s : it.ig)
        put_stream(b, s, Kind::subtitle);
    for (const MplsStream &s : it.sec_audio)
        put_stream(b, s, Kind::sec_audio);
    for (const MplsStream &s : it.sec_video)
        put_stream(b, s, Kind::sec_video);
    put_zeros(b, it.table_extra);
    // table_extra zeros are already in the buffer, so both the table length and the item length
    // include them. Patching changes no sizes, so the two calls don't affect each other.
    patch_length(b, table, 2);
    patch_length(b, start, 2);
}

// The sub-path has a 32-bit length, while each of its items has a 16-bit one of its own.
void put_sub_path(Bytes &b, const MplsSubPath &sp)
{
    size_t start = b.size();
    put32(b, 0);
    put8(b, 0);
    put8(b, sp.type);
    put8(b, 0);
    put8(b, sp.repeat);
    put8(b, 0);
    put_count(b, sp.items.size());
    for (const MplsSubPlayItem &t : sp.items) {
        size_t item = b.size();
        put16(b, 0);
        put_chars(b, t.clip, 5);
        put_chars(b, t.codec, 4);
        put_zeros(b, 3);
        // Unlike in a play item, the connection value sits one bit up, with the multi-clip flag in
        // bit 0: connection 1 with several clips gives 0x03.
        put8(b, (t.connection & 0x0f) << 1 | (t.multiclip ? 1 : 0));
        put8(b, t.stc);
        put32(b, t.in);
        put32(b, t.out);
        put16(b, t.sync_item);
        put32(b, t.sync_pts);
        if (t.multiclip) {
            // The item's own clip, written above, counts as the first, so clips holds only the
            // further ones: two entries there give a count of 3. The limit of 255 therefore allows
            // 254 entries.
            put_count(b, t.clips.size() + 1);
            put8(b, 0);
            for (const MplsSubClip &c : t.clips) {
                put_chars(b, c.clip, 5);
                put_chars(b, c.codec, 4);
                put8(b, c.stc);
            }
        }
        patch_length(b, item, 2);
    }
    patch_length(b, start, 4);
}

}  // namespace

// Builds the whole file in one buffer: a 40-byte header, the application information, the play
// list section and the mark section. Throws std::invalid_argument when a list is too long for its
// count field.
std::vector<uint8_t> mpls_write(const MplsDesc &desc)
{
    if (desc.items.size() > 0xffff || desc.subpaths.size() > 0xffff || desc.marks.size() > 0xffff)
        throw std::invalid_argument("more than 65535 entries of a 16-bit count");
    Bytes b;
    put_chars(b, "MPLS", 4);
    put_chars(b, desc.version, 4);
    put32(b, 0);  // play list section, patched below
    put32(b, 0);  // mark section, patched below
    put32(b, 0);  // no extension data
    put_zeros(b, 20);

    // application information block of 14 bytes
    size_t appinf = b.size();
    put32(b, 0);
    put8(b, 0);
    put8(b, desc.pl_type);
    put16(b, 0);  // playback count
    put32(b, 0);  // user-operation mask
    put32(b, 0);
    put16(b, 0);  // flags
    patch_length(b, appinf, 4);

    // The address is counted from the start of the file. The header takes 40 bytes and the
    // application information 4 + 14, so this stores 58 at offset 8.
    patch32(b, 8, static_cast<uint32_t>(b.size()));
    size_t section = b.size();
    put32(b, 0);
    put16(b, 0);
    put16(b, desc.items.size());
    put16(b, desc.subpaths.size());
    for (const MplsPlayItem &it : desc.items)
        put_play_item(b, it);
    for (const MplsSubPath &sp : desc.subpaths)
        put_sub_path(b, sp);
    patch_length(b, section, 4);

    // The mark section starts wherever the play items and sub-paths ended, so its address can be
    // filled in only now.
    patch32(b, 12, static_cast<uint32_t>(b.size()));
    size_t marks = b.size();
    put32(b, 0);
    put16(b, desc.marks.size());
    // Each mark takes 14 bytes; three marks give a section length of 2 + 3 * 14 = 44.
    for (const MplsMark &m : desc.marks) {
        put8(b, 0);
        put8(b, m.type);
        put16(b, m.item);
        put32(b, m.time);
        put16(b, m.pid);
        put32(b, m.duration);
    }
    patch_length(b, marks, 4);
    return b;
}

// Describes a title with one play item, one video stream, an audio stream per PID given (none for
// an empty list) and one PG stream. Fields not set here keep the defaults of their structs, and
// the caller can alter the result before passing it to mpls_write.
MplsDesc mpls_simple_title(uint32_t in, uint32_t out, std::vector<uint32_t> mark_times,
                           std::vector<uint16_t> audio_pids, uint8_t rate)
{
    MplsDesc d;
    MplsPlayItem it;
    it.in = in;
    it.out = out;
    MplsStream v;
    v.pid = 0x1011;
    v.coding = 0x1b;  // H.264
    v.format = 6;     // 1080p
    v.rate = rate;
    it.video.push_back(v);
    for (uint16_t pid : audio_pids) {
        MplsStream a;
        a.pid = pid;
        a.coding = 0x81;  // AC-3
        a.format = 3;     // stereo
        a.rate = 1;       // 48 kHz
        it.audio.push_back(a);
    }
    MplsStream pg;
    pg.pid = 0x1200;
    pg.coding = 0x90;  // presentation graphics
    it.pg.push_back(pg);
    d.items.push_back(it);
    for (uint32_t t : mark_times) {
        MplsMark m;
        m.time = t;
        d.marks.push_back(m);
    }
    return d;
}
