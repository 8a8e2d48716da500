// Fuzz target: bytes taken as a clip information file. What the reader
// accepts must hold together: every entry point map's entries lie in the
// 33-bit clock and its search returns one of them.
#include <cstdio>
#include <cstdlib>

#include "clpi.h"
#include "engine.h"

namespace {

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "clip information invariant broken: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    BD_ClipInfo info;
    if (orva_parseClipInfo(data, size, &info) != 0) {
        require(info.stc.empty() && info.streams.empty() && info.ep_map.empty(), "a refused file leaves nothing");
        return 0;
    }
    for (const BD_ClipEpStream &s : info.ep_map) {
        for (const BD_ClipEntry &e : s.entries) {
            require(e.pts >= 0 && e.pts <= BD_PTS_MASK, "entry time inside the clock");
            const BD_ClipEntry *found = orva_clipEntryBefore(info, s.pid, e.pts);
            require(found && found >= s.entries.data() && found < s.entries.data() + s.entries.size(),
                    "the search returns an entry of the map");
        }
    }
    return 0;
}
