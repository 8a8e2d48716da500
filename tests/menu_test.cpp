// Menus: the interactive graphics decoder against the writer, damaged
// streams, and the button model driven on the real command machine.
#include "ig.h"
#include "ig_writer.h"
#include "menu.h"
#include "nav.h"
#include "nav_writer.h"
#include "m2ts.h"
#include "rle.h"
#include "ts_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes a stream that is expected to be good. The check is an EXPECT because a fatal assertion
// cannot be used in a function that returns a value; after a failure the caller gets the menu as
// far as it was filled.
BD_IgMenu decode(const Bytes &stream)
{
    BD_IgMenu menu;
    std::string why;
    EXPECT_TRUE(orva_igDecode(stream.data(), stream.size(), &menu, &why)) << why;
    return menu;
}

void expect_state(const BD_IgButtonState &got, const IgStateDesc &want)
{
    EXPECT_EQ(got.first, want.first);
    EXPECT_EQ(got.last, want.last);
    EXPECT_EQ(got.sound, want.sound);
}

// Every field the description gave comes back, whichever way it was cut.
TEST(IgDecoder, ReadsWhatTheWriterWrote)
{
    struct Case {
        bool popup;
        // Largest piece of composition data and of object data put into one segment. Pieces of 7,
        // 3 and 1 bytes make fields straddle segments, so the decoder has to join them before it
        // reads.
        size_t chunk, object_chunk;
    } cases[] = {{false, 0xff00, 0xff00}, {true, 0xff00, 0xff00}, {false, 7, 3}, {true, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("popup " + std::to_string(c.popup) + " chunk " + std::to_string(c.chunk));
        const IgCompositionDesc want = ig_sample_composition(c.popup);
        const BD_IgMenu menu = decode(ig_join(ig_sample_display_set(c.popup, c.chunk, c.object_chunk)));
        const BD_IgComposition &ic = menu.composition;
        EXPECT_EQ(ic.width, want.width);
        EXPECT_EQ(ic.height, want.height);
        EXPECT_EQ(ic.state, want.state);
        EXPECT_EQ(ic.ui_model, c.popup ? BD_IG_POPUP : BD_IG_ALWAYS_ON);
        EXPECT_EQ(ic.stream_model, BD_IG_MULTIPLEXED);
        EXPECT_EQ(ic.user_timeout, want.user_timeout);
        // The sizes are asserted before each loop, since the loops index the decoded lists by the
        // counts of the description.
        ASSERT_EQ(ic.pages.size(), want.pages.size());
        for (size_t p = 0; p < want.pages.size(); p++) {
            const BD_IgPage &gp = ic.pages[p];
            const IgPageDesc &wp = want.pages[p];
            EXPECT_EQ(gp.id, wp.id);
            EXPECT_EQ(gp.uo_mask, wp.uo_mask);
            EXPECT_EQ(gp.default_selected, wp.default_selected);
            ASSERT_EQ(gp.in_effects.effects.size(), wp.in_effects.effects.size());
            for (size_t e = 0; e < wp.in_effects.effects.size(); e++) {
                EXPECT_EQ(gp.in_effects.effects[e].duration, wp.in_effects.effects[e].duration);
                ASSERT_EQ(gp.in_effects.effects[e].objects.size(), wp.in_effects.effects[e].objects.size());
                // Only the first object of an effect is compared, so an effect in the sample needs
                // at least one object.
                EXPECT_EQ(gp.in_effects.effects[e].objects[0].object, wp.in_effects.effects[e].objects[0].object);
            }
            ASSERT_EQ(gp.groups.size(), wp.groups.size());
            for (size_t g = 0; g < wp.groups.size(); g++) {
                EXPECT_EQ(gp.groups[g].default_button, wp.groups[g].default_button);
                ASSERT_EQ(gp.groups[g].buttons.size(), wp.groups[g].buttons.size());
                for (size_t b = 0; b < wp.groups[g].buttons.size(); b++) {
                    const BD_IgButton &gb = gp.groups[g].buttons[b];
                    const IgButtonDesc &wb = wp.groups[g].buttons[b];
                    EXPECT_EQ(gb.id, wb.id);
                    EXPECT_EQ(gb.auto_action, wb.auto_action);
                    EXPECT_EQ(gb.x, wb.x);
                    EXPECT_EQ(gb.y, wb.y);
                    EXPECT_EQ(gb.up, wb.up);
                    EXPECT_EQ(gb.down, wb.down);
                    EXPECT_EQ(gb.left, wb.left);
                    EXPECT_EQ(gb.right, wb.right);
                    expect_state(gb.normal, wb.normal);
                    expect_state(gb.selected, wb.selected);
                    expect_state(gb.activated, wb.activated);
                    ASSERT_EQ(gb.commands.size(), wb.commands.size());
                    for (size_t k = 0; k < wb.commands.size(); k++) {
                        EXPECT_EQ(gb.commands[k].op, wb.commands[k].op);
                        EXPECT_EQ(gb.commands[k].dst, wb.commands[k].dst);
                        EXPECT_EQ(gb.commands[k].src, wb.commands[k].src);
                    }
                }
            }
        }
        // The sample's objects are numbered three to a button, in the order normal, selected,
        // activated. Button 2's selected picture is therefore object 7.
        const BD_IgObject *o = orva_igObject(menu, 3 * 2 + 1);  // button 2, selected
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->width, 16);
        ASSERT_EQ(o->height, 8);
        EXPECT_EQ(o->pixels[0], 2);
        // Pixels are palette entries stored row by row. Index 16 * 4 + 5 = 69 is column 5 of row 4
        // in a picture 16 wide; 16 * 8 - 1 = 127 is its last pixel.
        EXPECT_EQ(o->pixels[16 * 4 + 5], 0);  // the transparent row
        EXPECT_EQ(o->pixels[16 * 8 - 1], 2);
        const BD_IgPalette *pal = orva_igPalette(menu, 0);
        ASSERT_NE(pal, nullptr);
        // Entry 2 colours the selected pictures; its luma of 120 is the value the overlay test
        // looks for.
        EXPECT_EQ(pal->entries[2].y, 120);
        EXPECT_EQ(pal->entries[2].cb, 200);
    }
}

