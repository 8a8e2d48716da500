// Fuzz target: menu segments into the interactive graphics decoder, and a
// decoded menu driven by user operations on the real command machine, with
// the overlay and the page's effects drawn after each one.
//
// Input: one byte n (the low 4 bits: how many operation bytes follow), the n
// operation bytes (each: its low 3 bits the operation, the rest an argument),
// then segments laid end to end.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ig.h"
#include "menu.h"
#include "nav.h"

namespace {

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "menu invariant broken: %s\n", what);
        abort();
    }
}

void check(const BD_MenuState &s, const BD_IgMenu &menu)
{
    require(s.selected == BD_IG_NONE || orva_menuButton(s, s.selected), "the selection is a shown button");
    BD_MenuOverlay o;
    orva_menuRender(s, 3, &o);
    require(o.pixels.size() == size_t(menu.composition.width) * menu.composition.height * 4,
            "the overlay has the composition's size");
    for (bool out_effect : {false, true})
        for (size_t k = 0; orva_menuRenderEffect(s, out_effect, k, &o); k++)
            ;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t ops = std::min<size_t>(data[0] & 0xf, size - 1);
    const uint8_t *op = data + 1;
    BD_IgMenu menu;
    std::string why;
    if (!orva_igDecode(data + 1 + ops, size - 1 - ops, &menu, &why)) {
        require(!why.empty(), "a refusal says why");
        return 0;
    }
    for (const BD_IgObject &o : menu.objects)
        require(o.pixels.size() == size_t(o.width) * o.height, "an object has all its pixels");
    if (menu.composition.width > 2048 || menu.composition.height > 2048)
        return 0;  // keeps each run's overlay small; the decoder was already exercised

    // A disc of one title whose object plays playlist 1 (the menu's).
    BD_Index index;
    index.titles.push_back({BD_OBJ_HDMV, 0, 0, 0, {}});
    BD_MovieObjects mobj;
    mobj.objects.push_back({false, false, false, {{0x22000000, 1, 0}}});
    BD_Hdmv vm;
    orva_hdmvInit(&vm, &index, &mobj, {});
    vm.max_steps = 2000;
    BD_HdmvEvent ev;
    orva_hdmvStartTitle(&vm, 1, &ev);
    orva_hdmvRun(&vm, stderr);

    FILE *err = fopen("/dev/null", "w");
    BD_MenuState s;
    orva_menuOpen(&s, &menu, &vm, err);
    check(s, menu);
    for (size_t k = 0; k < ops; k++) {
        const unsigned arg = op[k] >> 3;
        switch (op[k] & 7) {
        case 0: orva_menuMove(&s, BD_MenuDirection(arg & 3), &vm, err); break;
        case 1: orva_menuActivate(&s, &vm, err); break;
        case 2: orva_menuPopup(&s, arg & 1); break;
        case 3: orva_menuSelect(&s, orva_menuButtonAt(s, int(arg * 8), int(arg * 4)), arg & 1, &vm, err); break;
        case 4: orva_menuSelect(&s, uint16_t(arg), false, &vm, err); break;
        case 5: orva_menuUserTimeout(&s); break;
        default: orva_menuSetPage(&s, int(arg), &vm); break;
        }
        check(s, menu);
    }
    fclose(err);
    return 0;
}
