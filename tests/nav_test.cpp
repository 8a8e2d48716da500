// The navigation readers and the command machine: the real files of the
// shared disc, damaged files, and objects written for each command kind.
#include "nav.h"
#include "nav_writer.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string shared_disc = KINORO_SHARED "/fixtures/discs/h264-ac3-pgs";

// Command group options as the format numbers them.
enum : unsigned { GOTO = 0, JUMP = 1, PLAY = 2 };
enum : unsigned { NOP = 0, GOTO_PC = 1, BREAK = 2 };
enum : unsigned { JUMP_OBJECT = 0, JUMP_TITLE = 1, CALL_OBJECT = 2, CALL_TITLE = 3, RESUME = 4 };
enum : unsigned { PLAY_PL = 0, PLAY_ITEM = 1, PLAY_MARK = 2, TERMINATE = 3, LINK_ITEM = 4 };
enum : unsigned { BC = 1, EQ, NE, GE, GT, LE, LT };
enum : unsigned { MOVE = 1, SWAP, ADD, SUB, MUL, DIV, MOD, RND, AND, OR, XOR, BITSET, BITCLR, SHL, SHR };
enum : unsigned { SET_STREAM = 1 };

// A disc's navigation made by the writers and read back by the readers.
struct Machine {
    BD_Navigation nav;
    BD_Hdmv vm;
    std::string err;

    Machine(const IndexDesc &index, const std::vector<MovieObjectDesc> &objects, BD_NavSettings settings = {})
    {
        Bytes i = index_write(index), m = mobj_write(objects);
        EXPECT_EQ(orva_parseIndex(&nav.index, i.data(), i.size()), BD_NAV_OK);
        EXPECT_EQ(orva_parseMovieObjects(&nav.mobj, m.data(), m.size()), BD_NAV_OK);
        orva_hdmvInit(&vm, &nav.index, &nav.mobj, settings);
    }

    BD_HdmvEvent run()
    {
        BD_HdmvEvent ev;
        with_err([&](FILE *f) { ev = orva_hdmvRun(&vm, f); });
        return ev;
    }

    // The user's resume key.
    bool resume(BD_HdmvEvent *ev)
    {
        bool resumed = false;
        with_err([&](FILE *f) { resumed = orva_hdmvResume(&vm, ev, f); });
        return resumed;
    }

    // Activates a menu button with commands and runs them.
    BD_HdmvEvent press(const std::vector<NavCmd> &cmds)
    {
        button.clear();
        for (const NavCmd &c : cmds)
            button.push_back({c.op, c.dst, c.src});
        orva_hdmvStartButton(&vm, 1, &button);
        return run();
    }

    template <typename F> void with_err(F f)
    {
        char *buf = nullptr;
        size_t len = 0;
        FILE *stream = open_memstream(&buf, &len);
        f(stream);
        fclose(stream);
        err += std::string(buf, len);
        free(buf);
    }

    std::vector<BD_NavCommand> button;

    // The playlists the title plays until it ends, each played to its end;
    // -1 stands for the event that ended the run when it is not the end of
    // the object.
    std::vector<int> playlists(uint32_t title, size_t max = 8)
    {
        std::vector<int> played;
        BD_HdmvEvent ev;
        if (!orva_hdmvStartTitle(&vm, title, &ev))
            return {-1};
        while (played.size() < max) {
            ev = run();
            if (ev.kind != BD_HDMV_PLAY) {
                if (ev.kind != BD_HDMV_END)
                    played.push_back(-1);
                break;
            }
            played.push_back(ev.playlist);
            orva_hdmvPlaylistEnded(&vm);
        }
        return played;
    }
};

IndexDesc one_title()
{
    IndexDesc d;
    d.titles = {{1, 0, 0}};
    return d;
}