// Through the transport stream as a clip carries it: segments of every
// size, some spread over several source packets, each payload a segment.
TEST(IgDecoder, ReadsAMenuFromTheDemultiplexer)
{
    Bytes clip;
    ig_write_display_set(clip, 90000, ig_sample_display_set(true, 300, 150));
    ts_pad_to_unit(clip);
    ASSERT_EQ(m2tsInitialize(), 0);
    // The menu's stream stands among others that the demultiplexer is asked for. A PID has 13
    // bits, so 0xffff can match no packet.
    const int pids[4] = {0x1011, 0x1100, IG_PID, 0xffff};
    BD_IgDecoder dec;
    std::string why;
    int done = 0;
    // Whole source packets are fed one at a time; a remainder shorter than a packet would be left
    // out.
    for (size_t at = 0; at + M2TS_PACKET_SIZE <= clip.size(); at += M2TS_PACKET_SIZE) {
        int pid = -1;
        int32_t length = 0;
        // A segment spread over several packets is reported complete only at its last one, so the
        // packets before it give nothing to decode yet.
        if (m2tsSet192Data(clip.data() + at, &pid, &length, pids) != M2TS_COMPLETE)
            continue;
        ASSERT_EQ(pid, IG_PID);
        EXPECT_EQ(m2tsStreamPts(pid), 90000);
        int32_t len = 0;
        // The segment is handed to the decoder at once, before another packet goes into the
        // demultiplexer that supplied the pointer.
        const unsigned char *seg = get_m2tsStreamData(pid, &len);
        const BD_IgResult r = orva_igSegment(&dec, seg, size_t(len), &why);
        ASSERT_NE(r, BD_IG_DAMAGED) << why;
        // The comparison adds 1 when it holds. The total of 1 below shows that just one segment,
        // the one closing the display set, reports the menu as done.
        done += r == BD_IG_DONE;
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(dec.menu.composition.ui_model, BD_IG_POPUP);
    EXPECT_EQ(dec.menu.composition.pages.size(), 2u);
    // An object lost on the way would leave some button state without its first picture, so all
    // three states are looked up, those of hidden buttons included.
    for (const BD_IgPage &p : dec.menu.composition.pages)
        for (const BD_IgOverlapGroup &g : p.groups)
            for (const BD_IgButton &b : g.buttons)
                for (const BD_IgButtonState *st : {&b.normal, &b.selected, &b.activated})
                    EXPECT_NE(orva_igObject(dec.menu, st->first), nullptr) << "button " << b.id;
}

// A second display set of the stream: an epoch start forgets the objects of
// the last epoch, an acquisition point or a normal case keeps them.
TEST(IgDecoder, ObjectsLastForTheirEpoch)
{
    // Composition states: 2 is the epoch start, the one value for which objects and palettes must
    // be gone afterwards.
    for (uint8_t state : {0, 1, 2}) {
        BD_IgDecoder dec;
        std::string why;
        std::vector<PgsSegment> stream = ig_sample_display_set();
        IgCompositionDesc next = ig_sample_composition();
        next.state = state;
        next.number = 1;
        // The second display set brings a composition and an end, but no palette and no object.
        // Whatever is found after it can only have come from the first set.
        for (PgsSegment &seg : ig_composition(next))
            stream.push_back(std::move(seg));
        stream.push_back(pgs_end());
        int done = 0;
        for (const PgsSegment &seg : stream) {
            const BD_IgResult r = orva_igSegment(&dec, seg.data(), seg.size(), &why);
            ASSERT_NE(r, BD_IG_DAMAGED) << why;
            done += r == BD_IG_DONE;
        }
        // One DONE for each end segment. The composition number of 1 checked next shows that the
        // second composition took the place of the first.
        EXPECT_EQ(done, 2);
        EXPECT_EQ(dec.menu.composition.number, 1);
        EXPECT_EQ(dec.menu.objects.empty(), state == 2) << int(state);
        EXPECT_EQ(orva_igPalette(dec.menu, 0) == nullptr, state == 2) << int(state);
    }
}

TEST(IgDecoder, EveryTruncationIsRefused)
{
    // The pieces of 9 bytes give many more segment borders, so some cuts fall exactly between two
    // whole segments. There no single segment is damaged, and the refusal has to come from the
    // unfinished display set.
    for (size_t chunk : {size_t(0xff00), size_t(9)}) {
        const Bytes stream = ig_join(ig_sample_display_set(true, chunk, 5));
        // n stops one short of the whole stream, which would decode. n = 0 is the empty stream,
        // and it too must be refused with a reason.
        for (size_t n = 0; n < stream.size(); n++) {
            BD_IgMenu menu;
            std::string why;
            ASSERT_FALSE(orva_igDecode(stream.data(), n, &menu, &why)) << n;
            ASSERT_FALSE(why.empty()) << n;
        }
    }
}

// A segment changed into one whose counts or lengths do not hold.
TEST(IgDecoder, DamagedSegmentsAreRefusedWithTheirReason)
{
    const IgCompositionDesc desc = ig_sample_composition();
    const Bytes data = ig_composition_data(desc);
    // Closes the given segments with an end segment and joins them, so that a missing end is not
    // what gets them refused.
    const auto with = [](std::vector<PgsSegment> first) {
        std::vector<PgsSegment> set = std::move(first);
        set.push_back(pgs_end());
        return ig_join(set);
    };
    std::vector<PgsSegment> more_pages = ig_composition(desc);
    // The offset adds up to 37 in the composition's first segment and follows the layout the
    // writer produces. A field added or resized before the page count moves it, and the case would
    // then damage something else.
    more_pages[0][3 + 12 + 1 + 10 + 3 + 8] = 9;  // the page count: nine pages in the room of two
    // Pieces of 20 bytes spread the composition over several segments; with the first one erased
    // the stream begins with a continuation. If the composition fitted in one piece, nothing of it
    // would be left and another reason would be given.
    std::vector<PgsSegment> continuation = ig_composition(desc, 20);
    continuation.erase(continuation.begin());
    // Well-formed run-length data, but 48 pixels in three rows, while the object announces 16 by
    // 2. The case shows that surplus rows are refused and not dropped.
    const Bytes rows = pgs_rle_encode(Bytes(16 * 3, 1), 16, 3);  // three rows for an object of two
    const Bytes cut_code = {0x00, 0x4f};                          // a long run missing its last byte
    struct Case {
        const char *name;
        Bytes stream;
        const char *why;
    } cases[] = {
        {"announced longer", with(ig_composition(desc, 0xff00, long(data.size()) + 1)), "less data than its length"},
        {"announced shorter", with(ig_composition(desc, 0xff00, long(data.size()) - 1)), "more data than its length"},
        {"count past the end", with(more_pages), "a count leads past its end"},
        {"continuation alone", with(continuation), "a continuation without its start"},
        {"no composition", with({pgs_palette({{1, 1, 1, 1, 1}})}), "without an interactive composition"},
        {"object rows", with({ig_composition(desc)[0], pgs_object(7, 0, PGS_SEQ_WHOLE, 16, 2, rows)}),
         "object 7: run-length data damaged"},
        {"object code cut", with({ig_composition(desc)[0], pgs_object(7, 0, PGS_SEQ_WHOLE, 16, 2, cut_code)}),
         "object 7: run-length data damaged"},
        {"object unfinished", with({ig_composition(desc)[0], pgs_object(7, 0, PGS_SEQ_FIRST, 4, 4, {1}, 9)}),
         "inside a fragmented segment"},
        {"object too large", with({ig_composition(desc)[0], pgs_object(7, 0, PGS_SEQ_WHOLE, 0xffff, 0xffff, {0, 0})}),
         "object 7: the menu's objects exceed the picture memory"},
        {"composition too large", with(ig_composition(desc, 0xff00, 0xffffff)), "larger than a menu can be"},
        {"palette entry cut", with({ig_composition(desc)[0], pgs_segment(0x14, {0, 0, 1, 2, 3})}),
         "palette: an entry cut short"},
    };
    // The reasons are searched for as part of the message, which may say more around them. The
    // checks do not stop the test, so one wrong reason does not hide the cases after it.
    for (const Case &c : cases) {
        BD_IgMenu menu;
        std::string why;
        EXPECT_FALSE(orva_igDecode(c.stream.data(), c.stream.size(), &menu, &why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

TEST(Rle, RowsAndRunsAreCutToTheObject)
{
    // A run longer than the row is cut; a row with no end of line before the
    // data ends leaves the rest at entry 0.
    const Bytes d = {0x00, 0x80 | 5, 7, 0x00, 0x00, 3};
    std::vector<uint8_t> px;
    // In an object 3 wide and 2 high, the run of five 7s fills row 0 with three and loses two
    // instead of spilling into row 1. After the end of line comes a single 3, and the two pixels
    // left over stay 0.
    ASSERT_TRUE(orva_rleDecode(d.data(), d.size(), 3, 2, &px));
    EXPECT_EQ(px, (std::vector<uint8_t>{7, 7, 7, 3, 0, 0}));
}

// The sample menu opened on a machine whose movie object plays the menu's
// playlist (1) and then playlist 5.
struct Menu {
    // The machine and the menu state are set up on the addresses of nav and ig, so all of them
    // live together in one object and last equally long.
    BD_Navigation nav;
    BD_Hdmv vm;
    BD_IgMenu ig;
    BD_MenuState s;
    // Takes the messages of the machine and is closed by the destructor. A Menu is used in place
    // and not copied, since a copy would close the same file again.
    FILE *err = tmpfile();

    // Starts title 1 and runs its object up to the first play, which leaves the object waiting
    // behind playlist 1 with the play of 5 still to come. Then the menu is decoded and opened on
    // that machine. The checks are EXPECTs because fatal assertions cannot be used in a
    // constructor.
    explicit Menu(IgCompositionDesc desc = ig_sample_composition())
    {
        IndexDesc index;
        index.titles.push_back({1, 0, 0});
        const Bytes i = index_write(index), m = mobj_write({{false, false, false, {nav_play(1), nav_play(5)}}});
        EXPECT_EQ(orva_parseIndex(&nav.index, i.data(), i.size()), BD_NAV_OK);
        EXPECT_EQ(orva_parseMovieObjects(&nav.mobj, m.data(), m.size()), BD_NAV_OK);
        orva_hdmvInit(&vm, &nav.index, &nav.mobj, {});
        BD_HdmvEvent ev;
        EXPECT_TRUE(orva_hdmvStartTitle(&vm, 1, &ev));
        EXPECT_EQ(orva_hdmvRun(&vm, err).playlist, 1);
        // The composition comes from desc, while palettes, objects and the end come from the
        // sample set. Skipping one segment of that set drops its own composition, which works as
        // long as that composition fits in a single segment.
        std::vector<PgsSegment> set = ig_composition(desc);
        const std::vector<PgsSegment> rest = ig_sample_display_set();
        set.insert(set.end(), rest.begin() + 1, rest.end());
        ig = decode(ig_join(set));
        const BD_MenuResult r = orva_menuOpen(&s, &ig, &vm, err);
        EXPECT_TRUE(r.ok) << r.why;
    }
    ~Menu() { fclose(err); }
    BD_MenuResult move(BD_MenuDirection d) { return orva_menuMove(&s, d, &vm, err); }
    BD_MenuResult activate() { return orva_menuActivate(&s, &vm, err); }
};

TEST(MenuModel, MovesFollowTheNeighboursPastHiddenButtons)
{
    struct Case {
        uint16_t from;
        BD_MenuDirection dir;
        uint16_t to;
    } cases[] = {
        {1, BD_MENU_DOWN, 2},  {2, BD_MENU_DOWN, 3},  {3, BD_MENU_DOWN, 1},  // the column wraps
        {1, BD_MENU_UP, 3},    {1, BD_MENU_RIGHT, 4}, {4, BD_MENU_LEFT, 1},
        {1, BD_MENU_LEFT, 1},                          // no neighbour: stays
        {4, BD_MENU_DOWN, 3},                          // past hidden button 5
        {3, BD_MENU_RIGHT, 3},                         // hidden 5 leads nowhere
    };
    for (const Case &c : cases) {
        // A new menu for each case, so that no case depends on where the last one left the
        // selection.
        Menu m;
        // The third argument tells whether the button is also activated; false moves the selection
        // alone.
        ASSERT_TRUE(orva_menuSelect(&m.s, c.from, false, &m.vm, m.err).ok);
        const BD_MenuResult r = m.move(c.dir);
        EXPECT_TRUE(r.ok) << r.why;
        EXPECT_FALSE(r.ran);
        EXPECT_EQ(m.s.selected, c.to) << c.from << " dir " << c.dir;
        // Register 10 of the machine follows the selection, so a button's commands can read it.
        EXPECT_EQ(m.vm.psr[10], c.to);
        // In the sample, the sound of a button's selected state has the button's own number. 0xff
        // stands for no sound.
        EXPECT_EQ(r.sound, c.to != c.from ? c.to : 0xff) << "the new selection's sound, none when it stays";
    }
}

TEST(MenuModel, ButtonsPlayTheirPlaylistsAndTheObjectGoesOnAfterThem)
{
    for (uint16_t b : {1, 3}) {
        Menu m;
        ASSERT_TRUE(orva_menuSelect(&m.s, b, false, &m.vm, m.err).ok);
        const BD_MenuResult r = m.activate();
        ASSERT_TRUE(r.ran);
        EXPECT_EQ(r.event.kind, BD_HDMV_PLAY);
        // The sample gives these buttons playlist 10 + number: 11 for button 1 and 13 for button
        // 3.
        EXPECT_EQ(r.event.playlist, 10 + b);
        EXPECT_EQ(m.s.activated, b);
        EXPECT_EQ(r.sound, IG_SAMPLE_ACTIVATED_SOUND + b);
        // The movie object that showed the menu goes on after its playlist.
        orva_hdmvPlaylistEnded(&m.vm);
        // The button's playlist stood in for playlist 1. Once it has ended, the waiting object
        // runs on from its second command, the play of 5.
        EXPECT_EQ(orva_hdmvRun(&m.vm, m.err).playlist, 5);
    }
}

TEST(MenuModel, EnableAndDisableChangeWhichButtonsAreShown)
{
    IgCompositionDesc desc = ig_sample_composition();
    // This is button 2, alone in the middle of the column. Its commands start no playlist, so
    // activating it ends with BUTTON_END and leaves the menu open with a changed set of buttons.
    desc.pages[0].groups[1].buttons[0].commands = {ig_enable_button(5), ig_disable_button(3)};
    Menu m(desc);
    ASSERT_TRUE(orva_menuSelect(&m.s, 2, false, &m.vm, m.err).ok);
    const BD_MenuResult r = m.activate();
    EXPECT_EQ(r.event.kind, BD_HDMV_BUTTON_END);
    EXPECT_NE(orva_menuButton(m.s, 5), nullptr);
    EXPECT_EQ(orva_menuButton(m.s, 3), nullptr);
    EXPECT_EQ(m.move(BD_MENU_DOWN).ok, true);
    EXPECT_EQ(m.s.selected, 1) << "past hidden 3 along its own neighbour";
    // Button 4 leads down to 5. While 5 was hidden the move went on to 3; now that 5 is shown the
    // selection stops there.
    ASSERT_TRUE(orva_menuSelect(&m.s, 4, false, &m.vm, m.err).ok);
    m.move(BD_MENU_DOWN);
    EXPECT_EQ(m.s.selected, 5);
}

TEST(MenuModel, ASecondPageAndBack)
{
    Menu m;
    m.move(BD_MENU_RIGHT);
    ASSERT_EQ(m.s.selected, 4);
    BD_MenuResult r = m.activate();
    EXPECT_EQ(r.event.kind, BD_HDMV_BUTTON_END);
    // s.page is an index into the list of pages, not a page id, so the id is looked up through it.
    // Register 11 holds the id.
    EXPECT_EQ(m.ig.composition.pages[size_t(m.s.page)].id, 1);
    EXPECT_EQ(m.vm.psr[11], 1u);
    EXPECT_EQ(m.s.selected, 20);
    r = m.activate();  // button 20: page 0 with button 2 selected
    EXPECT_EQ(r.event.kind, BD_HDMV_BUTTON_END);
    EXPECT_EQ(m.s.page, 0);
    EXPECT_EQ(m.s.selected, 2);
    EXPECT_EQ(m.vm.psr[10], 2u);
}

TEST(MenuModel, SelectingAnAutoActionButtonActivatesIt)
{
    Menu m;
    m.move(BD_MENU_RIGHT);
    m.activate();
    // Button 21 lies below 20, the button selected when page 1 opens. Its auto action makes the
    // move itself run the commands, so the result carries an event although nothing was activated
    // by hand.
    const BD_MenuResult r = m.move(BD_MENU_DOWN);
    EXPECT_EQ(m.s.selected, 21);
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.event.kind, BD_HDMV_PLAY);
    EXPECT_EQ(r.event.playlist, 99);
    EXPECT_EQ(r.sound, IG_SAMPLE_ACTIVATED_SOUND + 21) << "the activation's sound, not the selection's";
}

TEST(MenuModel, MaskedOperationsAreRefusedByName)
{
    struct Case {
        // Mask for the whole menu. The case with 0 relies on the second page's own mask, so both
        // places that can forbid an operation are covered.
        uint64_t composition_mask;
        bool second_page;
        int op;  // 0 move left, 1 activate, 2 pop-up
        const char *name;
    } cases[] = {
        {0, true, 0, "move left"},
        {ig_uo_bit(BD_UO_ACTIVATE), false, 1, "button activate"},
        {ig_uo_bit(BD_UO_POPUP_ON), false, 2, "pop-up on"},
    };
    for (const Case &c : cases) {
        // Only the pop-up case gets a pop-up menu. An always-on menu refuses the call anyway, and
        // the mask would not be what is tested.
        IgCompositionDesc desc = ig_sample_composition(c.op == 2);
        desc.uo_mask = c.composition_mask;
        Menu m(desc);
        // Goes to the second page through button 4. These two operations must stay unmasked, or
        // the case would be tried on page 0.
        if (c.second_page) {
            m.move(BD_MENU_RIGHT);
            m.activate();
        }
        // A refused operation must leave the selection alone as well as run nothing.
        const uint16_t before = m.s.selected;
        const BD_MenuResult r = c.op == 0   ? m.move(BD_MENU_LEFT)
                                : c.op == 1 ? m.activate()
                                            : orva_menuPopup(&m.s, true);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.ran);
        EXPECT_NE(r.why.find(c.name), std::string::npos) << r.why;
        EXPECT_EQ(m.s.selected, before);
    }
    // The same moves are taken where the page does not mask them.
    Menu m;
    ASSERT_TRUE(orva_menuSelect(&m.s, 4, false, &m.vm, m.err).ok);
    EXPECT_TRUE(m.move(BD_MENU_LEFT).ok);
    EXPECT_EQ(m.s.selected, 1);
}

TEST(MenuModel, APopUpShowsOnlyWhenCalledAndItsCommandsHideIt)
{
    IgCompositionDesc desc = ig_sample_composition(true);
    // Button 1, selected when the menu opens, now hides the pop-up. That is why activate() below
    // needs no move first.
    desc.pages[0].groups[0].buttons[0].commands = {ig_popup_off()};
    Menu m(desc);
    EXPECT_FALSE(m.s.shown);
    BD_MenuResult r = m.move(BD_MENU_DOWN);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "no menu is shown");
    ASSERT_TRUE(orva_menuPopup(&m.s, true).ok);
    r = m.activate();  // button 1: pop-up off
    EXPECT_EQ(r.event.kind, BD_HDMV_BUTTON_END);
    EXPECT_FALSE(m.s.shown);
    ASSERT_TRUE(orva_menuPopup(&m.s, true).ok);
    EXPECT_EQ(orva_menuTimeouts(m.s).user_idle, desc.user_timeout);
    // The idle timeout is reported to the model by its caller; it hides a pop-up, while the
    // always-on menu below stays shown.
    orva_menuUserTimeout(&m.s);
    EXPECT_FALSE(m.s.shown);

    Menu always;  // always on: no pop-up to call
    EXPECT_FALSE(orva_menuPopup(&always.s, true).ok);
    orva_menuUserTimeout(&always.s);
    EXPECT_TRUE(always.s.shown);
}

// Y of the overlay at (x, y), or -1 where it is transparent.
int luma_at(const BD_MenuOverlay &o, int x, int y)
{
    // Pixels are 4 bytes each, with Y first and the opacity last. On the overlay 96 wide, (8, 8)
    // starts at byte (8 * 96 + 8) * 4 = 3104. The position is not checked, so it must lie inside
    // the overlay. Y is 0 to 255, so -1 cannot be mistaken for a drawn pixel.
    const uint8_t *px = o.pixels.data() + (size_t(y) * size_t(o.width) + size_t(x)) * 4;
    return px[3] ? px[0] : -1;
}

TEST(MenuModel, TheOverlayDrawsEachButtonInItsState)
{
    Menu m;
    BD_MenuOverlay o;
    orva_menuRender(m.s, 0, &o);
    ASSERT_EQ(o.width, 96);
    ASSERT_EQ(o.height, 64);
    // Luma of the three states' pictures, distinct so that one pixel tells which state was drawn.
    constexpr int NORMAL = 200, SELECTED = 120, ACTIVATED = 60;
    EXPECT_EQ(luma_at(o, 8, 8), SELECTED);    // button 1
    EXPECT_EQ(luma_at(o, 23, 27), NORMAL);    // button 2's last pixel
    EXPECT_EQ(luma_at(o, 10, 24), -1);        // its transparent row
    EXPECT_EQ(luma_at(o, 24, 20), -1);        // right of it
    EXPECT_EQ(luma_at(o, 40, 32), -1);        // hidden button 5

    m.move(BD_MENU_DOWN);
    orva_menuRender(m.s, 0, &o);
    EXPECT_EQ(luma_at(o, 8, 8), NORMAL);
    EXPECT_EQ(luma_at(o, 8, 20), SELECTED);
    m.activate();
    orva_menuRender(m.s, 0, &o);
    EXPECT_EQ(luma_at(o, 8, 20), ACTIVATED);

    // An animated selected state: its pictures in turn, the last one held,
    // or from the first again when the state repeats.
    for (bool repeat : {false, true}) {
        IgCompositionDesc animated = ig_sample_composition();
        // From object 4 to object 5: button 1's selected picture followed by its activated one.
        // The two lumas tell which picture of the animation is on show.
        animated.pages[0].groups[0].buttons[0].selected = {3 * 1 + 1, 3 * 1 + 2};
        animated.pages[0].groups[0].buttons[0].selected.repeat = repeat;
        Menu anim(animated);
        const BD_MenuAnimation a = orva_menuAnimation(anim.s);
        EXPECT_EQ(a.pictures, 2u);
        EXPECT_EQ(a.repeats, repeat);
        // Frame 2 is the one that separates the two modes: repeating gives 2 % 2 = 0, the first
        // picture, and otherwise the last is held. Frame 9 shows the second picture either way,
        // since 9 % 2 = 1.
        for (auto [frame, luma] : {std::pair{0u, SELECTED}, {1u, ACTIVATED}, {2u, repeat ? SELECTED : ACTIVATED},
                                   {9u, ACTIVATED}}) {
            orva_menuRender(anim.s, frame, &o);
            EXPECT_EQ(luma_at(o, 8, 8), luma) << frame << (repeat ? " repeating" : "");
        }
        // Once another button is selected, nothing drawn animates.
        anim.move(BD_MENU_DOWN);
        EXPECT_EQ(orva_menuAnimation(anim.s).pictures, 1u);
    }

    Menu popup(ig_sample_composition(true));
    // o still holds the last animation frame, with button 1 drawn at (8, 8). The render has to
    // wipe it even though the hidden pop-up draws nothing.
    orva_menuRender(popup.s, 0, &o);
    EXPECT_EQ(luma_at(o, 8, 8), -1);
    orva_menuPopup(&popup.s, true);
    orva_menuRender(popup.s, 0, &o);
    EXPECT_EQ(luma_at(o, 8, 8), SELECTED);
}

TEST(MenuModel, TheInEffectsPicturesAreDrawnCroppedToTheirObjects)
{
    Menu m;
    ASSERT_TRUE(orva_menuSetPage(&m.s, 1, &m.vm));
    BD_MenuOverlay o;
    // The second argument chooses the out effects when true and the in effects when false; the
    // third is the picture's index.
    ASSERT_TRUE(orva_menuRenderEffect(m.s, false, 0, &o));
    EXPECT_EQ(luma_at(o, 8, 8), 200);
    EXPECT_EQ(luma_at(o, 50, 40), -1);
    ASSERT_TRUE(orva_menuRenderEffect(m.s, false, 1, &o));
    // The second picture replaces the first instead of being drawn over it.
    EXPECT_EQ(luma_at(o, 8, 8), -1);
    // (53, 41) is the last pixel inside the crop. One column after the crop's last and one row
    // below it must be transparent, although the object itself is larger.
    EXPECT_EQ(luma_at(o, 53, 41), 200);
    EXPECT_EQ(luma_at(o, 54, 40), -1);  // past the crop's width
    EXPECT_EQ(luma_at(o, 50, 42), -1);  // past its height
    EXPECT_FALSE(orva_menuRenderEffect(m.s, false, 2, &o));
    EXPECT_FALSE(orva_menuRenderEffect(m.s, true, 0, &o));  // no out effect
}

// Which effect picture is due how long after the effect began.
TEST(MenuModel, EffectPicturesFollowOneAnotherByTheirDurations)
{
    const IgCompositionDesc desc = ig_sample_composition();
    Menu m;
    const BD_IgEffects &fx = m.ig.composition.pages[1].in_effects;
    ASSERT_EQ(fx.effects.size(), 2u);
    const uint32_t d0 = desc.pages[1].in_effects.effects[0].duration;
    const uint32_t d1 = desc.pages[1].in_effects.effects[1].duration;
    // An effect of duration 0 at index 1. At tick d0 the first picture is over and the empty one
    // already past, so picture 2 is due.
    BD_IgEffects with_empty = fx;
    with_empty.effects.insert(with_empty.effects.begin() + 1, BD_IgEffect{});  // lasts no time
    struct Case {
        const BD_IgEffects *effects;
        // Time since the effect began. A picture is due from its start up to, but not including,
        // its end: tick d0 - 1 still gives 0 and tick d0 gives 1. When all have passed, or there
        // are none, the answer is -1; the largest tick shows that the sum does not wrap.
        uint64_t ticks;
        int picture;
    } cases[] = {
        {&fx, 0, 0},           {&fx, d0 - 1, 0},  {&fx, d0, 1},           {&fx, d0 + d1 - 1, 1},
        {&fx, d0 + d1, -1},    {&fx, ~0ull, -1},  {&with_empty, d0, 2},   {&m.ig.composition.pages[0].in_effects, 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(orva_menuEffectAt(*c.effects, c.ticks), c.picture) << c.ticks;
}

TEST(MenuModel, MouseFindsTheButtonUnderIt)
{
    Menu m;
    struct Case {
        int x, y;
        uint16_t button;
    } cases[] = {{8, 8, 1}, {23, 15, 1}, {24, 8, IG_NONE}, {8, 20, 2}, {40, 8, 4}, {40, 32, IG_NONE}};
    for (const Case &c : cases)
        EXPECT_EQ(orva_menuButtonAt(m.s, c.x, c.y), c.button) << c.x << "," << c.y;
    // A click: the button under the mouse is selected and, with true, activated in one call. (8,
    // 33) lies on button 3, hence playlist 10 + 3 = 13.
    const BD_MenuResult r = orva_menuSelect(&m.s, orva_menuButtonAt(m.s, 8, 33), true, &m.vm, m.err);
    EXPECT_EQ(r.event.playlist, 13);
}

// Commands of a button that act on the playing playlist: the waiting
// object goes on after it (play 5) whether it ends or is terminated.
TEST(MenuCommands, LinksStayInThePlaylistAndTerminateEndsIt)
{
    enum : unsigned { TERMINATE = 3, LINK_ITEM = 4, LINK_MARK = 5 };
    struct Case {
        NavCmd command;
        int playlist, item, mark;  // the event of the button; -1 playlist: the object's next
    } cases[] = {
        {nav_branch(2, LINK_MARK, {imm(3)}), 1, -1, 3},
        {nav_branch(2, LINK_ITEM, {imm(2)}), 1, 2, -1},
        {nav_branch(2, TERMINATE), 5, -1, -1},
    };
    for (const Case &c : cases) {
        IgCompositionDesc desc = ig_sample_composition();
        // The play of 77 must not be reached. If a link or a terminate let the button's commands
        // run on, the event would name playlist 77.
        desc.pages[0].groups[0].buttons[0].commands = {c.command, nav_play(77)};
        Menu m(desc);
        const BD_MenuResult r = m.activate();
        EXPECT_EQ(r.event.kind, BD_HDMV_PLAY);
        EXPECT_EQ(r.event.playlist, c.playlist);
        EXPECT_EQ(r.event.item, c.item);
        EXPECT_EQ(r.event.mark, c.mark);
        // After a link playlist 1 is still playing, and the object goes on once it ends. Terminate
        // has already let the object go on to 5, so there is nothing left to wait for.
        if (c.playlist == 1) {
            orva_hdmvPlaylistEnded(&m.vm);
            EXPECT_EQ(orva_hdmvRun(&m.vm, m.err).playlist, 5);
        }
    }
}

// Menu commands in a movie object stay without effect; a loop of them in a
// button's commands ends at the step limit.
TEST(MenuCommands, MovieObjectsSkipThemAndLoopsEnd)
{
    IndexDesc index;
    index.titles.push_back({1, 0, 0});
    const Bytes i = index_write(index),
                m = mobj_write({{false, false, false, {ig_enable_button(3), ig_popup_off(), nav_play(7)}}});
    BD_Navigation nav;
    ASSERT_EQ(orva_parseIndex(&nav.index, i.data(), i.size()), BD_NAV_OK);
    ASSERT_EQ(orva_parseMovieObjects(&nav.mobj, m.data(), m.size()), BD_NAV_OK);
    BD_Hdmv vm;
    orva_hdmvInit(&vm, &nav.index, &nav.mobj, {});
    BD_HdmvEvent ev;
    ASSERT_TRUE(orva_hdmvStartTitle(&vm, 1, &ev));
    // The two menu commands before the play are passed over, so the first event of the object is
    // playlist 7.
    EXPECT_EQ(orva_hdmvRun(&vm, stderr).playlist, 7);

    IgCompositionDesc desc = ig_sample_composition();
    // The branch goes back to command 0, so the two commands run round and round without ever
    // giving an event.
    desc.pages[0].groups[0].buttons[0].commands = {ig_enable_button(5), nav_branch(0, 1, {imm(0)})};
    Menu menu(desc);
    // Lowered after the menu is open and before the button runs, so that the loop is cut off soon.
    menu.vm.max_steps = 1000;
    const BD_MenuResult r = menu.activate();
    EXPECT_EQ(r.event.kind, BD_HDMV_STEP_LIMIT);
    // What the commands did before the limit is kept: button 5 stays enabled.
    EXPECT_NE(orva_menuButton(menu.s, 5), nullptr);
}

}  // namespace

namespace {

// A group whose default names a button of another group shows nothing of
// its own, and the selection never rests on a button that is not shown.
TEST(MenuModel, AGroupShowsOnlyItsOwnDefault)
{
    IgCompositionDesc desc = ig_sample_composition();
    desc.pages[0].groups[0].default_button = 3;  // button 3 lives in group 2
    // Without a default the third group shows nothing either, so buttons 1 and 3 are both hidden
    // and only 2 is left in the column.
    desc.pages[0].groups[2].default_button = IG_NONE;
    Menu m(desc);
    EXPECT_EQ(orva_menuButton(m.s, 1), nullptr);
    EXPECT_EQ(orva_menuButton(m.s, 3), nullptr);
    // The sample otherwise opens with button 1 selected. As 1 is hidden here, the selection has to
    // settle on a button that is shown.
    EXPECT_EQ(m.s.selected, 2);
    // The search along the hidden neighbours has to end when it comes round to its start, or this
    // move would not return.
    m.move(BD_MENU_UP);  // through hidden 1 and 3 back to 2 itself
    EXPECT_EQ(m.s.selected, 2);
    m.move(BD_MENU_RIGHT);
    EXPECT_EQ(m.s.selected, 2);
}

}  // namespace
