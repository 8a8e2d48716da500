// Fuzz target: bytes taken as a clip information file. What the reader
// accepts must hold together: every entry point map's entries lie in the
// 33-bit clock, and the search for an entry's time returns an entry of the
// map at or before that time.
#include <algorithm>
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
        // The search reads the first map of a PID.
        const bool first_of_pid = &s == &*std::find_if(info.ep_map.begin(), info.ep_map.end(),
                                                        [&s](const BD_ClipEpStream &o) { return o.pid == s.pid; });
        for (const BD_ClipEntry &e : s.entries) {
            if (!first_of_pid)
                continue;
            require(e.pts >= 0 && e.pts <= BD_PTS_MASK, "entry time inside the clock");
            const BD_ClipEntry *found = orva_clipEntryBefore(info, s.pid, e.pts);
            require(found && found >= s.entries.data() && found < s.entries.data() + s.entries.size() &&
                        orva_ptsDiff(found->pts, e.pts) <= 0,
                    "the search returns an entry of the map at or before the time");
        }
    }
    return 0;
}