TEST(NavReaders, SharedDiscFiles)
{
    BD_Navigation nav;
    std::string file;
    ASSERT_EQ(orva_readNavigation(&nav, shared_disc.c_str(), &file), BD_NAV_OK) << file;
    EXPECT_EQ(std::string(nav.index.version.data(), 4), "0200");
    EXPECT_EQ(nav.index.first_play.type, BD_OBJ_HDMV);
    EXPECT_EQ(nav.index.first_play.playback_type, 1);
    EXPECT_EQ(nav.index.first_play.object, 2);
    EXPECT_EQ(nav.index.top_menu.object, 1);
    ASSERT_EQ(nav.index.titles.size(), 1u);
    EXPECT_EQ(nav.index.titles[0].type, BD_OBJ_HDMV);
    EXPECT_EQ(nav.index.titles[0].playback_type, 0);
    EXPECT_EQ(nav.index.titles[0].object, 0);

    ASSERT_EQ(nav.mobj.objects.size(), 3u);
    EXPECT_TRUE(nav.mobj.objects[0].resume);
    EXPECT_FALSE(nav.mobj.objects[0].menu_call_mask);
    EXPECT_EQ(nav.mobj.objects[0].commands.size(), 5u);
    EXPECT_EQ(nav.mobj.objects[1].commands.size(), 9u);
    EXPECT_EQ(nav.mobj.objects[2].commands.size(), 5u);
    // Object 0's fourth command plays playlist 0 at the mark in GPR 10.
    EXPECT_EQ(nav.mobj.objects[0].commands[3].op, 0x42820000u);
    EXPECT_EQ(nav.mobj.objects[0].commands[3].src, 10u);

    // Every entry of the disc plays its one playlist.
    for (uint32_t title : {BD_TITLE_FIRST_PLAY, BD_TITLE_TOP_MENU, 1u}) {
        BD_Hdmv vm;
        orva_hdmvInit(&vm, &nav.index, &nav.mobj, {});
        BD_HdmvEvent ev;
        std::string why;
        EXPECT_EQ(orva_titleFirstPlaylist(&vm, title, stderr, &ev, &why), 0) << title << why;
    }
}

