// Discs for extended mode's one-process session, from clips encoded at test
// time.

#include "session_disc.h"

#include <cstdio>
#include <filesystem>

#include "media.h"
#include "mpls_writer.h"
#include "nav_writer.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

std::string clip_name(int n)
{
    char name[16];
    snprintf(name, sizeof name, "%05d", n);
    return name;
}

// A clip of its own tone on both channels, copied to the disc as clip `name`;
// the play item that plays it whole (its streams as make_title's).
MplsPlayItem add_tone_clip(const std::string &root, const std::string &name, int tone, double seconds)
{
    ClipSpec spec;
    spec.seconds = seconds;
    spec.tones = {tone, tone};
    const std::string clip_path = encode_clip(spec);
    fs::create_directories(root + "/BDMV/STREAM");
    fs::copy_file(clip_path, root + "/BDMV/STREAM/" + name + ".m2ts", fs::copy_options::overwrite_existing);
    return title_playlist(spec, clip_path, {}, name).items.at(0);
}

void write_index(const std::string &root, const std::vector<NavCmd> &title_commands)
{
    IndexDesc index;
    index.titles = {{1, 0, 0}};
    write_file(root + "/BDMV/index.bdmv", index_write(index));
    write_file(root + "/BDMV/MovieObject.bdmv", mobj_write({{false, false, false, title_commands}}));
}

// A chapter at the start of the playlist's first item.
MplsMark start_mark(const MplsPlayItem &first)
{
    MplsMark m;
    m.time = first.in;
    return m;
}

}  // namespace

void make_session_title(const std::string &root, const std::vector<int> &tones, double seconds)
{
    std::vector<NavCmd> commands;
    for (size_t k = 0; k < tones.size(); k++) {
        const int n = int(k) + 1;
        MplsDesc d;
        d.items.push_back(add_tone_clip(root, clip_name(n), tones[k], seconds));
        d.marks.push_back(start_mark(d.items[0]));
        make_disc(root, mpls_write(d), n);
        commands.push_back(nav_play(uint32_t(n)));
    }
    write_index(root, commands);
}

void make_item_title(const std::string &root, const std::vector<SessionItem> &items, uint64_t playlist_uo_mask)
{
    MplsDesc d;
    for (size_t k = 0; k < items.size(); k++) {
        const SessionItem &s = items[k];
        MplsPlayItem it = add_tone_clip(root, clip_name(int(k) + 1), s.tone, s.seconds);
        it.still_mode = s.still_mode;
        it.still_time = s.still_time;
        it.uomask = uint32_t(s.uo_mask >> 32);
        it.uomask2 = uint32_t(s.uo_mask);
        d.items.push_back(it);
    }
    if (!d.items.empty())
        d.marks.push_back(start_mark(d.items[0]));
    std::vector<uint8_t> mpls = mpls_write(d);
    // The playlist's mask lies in its application information block, which
    // begins after the 40-byte header: past its length, a reserved byte, the
    // playback type and the playback count.
    for (int k = 0; k < 8; k++)
        mpls.at(48 + size_t(k)) = uint8_t(playlist_uo_mask >> (56 - 8 * k));
    make_disc(root, mpls, 1);
    write_index(root, {nav_play(1)});
}
