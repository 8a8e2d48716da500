// Fuzz target: the seek's bisection over a clip file.
//
// Input: a 32-bit big-endian target time (45 kHz), then the clip file's
// bytes. The clip is written to one file of a scratch disc tree (removed at
// exit) and played by a one-item playlist from 0 to a late out time; the
// stream a successful seek publishes is closed again, so none is left open.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "m2ts.h"
#include "velorum.h"

namespace {

constexpr uint32_t OUT_TIME = 0x7fffffff;

std::string root, stream_dir, clip_path;
BD_MovieData *mdata;

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "seek invariant broken: %s\n", what);
        abort();
    }
}

void remove_tree()
{
    unlink(clip_path.c_str());
    rmdir(stream_dir.c_str());
    rmdir((root + "/BDMV").c_str());
    rmdir(root.c_str());
}

// The scratch tree lives in KINORO_FUZZ_TMP, else /dev/shm, else /tmp.
void make_tree()
{
    const char *base = getenv("KINORO_FUZZ_TMP");
    if (!base || !*base)
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/kinoro-seek-XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "scratch folder made");
    root = pattern;
    stream_dir = root + "/BDMV/STREAM";
    clip_path = stream_dir + "/00000.m2ts";
    require(mkdir((root + "/BDMV").c_str(), 0700) == 0 && mkdir(stream_dir.c_str(), 0700) == 0,
            "scratch disc tree made");
    atexit(remove_tree);

    mdata = new BD_MovieData;
    snprintf(mdata->disc_root, sizeof mdata->disc_root, "%s", root.c_str());
    BD_PlayList &pl = mdata->pl;
    pl.playlength = 1;
    pl.clipname.assign(1, std::vector<BD_ClipName>(1));
    memcpy(pl.clipname[0][0].data(), "00000", 6);
    pl.intime = {0};
    pl.outtime = {OUT_TIME};
}

// The seek's place begins a PES header: a packet with its unit start flag
// and a start code right after its header and adaptation field.
bool begins_pes(const unsigned char *clip, size_t size, long block, int packet)
{
    const size_t at = size_t(block) * M2TS_UNIT_SIZE + size_t(packet);
    if (at + M2TS_PACKET_SIZE > size)
        return false;
    const unsigned char *sp = clip + at;
    const int af_ctrl = sp[7] >> 4;
    const size_t start = af_ctrl == 3 ? 9 + size_t(sp[8]) : 8;
    return (sp[5] & 0x40) && af_ctrl != 2 && start + 3 <= M2TS_PACKET_SIZE && sp[start] == 0 &&
           sp[start + 1] == 0 && sp[start + 2] == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 4)
        return 0;
    if (!mdata)
        make_tree();
    const uint32_t pos = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    const unsigned char *clip = data + 4;
    const size_t clip_size = size - 4;
    FILE *f = fopen(clip_path.c_str(), "wb");
    require(f && fwrite(clip, 1, clip_size, f) == clip_size && fclose(f) == 0, "clip written");

    mdata->pb_status.store(BD_PAUSED);
    const int result = orva_seek(mdata, pos);
    FILE *published = mdata->fp.exchange(nullptr);
    const uint64_t units = clip_size / M2TS_UNIT_SIZE;
    require(orva_seek_units_read <= 3 * units + 64, "the search reads a bounded number of units");
    if (result == 0) {
        require(published != nullptr, "a successful seek publishes its stream");
        require(mdata->pb_status.load() == BD_SEEKED && mdata->pli.load() == 0, "place posted for item 0");
        const long block = mdata->block.load();
        const int packet = mdata->packet.load();
        require(block >= 0 && uint64_t(block) < units, "unit inside the file");
        require(packet >= 0 && packet < M2TS_UNIT_SIZE && packet % M2TS_PACKET_SIZE == 0, "packet boundary");
        require(begins_pes(clip, clip_size, block, packet), "the place begins a PES header");
        fclose(published);
    } else {
        require(result == -1, "failure is -1");
        require(published == nullptr && mdata->pb_status.load() == BD_PAUSED, "a failed seek posts nothing");
    }
    return 0;
}