// Every shorter piece of a good file, damaged counts and wrong magic are
// refused with their reason, never read past the end.
TEST(NavReaders, DamagedFiles)
{
    IndexDesc index = one_title();
    index.titles.push_back({2, 2, 0, "00007"});
    Bytes i = index_write(index);
    Bytes m = mobj_write({{true, false, false, {nav_play(1), nav_play(2)}}, {}});
    BD_Index ix;
    BD_MovieObjects mo;
    ASSERT_EQ(orva_parseIndex(&ix, i.data(), i.size()), BD_NAV_OK);
    EXPECT_EQ(ix.titles[1].type, BD_OBJ_BDJ);
    EXPECT_STREQ(ix.titles[1].bdj_name.data(), "00007");
    ASSERT_EQ(orva_parseMovieObjects(&mo, m.data(), m.size()), BD_NAV_OK);
    for (size_t n = 0; n < i.size(); n++) {
        Bytes cut(i.begin(), i.begin() + long(n));
        EXPECT_EQ(orva_parseIndex(&ix, cut.data(), cut.size()), n < 8 ? BD_NAV_TOO_SHORT : BD_NAV_DAMAGED) << n;
    }
    for (size_t n = 0; n < m.size(); n++) {
        Bytes cut(m.begin(), m.begin() + long(n));
        EXPECT_EQ(orva_parseMovieObjects(&mo, cut.data(), cut.size()), n < 8 ? BD_NAV_TOO_SHORT : BD_NAV_DAMAGED)
            << n;
    }
    struct Case {
        const char *what;
        Bytes bytes;
        bool index;
        BD_NavResult result;
    };
    auto patched = [](Bytes b, size_t at, std::vector<uint8_t> v) {
        for (size_t k = 0; k < v.size(); k++)
            b[at + k] = v[k];
        return b;
    };
    const Case cases[] = {
        {"index magic", patched(i, 0, {'I', 'N', 'D', 'Y'}), true, BD_NAV_WRONG_MAGIC},
        {"movie object magic", patched(m, 0, {'M', 'P', 'L', 'S'}), false, BD_NAV_WRONG_MAGIC},
        {"title count past the block", patched(i, 78 + 4 + 24, {0xff, 0xff}), true, BD_NAV_DAMAGED},
        {"index block before the header", patched(i, 8, {0, 0, 0, 4}), true, BD_NAV_DAMAGED},
        {"index block length past the file", patched(i, 78, {0x7f, 0xff, 0xff, 0xff}), true, BD_NAV_DAMAGED},
        {"object count past the block", patched(m, 48, {0xff, 0xff}), false, BD_NAV_DAMAGED},
        {"command count past the block", patched(m, 52, {0x40, 0x00}), false, BD_NAV_DAMAGED},
        {"objects block length past the file", patched(m, 40, {0xff, 0xff, 0xff, 0xff}), false, BD_NAV_DAMAGED},
    };
    for (const Case &c : cases) {
        BD_NavResult r = c.index ? orva_parseIndex(&ix, c.bytes.data(), c.bytes.size())
                                 : orva_parseMovieObjects(&mo, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(r, c.result) << c.what;
    }
}

// Register arithmetic: GPR 0 starts at a, the command works on it with b,
// and the value is read when the next command plays a playlist.
TEST(HdmvMachine, SetArithmetic)
{
    struct Case {
        unsigned op;
        uint32_t a, b, expect;
    } cases[] = {
        {MOVE, 1, 9, 9},
        {ADD, 7, 5, 12},
        {ADD, 0xfffffff0u, 0x20, 0xffffffffu},  // saturates
        {SUB, 7, 5, 2},
        {SUB, 5, 7, 0},  // stops at 0
        {MUL, 6, 7, 42},
        {MUL, 0x10000, 0x10000, 0xffffffffu},
        {DIV, 45, 7, 6},
        {DIV, 45, 0, 0xffffffffu},  // by zero
        {MOD, 45, 7, 3},
        {MOD, 45, 0, 0xffffffffu},
        {AND, 0xf0f0, 0x0ff0, 0x00f0},
        {OR, 0xf000, 0x000f, 0xf00f},
        {XOR, 0xff00, 0x0ff0, 0xf0f0},
        {BITSET, 1, 4, 0x11},
        {BITSET, 1, 40, 1},  // no such bit
        {BITCLR, 0x11, 4, 1},
        {SHL, 3, 4, 48},
        {SHL, 3, 32, 0},
        {SHR, 48, 4, 3},
        {SHR, 48, 33, 0},
    };
    for (const Case &c : cases) {
        Machine m(one_title(), {{false, false, false,
                                 {nav_move(0, imm(c.a)), nav_set(0, c.op, {gpr(0), imm(c.b)}), nav_play(1)}}});
        EXPECT_EQ(m.playlists(1, 1), std::vector<int>{1});
        EXPECT_EQ(m.vm.gpr[0], c.expect) << "op " << c.op << " " << c.a << ", " << c.b;
        EXPECT_EQ(m.err, "");
    }

    // Swap exchanges two registers; a random draw lies in 1..b.
    Machine s(one_title(), {{false, false, false,
                             {nav_move(1, imm(5)), nav_move(2, imm(9)), nav_set(0, SWAP, {gpr(1), gpr(2)}),
                              nav_set(0, RND, {gpr(3), imm(6)}), nav_set(0, RND, {gpr(4), imm(0)}), nav_play(1)}}});
    s.playlists(1, 1);
    EXPECT_EQ(s.vm.gpr[1], 9u);
    EXPECT_EQ(s.vm.gpr[2], 5u);
    EXPECT_GE(s.vm.gpr[3], 1u);
    EXPECT_LE(s.vm.gpr[3], 6u);
    EXPECT_EQ(s.vm.gpr[4], 0u);
}

// A comparison that holds runs the next command (play 1); one that fails
// skips it (play 2).
TEST(HdmvMachine, Compare)
{
    struct Case {
        unsigned op;
        uint32_t a, b;
        bool holds;
    } cases[] = {
        {EQ, 3, 3, true},   {EQ, 3, 4, false}, {NE, 3, 4, true},  {NE, 3, 3, false}, {GE, 4, 4, true},
        {GE, 3, 4, false},  {GT, 5, 4, true},  {GT, 4, 4, false}, {LE, 4, 4, true},  {LE, 5, 4, false},
        {LT, 3, 4, true},   {LT, 4, 4, false}, {BC, 0x5, 0x7, true}, {BC, 0x9, 0x7, false},
    };
    for (const Case &c : cases) {
        Machine m(one_title(), {{false, false, false,
                                 {nav_move(0, imm(c.a)), nav_compare(c.op, gpr(0), imm(c.b)), nav_play(1),
                                  nav_play(2)}}});
        EXPECT_EQ(m.playlists(1, 1), std::vector<int>{c.holds ? 1 : 2}) << c.op << " " << c.a << " " << c.b;
    }
}

// Branches and playlist chains: the playlists each title plays, in order.
TEST(HdmvMachine, BranchesAndChains)
{
    IndexDesc index;
    index.first_play = {1, 1, 3};
    index.titles = {{1, 0, 0}, {1, 0, 1}, {2, 2, 0, "00001"}};
    const std::vector<MovieObjectDesc> objects = {
        // 0: title 1 chains two playlists, then jumps to title 2.
        {true, false, false, {nav_play(10), nav_play(11), nav_jump_title(2)}},
        // 1: title 2 calls object 2, which resumes into it; then Break.
        {false, false, false,
         {nav_branch(JUMP, CALL_OBJECT, {imm(2)}), nav_play(20), nav_branch(GOTO, BREAK), nav_play(99)}},
        // 2: plays from a register, at an item, and resumes.
        {false, false, false,
         {nav_move(7, imm(30)), nav_branch(PLAY, PLAY_PL, {gpr(7)}),
          nav_branch(PLAY, PLAY_ITEM, {imm(31), imm(2)}), nav_branch(JUMP, RESUME)}},
        // 3: First Play: a Goto over a playlist, a jump to object 4.
        {false, false, false,
         {nav_branch(GOTO, GOTO_PC, {imm(2)}), nav_play(98), nav_branch(JUMP, JUMP_OBJECT, {imm(4)})}},
        // 4: the jump's target; a link outside a menu plays nothing.
        {false, false, false, {nav_branch(PLAY, LINK_ITEM, {imm(1)}), nav_play(40), nav_jump_title(3)}},
    };
    Machine m(index, objects);
    EXPECT_EQ(m.playlists(1), (std::vector<int>{10, 11, 30, 31, 20}));
    EXPECT_EQ(m.vm.psr[4], 2u);  // the title now playing
    EXPECT_EQ(m.playlists(2), (std::vector<int>{30, 31, 20}));
    // First Play ends by jumping into the BD-J title.
    EXPECT_EQ(m.playlists(BD_TITLE_FIRST_PLAY), (std::vector<int>{40, -1}));
    EXPECT_EQ(m.err, "");

    BD_HdmvEvent ev;
    EXPECT_FALSE(orva_hdmvStartTitle(&m.vm, 3, &ev));
    EXPECT_EQ(ev.kind, BD_HDMV_BDJ_TITLE);
    EXPECT_EQ(ev.why, "title 3 is a BD-J title: kinoro plays HDMV titles only");
    EXPECT_FALSE(orva_hdmvStartTitle(&m.vm, 4, &ev));
    EXPECT_EQ(ev.kind, BD_HDMV_FAILED);
    EXPECT_EQ(ev.why, "the disc has no title 4");
    // The Top Menu's "none" object.
    EXPECT_FALSE(orva_hdmvStartTitle(&m.vm, BD_TITLE_TOP_MENU, &ev));

    // Play at an item and at a mark carry them in the event.
    Machine p(one_title(), {{false, false, false,
                             {nav_branch(PLAY, PLAY_ITEM, {imm(5), imm(3)}),
                              nav_branch(PLAY, PLAY_MARK, {imm(6), imm(4)})}}});
    ASSERT_TRUE(orva_hdmvStartTitle(&p.vm, 1, &ev));
    ev = p.run();
    EXPECT_EQ(ev.kind, BD_HDMV_PLAY);
    EXPECT_EQ(ev.playlist, 5);
    EXPECT_EQ(ev.item, 3);
    EXPECT_EQ(p.vm.psr[6], 5u);
    EXPECT_EQ(p.vm.psr[7], 3u);
    orva_hdmvPlaylistEnded(&p.vm);
    ev = p.run();
    EXPECT_EQ(ev.playlist, 6);
    EXPECT_EQ(ev.mark, 4);
    EXPECT_EQ(ev.item, -1);
}

// A call saves the title's status registers and Resume brings them back.
TEST(HdmvMachine, CallTitleAndResume)
{
    IndexDesc index;
    index.titles = {{1, 0, 0}, {1, 0, 1}};
    Machine m(index, {{false, false, false, {nav_branch(JUMP, CALL_TITLE, {imm(2)}), nav_play(12)}},
                      {false, false, false, {nav_play(21), nav_branch(JUMP, RESUME)}}});
    EXPECT_EQ(m.playlists(1), (std::vector<int>{21, 12}));
    EXPECT_EQ(m.vm.psr[4], 1u);
    EXPECT_EQ(m.err, "");
}

// Suspending a title in its playlist: title 1 (object 0) plays 11 then 12,
// title 2 (object 1) plays 21 and resumes, the Top Menu (object 2) plays
// its menu playlist 0. Title 1 sets GPR 5; the others set GPR 6, which
// stays so when title 1 comes back.
IndexDesc suspend_index()
{
    IndexDesc d;
    d.top_menu = {1, 1, 2};
    d.titles = {{1, 0, 0}, {1, 0, 1}};
    return d;
}

std::vector<MovieObjectDesc> suspend_objects(bool resumable)
{
    return {{resumable, false, false, {nav_move(5, imm(77)), nav_play(11), nav_play(12)}},
            {false, false, false, {nav_move(6, imm(5)), nav_play(21), nav_branch(JUMP, RESUME)}},
            {false, false, false, {nav_move(6, imm(5)), nav_play(0)}}};
}

// Title 1 started and playing 11 at chapter 3, item 1, 2 s in, as the player
// keeps those registers; a menu button selected.
void play_title_1(Machine &m)
{
    BD_HdmvEvent ev;
    ASSERT_TRUE(orva_hdmvStartTitle(&m.vm, 1, &ev));
    ev = m.run();
    ASSERT_EQ(ev.kind, BD_HDMV_PLAY);
    ASSERT_EQ(ev.playlist, 11);
    m.vm.psr[5] = 3;
    m.vm.psr[7] = 1;
    m.vm.psr[8] = 90000;
    m.vm.psr[10] = 4;
}

// Title 1 back where it was suspended: its place and registers, the GPRs
// as the menu left them; after that playlist the object goes on at 12.
void expect_resumed_title_1(Machine &m, const BD_HdmvEvent &ev)
{
    EXPECT_EQ(ev.kind, BD_HDMV_PLAY) << ev.why;
    EXPECT_TRUE(ev.resumed);
    EXPECT_EQ(ev.playlist, 11);
    EXPECT_EQ(ev.item, 1);
    EXPECT_EQ(ev.mark, -1);
    EXPECT_EQ(ev.time, 90000);
    EXPECT_EQ(m.vm.psr[4], 1u);
    EXPECT_EQ(m.vm.psr[5], 3u);
    EXPECT_EQ(m.vm.psr[6], 11u);
    EXPECT_EQ(m.vm.psr[7], 1u);
    EXPECT_EQ(m.vm.psr[8], 90000u);
    EXPECT_EQ(m.vm.psr[10], 4u);
    EXPECT_EQ(m.vm.gpr[5], 77u);
    EXPECT_EQ(m.vm.gpr[6], 5u);
    EXPECT_EQ(m.vm.suspended_object, -1);
    // The backup is empty again: a second Resume has nothing to bring back.
    EXPECT_EQ(m.vm.psr[32 + 4], 0xffffu);
    orva_hdmvPlaylistEnded(&m.vm);
    BD_HdmvEvent next = m.run();
    EXPECT_EQ(next.kind, BD_HDMV_PLAY);
    EXPECT_EQ(next.playlist, 12);
    EXPECT_FALSE(next.resumed);
    EXPECT_EQ(next.time, -1);
}

// The menu key while title 1 plays, then Resume from the Top Menu's button
// or the user's resume key: a resumable title comes back at its place; any
// other ended on the call and the Resume finds nothing.
TEST(HdmvMachine, MenuCallAndResume)
{
    struct Case {
        const char *what;
        bool resumable;
        bool by_key;  // the user's resume key, else the Top Menu's Resume button
    } cases[] = {
        {"resumable, Resume button", true, false},
        {"resumable, resume key", true, true},
        {"not resumable, Resume button", false, false},
        {"not resumable, resume key", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m(suspend_index(), suspend_objects(c.resumable));
        play_title_1(m);
        BD_HdmvEvent ev;
        ASSERT_TRUE(orva_hdmvMenuCall(&m.vm, &ev)) << ev.why;
        EXPECT_EQ(m.vm.suspended_object, c.resumable ? 0 : -1);
        EXPECT_EQ(m.vm.psr[4], BD_TITLE_TOP_MENU);
        ev = m.run();
        ASSERT_EQ(ev.kind, BD_HDMV_PLAY);
        EXPECT_EQ(ev.playlist, 0);
        EXPECT_FALSE(ev.resumed);
        // The menu's playlist at a place of its own.
        m.vm.psr[7] = 0;
        m.vm.psr[8] = 4500;
        m.vm.psr[10] = 1;

        bool resumed = true;
        if (c.by_key)
            resumed = m.resume(&ev);
        else
            ev = m.press({nav_branch(JUMP, RESUME)});
        if (c.resumable) {
            EXPECT_TRUE(resumed);
            expect_resumed_title_1(m, ev);
            EXPECT_EQ(m.err, "");
            continue;
        }
        if (c.by_key) {
            EXPECT_FALSE(resumed);
            EXPECT_EQ(ev.why, "no title is suspended");
        } else {
            EXPECT_EQ(ev.kind, BD_HDMV_BUTTON_END);
            EXPECT_EQ(m.err, "kinoro: menu button 1 command 0 (01040000 00000000 00000000): resumes with no object "
                             "suspended: skipped\n");
        }
        // The Top Menu goes on with its playlist.
        EXPECT_EQ(m.vm.psr[4], BD_TITLE_TOP_MENU);
        EXPECT_EQ(m.vm.playing_object, 2);
        EXPECT_EQ(m.vm.psr[8], 4500u);
    }

    // A disc without a Top Menu: the call is refused and title 1 plays on.
    IndexDesc no_menu = suspend_index();
    no_menu.top_menu = {1, 1, 0xffff};
    Machine n(no_menu, suspend_objects(true));
    play_title_1(n);
    const BD_Hdmv before = n.vm;
    BD_HdmvEvent ev;
    EXPECT_FALSE(orva_hdmvMenuCall(&n.vm, &ev));
    EXPECT_EQ(ev.why, "the disc has no Top Menu");
    EXPECT_EQ(n.vm.psr, before.psr);
    EXPECT_EQ(n.vm.suspended_object, -1);
    orva_hdmvPlaylistEnded(&n.vm);
    EXPECT_EQ(n.run().playlist, 12);
}

// A button's Call Title or Call Object while title 1 plays suspends it in
// its playlist when it is resumable, and the called object's Resume plays
// it on from its place; otherwise the call ends the title and that Resume
// is skipped. A call among an object's own commands returns after the call.
TEST(HdmvMachine, CallsSuspendTheTitleInItsPlaylist)
{
    struct Case {
        const char *what;
        NavCmd call;
        bool resumable;
    } cases[] = {
        {"Call Title, resumable", nav_branch(JUMP, CALL_TITLE, {imm(2)}), true},
        {"Call Object, resumable", nav_branch(JUMP, CALL_OBJECT, {imm(1)}), true},
        {"Call Title, not resumable", nav_branch(JUMP, CALL_TITLE, {imm(2)}), false},
        {"Call Object, not resumable", nav_branch(JUMP, CALL_OBJECT, {imm(1)}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m(suspend_index(), suspend_objects(c.resumable));
        play_title_1(m);
        BD_HdmvEvent ev = m.press({c.call});
        ASSERT_EQ(ev.kind, BD_HDMV_PLAY) << ev.why;
        EXPECT_EQ(ev.playlist, 21);
        EXPECT_EQ(m.vm.suspended_object, c.resumable ? 0 : -1);
        // The called object's playlist at a place of its own.
        m.vm.psr[7] = 0;
        m.vm.psr[8] = 450;
        orva_hdmvPlaylistEnded(&m.vm);
        ev = m.run();
        if (c.resumable) {
            expect_resumed_title_1(m, ev);
            EXPECT_EQ(m.err, "");
        } else {
            EXPECT_EQ(ev.kind, BD_HDMV_END);
            EXPECT_NE(m.err.find("object 1 command 2 (01040000 00000000 00000000): resumes with no object suspended"),
                      std::string::npos)
                << m.err;
        }
    }

    // A resumable object's own Call Title: Resume goes on after the call and
    // plays nothing again.
    IndexDesc index;
    index.titles = {{1, 0, 0}, {1, 0, 1}};
    Machine own(index, {{true, false, false, {nav_branch(JUMP, CALL_TITLE, {imm(2)}), nav_play(12)}},
                        {false, false, false, {nav_play(21), nav_branch(JUMP, RESUME)}}});
    EXPECT_EQ(own.playlists(1), (std::vector<int>{21, 12}));
    EXPECT_EQ(own.vm.psr[4], 1u);
    // The resume key while the called title plays does the same.
    BD_HdmvEvent ev;
    ASSERT_TRUE(orva_hdmvStartTitle(&own.vm, 1, &ev));
    ASSERT_EQ(own.run().playlist, 21);
    ASSERT_TRUE(own.resume(&ev));
    EXPECT_EQ(ev.kind, BD_HDMV_PLAY);
    EXPECT_EQ(ev.playlist, 12);
    EXPECT_FALSE(ev.resumed);
    EXPECT_EQ(own.vm.psr[4], 1u);
    EXPECT_EQ(own.err, "");
}

// What becomes of a title suspended by the menu key: a jump or a title
// search elsewhere drops it; the menu key pressed in the Top Menu keeps it.
TEST(HdmvMachine, SuspensionDroppedByJumps)
{
    struct Case {
        const char *what;
        bool (*act)(Machine &m, BD_HdmvEvent *ev);  // true when it ran to its event
        int playlist;                                // the playlist it plays
        bool kept;
    } cases[] = {
        {"JumpTitle from a button",
         [](Machine &m, BD_HdmvEvent *ev) {
             *ev = m.press({nav_jump_title(2)});
             return true;
         },
         21, false},
        {"title search",
         [](Machine &m, BD_HdmvEvent *ev) {
             if (!orva_hdmvStartTitle(&m.vm, 2, ev))
                 return false;
             *ev = m.run();
             return true;
         },
         21, false},
        {"menu key in the Top Menu",
         [](Machine &m, BD_HdmvEvent *ev) {
             if (!orva_hdmvMenuCall(&m.vm, ev))
                 return false;
             *ev = m.run();
             return true;
         },
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m(suspend_index(), suspend_objects(true));
        play_title_1(m);
        BD_HdmvEvent ev;
        ASSERT_TRUE(orva_hdmvMenuCall(&m.vm, &ev));
        ASSERT_EQ(m.run().playlist, 0);
        ASSERT_EQ(m.vm.suspended_object, 0);
        ASSERT_TRUE(c.act(m, &ev)) << ev.why;
        ASSERT_EQ(ev.kind, BD_HDMV_PLAY);
        EXPECT_EQ(ev.playlist, c.playlist);
        if (c.kept) {
            ASSERT_TRUE(m.resume(&ev));
            expect_resumed_title_1(m, ev);
            continue;
        }
        EXPECT_EQ(m.vm.suspended_object, -1);
        EXPECT_EQ(m.vm.psr[32 + 4], 0xffffu);  // the backup reset
        EXPECT_FALSE(m.resume(&ev));
        EXPECT_EQ(ev.why, "no title is suspended");
        // Title 2's own Resume finds nothing either: its object ends.
        orva_hdmvPlaylistEnded(&m.vm);
        EXPECT_EQ(m.run().kind, BD_HDMV_END);
        EXPECT_NE(m.err.find("resumes with no object suspended"), std::string::npos) << m.err;
    }
}

// What the machine refuses or cannot run: each named once on standard error.
TEST(HdmvMachine, LoopsUnknownCommandsAndRefusals)
{
    // A loop that never plays ends at the step limit with its reason.
    Machine loop(one_title(), {{false, false, false,
                                {nav_set(0, ADD, {gpr(0), imm(1)}), nav_branch(GOTO, GOTO_PC, {imm(0)})}}});
    BD_HdmvEvent ev;
    ASSERT_TRUE(orva_hdmvStartTitle(&loop.vm, 1, &ev));
    ev = loop.run();
    EXPECT_EQ(ev.kind, BD_HDMV_STEP_LIMIT);
    EXPECT_EQ(ev.why, "movie object 0 ran 1000000 commands without playing a playlist");
    EXPECT_EQ(loop.vm.gpr[0], BD_HDMV_MAX_STEPS / 2);

    // An unknown command met three times in a loop: one line, then the loop
    // goes on and plays.
    const NavCmd unknown{0x18000000, 0, 0};  // group 3
    Machine u(one_title(), {{false, false, false,
                             {unknown, nav_set(0, ADD, {gpr(0), imm(1)}), nav_compare(LT, gpr(0), imm(3)),
                              nav_branch(GOTO, GOTO_PC, {imm(0)}),
                              nav_set(0, MOVE, {psr(4), imm(7)}),  // refused: the player's register
                              nav_branch(JUMP, JUMP_TITLE, {imm(9)}),  // no such title: skipped
                              nav_branch(JUMP, RESUME),                 // nothing suspended
                              nav_play(3)}}});
    EXPECT_EQ(u.playlists(1), std::vector<int>{3});
    EXPECT_EQ(u.vm.gpr[0], 3u);
    EXPECT_EQ(u.vm.psr[4], 1u);
    EXPECT_EQ(u.err,
              "kinoro: MovieObject.bdmv: object 0 command 0 (18000000 00000000 00000000): unknown command: skipped\n"
              "kinoro: MovieObject.bdmv: object 0 command 4 (50400001 80000004 00000007): sets a player status "
              "register: refused\n"
              "kinoro: MovieObject.bdmv: object 0 command 5 (21810000 00000009 00000000): goes to a title the disc "
              "does not have: skipped\n"
              "kinoro: MovieObject.bdmv: object 0 command 6 (01040000 00000000 00000000): resumes with no object "
              "suspended: skipped\n");

    // A title whose object is missing from the file.
    IndexDesc missing;
    missing.titles = {{1, 0, 5}};
    Machine mo(missing, {{}});
    EXPECT_FALSE(orva_hdmvStartTitle(&mo.vm, 1, &ev));
    EXPECT_EQ(ev.why, "title 1 plays movie object 5, which MovieObject.bdmv does not have");
    // An object without commands ends at once.
    Machine empty(one_title(), {{}});
    EXPECT_TRUE(empty.playlists(1).empty());
}

// Initial status registers, the settings, and the stream a disc sets.
TEST(HdmvMachine, StatusRegisters)
{
    BD_NavSettings s;
    s.audio_lang = 'd' << 16 | 'e' << 8 | 'u';
    s.region = 2;
    Machine m(one_title(),
              {{false, false, false,
                {nav_set(0, MOVE, {gpr(1), psr(20)}), nav_set(0, MOVE, {gpr(2), psr(16)}),
                 nav_set(1, SET_STREAM, {imm(0x80030000u | 0x8000 | 2), imm(0)}), nav_play(1)}}},
              s);
    BD_HdmvEvent ev;
    EXPECT_EQ(m.vm.psr[4], 0xffffu);  // no title yet
    ASSERT_TRUE(orva_hdmvStartTitle(&m.vm, 1, &ev));
    EXPECT_EQ(m.vm.psr[1], 0xffu);
    EXPECT_EQ(m.vm.psr[2], 0x0fff0fffu);
    EXPECT_EQ(m.vm.psr[3], 1u);
    ev = m.run();
    EXPECT_EQ(m.vm.gpr[1], 2u);
    EXPECT_EQ(m.vm.gpr[2], s.audio_lang);
    EXPECT_EQ(m.vm.psr[1], 3u);                // audio stream 3
    EXPECT_EQ(m.vm.psr[2] & 0xfff, 2u);        // subtitle stream 2
    EXPECT_EQ(m.vm.psr[2] >> 31, 0u);          // not displayed
    EXPECT_EQ(m.vm.psr[31], 0x00030200u);      // profile 2
}

uint32_t code(const char *three)
{
    return uint32_t(three[0]) << 16 | uint32_t(three[1]) << 8 | uint32_t(three[2]);
}

// The languages the disc reads: the locale's, unless a track option names one.
TEST(NavSettings, LanguagesFromTheLocaleAndTheOptions)
{
    struct Case {
        const char *lc_all, *lang;
        const char *audio_option;  // null: none
        uint32_t audio, subtitle, menu;
    } cases[] = {
        {"", "de_DE.UTF-8", nullptr, code("deu"), code("deu"), code("deu")},
        {"fr_CA", "de_DE.UTF-8", nullptr, code("fra"), code("fra"), code("fra")},
        {"", "ja", "spa", code("spa"), code("jpn"), code("jpn")},
        {"", "C.UTF-8", nullptr, 0xffffff, 0xffffff, 0xffffff},
        {"", "english", nullptr, 0xffffff, 0xffffff, 0xffffff},  // not a code of two letters
    };
    const char *saved[3];
    const char *vars[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string keep[3];
    for (int k = 0; k < 3; k++) {
        saved[k] = getenv(vars[k]);
        if (saved[k])
            keep[k] = saved[k];
    }
    unsetenv("LC_MESSAGES");
    for (const Case &c : cases) {
        setenv("LC_ALL", c.lc_all, 1);
        setenv("LANG", c.lang, 1);
        BD_Options opt;
        if (c.audio_option) {
            opt.audio.kind = BD_CHOICE_LANG;
            memcpy(opt.audio.lang.data(), c.audio_option, 3);
        }
        opt.region = 4;
        const BD_NavSettings s = orva_navSettings(opt);
        EXPECT_EQ(s.audio_lang, c.audio) << c.lc_all << " " << c.lang;
        EXPECT_EQ(s.subtitle_lang, c.subtitle) << c.lang;
        EXPECT_EQ(s.menu_lang, c.menu) << c.lang;
        EXPECT_EQ(s.region, 4u);
    }
    for (int k = 0; k < 3; k++)
        saved[k] ? setenv(vars[k], keep[k].c_str(), 1) : unsetenv(vars[k]);
}

}  // namespace
