// Fuzz target: an index file and a movie object file, and the command
// machine running every title of them. Input: the index file's length (2
// bytes), its bytes, then the movie object file's bytes.
#include <cstdio>
#include <cstdlib>

#include "nav.h"

namespace {

FILE *sink;

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "navigation invariant broken: %s\n", what);
        abort();
    }
}

// Plays a title the way the player does: each playlist to its end.
void play(BD_Hdmv *vm, uint32_t title)
{
    BD_HdmvEvent ev;
    if (!orva_hdmvStartTitle(vm, title, &ev)) {
        require(!ev.why.empty(), "a title that cannot start says why");
        return;
    }
    for (int n = 0; n < 16; n++) {
        ev = orva_hdmvRun(vm, sink);
        require(vm->object < 0 || size_t(vm->object) < vm->mobj->objects.size(), "the running object exists");
        if (ev.kind != BD_HDMV_PLAY)
            return;
        require(ev.playlist >= 0 && ev.playlist <= 99999, "a playlist of five digits");
        require(vm->object < 0 && vm->playing_object >= 0, "the object waits for its playlist");
        orva_hdmvPlaylistEnded(vm);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (!sink)
        sink = fopen("/dev/null", "w");
    if (size < 2)
        return 0;
    size_t n = size_t(data[0] << 8 | data[1]);
    if (n > size - 2)
        n = size - 2;
    static BD_Navigation nav;
    if (orva_parseIndex(&nav.index, data + 2, n) != BD_NAV_OK)
        return 0;
    if (orva_parseMovieObjects(&nav.mobj, data + 2 + n, size - 2 - n) != BD_NAV_OK)
        return 0;
    static BD_Hdmv vm;
    orva_hdmvInit(&vm, &nav.index, &nav.mobj, {});
    // Loops are cut far sooner than the player cuts them, to keep the pace.
    vm.max_steps = 20000;
    play(&vm, BD_TITLE_FIRST_PLAY);
    play(&vm, BD_TITLE_TOP_MENU);
    for (uint32_t t = 1; t <= nav.index.titles.size() && t <= 8; t++)
        play(&vm, t);
    return 0;
}
