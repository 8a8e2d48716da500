// The command machine of movie objects: decodes each navigation command and
// runs it on the 4096 general purpose and 128 player status registers.
// It plays nothing itself; a playlist to play, the end of the object or a
// reason to stop is an event for its caller.
//
// Commands that only menus (interactive graphics) give meaning change
// nothing in a movie object; in a button's commands they are events.
#include "nav.h"

#include <cstring>

namespace {

// The fields of a command's operation word.
struct Insn {
    unsigned operands;  // 0 to 2
    unsigned group, sub;
    bool imm_dst, imm_src;  // the operand is a value, not a register
    unsigned branch, compare, set;
};

Insn decode(uint32_t op)
{
    Insn in;
    in.operands = op >> 29;
    in.group = (op >> 27) & 3;
    in.sub = (op >> 24) & 7;
    in.imm_dst = (op >> 23) & 1;
    in.imm_src = (op >> 22) & 1;
    in.branch = (op >> 16) & 0xf;
    in.compare = (op >> 8) & 0xf;
    in.set = op & 0x1f;
    return in;
}

enum : unsigned { GROUP_BRANCH = 0, GROUP_COMPARE = 1, GROUP_SET = 2 };
enum : unsigned { BRANCH_GOTO = 0, BRANCH_JUMP = 1, BRANCH_PLAY = 2 };
enum : unsigned { GOTO_NOP = 0, GOTO_GOTO = 1, GOTO_BREAK = 2 };
enum : unsigned { JUMP_OBJECT = 0, JUMP_TITLE = 1, CALL_OBJECT = 2, CALL_TITLE = 3, RESUME = 4 };
enum : unsigned { PLAY_PL = 0, PLAY_PL_ITEM = 1, PLAY_PL_MARK = 2, TERMINATE_PL = 3, LINK_ITEM = 4, LINK_MARK = 5 };
enum : unsigned { CMP_BC = 1, CMP_EQ, CMP_NE, CMP_GE, CMP_GT, CMP_LE, CMP_LT };
enum : unsigned { SUB_SET = 0, SUB_SYSTEM = 1 };
enum : unsigned {
    SET_MOVE = 1, SET_SWAP, SET_ADD, SET_SUB, SET_MUL, SET_DIV, SET_MOD, SET_RND,
    SET_AND, SET_OR, SET_XOR, SET_BITSET, SET_BITCLR, SET_SHL, SET_SHR,
};
enum : unsigned {
    SYS_STREAM = 1, SYS_NV_TIMER, SYS_BUTTON_PAGE, SYS_ENABLE_BUTTON, SYS_DISABLE_BUTTON, SYS_SEC_STREAM,
    SYS_POPUP_OFF, SYS_STILL_ON, SYS_STILL_OFF, SYS_OUTPUT_MODE, SYS_STREAM_SS,
    SYS_PSR103 = 0x10,  // stores its operand in register 103
};

// A register operand: the flag marks a player status register.
constexpr uint32_t PSR_FLAG = 0x80000000;

enum : int {
    PSR_IG = 0, PSR_AUDIO = 1, PSR_PG = 2, PSR_ANGLE = 3, PSR_TITLE = 4, PSR_CHAPTER = 5, PSR_PLAYLIST = 6,
    PSR_ITEM = 7, PSR_TIME = 8, PSR_NV_TIMER = 9, PSR_BUTTON = 10, PSR_PAGE = 11, PSR_STYLE = 12,
    PSR_PARENTAL = 13, PSR_SECONDARY = 14, PSR_AUDIO_CAP = 15, PSR_AUDIO_LANG = 16, PSR_PG_LANG = 17,
    PSR_MENU_LANG = 18, PSR_COUNTRY = 19, PSR_REGION = 20, PSR_VIDEO_CAP = 29, PSR_TEXT_CAP = 30,
    PSR_PROFILE = 31,
};
// A call saves these registers at 32 + r; a resume restores them.
constexpr int SAVED_PSRS[] = {4, 5, 6, 7, 8, 10, 11, 12};
constexpr int PSR_BACKUP = 32;

// Surround sound of every coding: LPCM to 96 and at 192 kHz, DD+ and its
// dependent streams, the DTS-HD core and extension, DD and MLP.
constexpr uint32_t AUDIO_CAPABILITY = 0xaaaa;
// Secondary video in HD, 25 and 50 Hz video.
constexpr uint32_t VIDEO_CAPABILITY = 0x03;
// Profile 2 (network access), version 2.0.
constexpr uint32_t PLAYER_PROFILE = 0x00030200;
// Highest playlist number: five digits.
constexpr uint32_t MAX_PLAYLIST = 99999;

void init_psrs(std::array<uint32_t, BD_PSR_COUNT> &psr, const BD_NavSettings &s)
{
    psr.fill(0);
    psr[PSR_IG] = 1;
    psr[PSR_AUDIO] = 0xff;
    psr[PSR_PG] = 0x0fff0fff;
    psr[PSR_ANGLE] = 1;
    psr[PSR_TITLE] = 0xffff;
    psr[PSR_CHAPTER] = 0xffff;
    psr[PSR_BUTTON] = 0xffff;
    psr[PSR_STYLE] = 0xff;
    psr[PSR_PARENTAL] = 0xff;
    psr[PSR_SECONDARY] = 0xffff;
    psr[PSR_AUDIO_CAP] = AUDIO_CAPABILITY;
    psr[PSR_AUDIO_LANG] = s.audio_lang;
    psr[PSR_PG_LANG] = s.subtitle_lang;
    psr[PSR_MENU_LANG] = s.menu_lang;
    psr[PSR_COUNTRY] = 0xffff;
    psr[PSR_REGION] = s.region;
    psr[PSR_VIDEO_CAP] = VIDEO_CAPABILITY;
    psr[PSR_TEXT_CAP] = 0;  // text subtitles are not played
    psr[PSR_PROFILE] = PLAYER_PROFILE;
    for (int r : SAVED_PSRS)
        psr[PSR_BACKUP + r] = psr[r];
}

// The value of a register operand; 0 for one that names no register.
uint32_t read_reg(const BD_Hdmv *vm, uint32_t ref)
{
    if (ref & PSR_FLAG)
        return (ref & ~PSR_FLAG) < BD_PSR_COUNT ? vm->psr[ref & ~PSR_FLAG] : 0;
    return ref < BD_GPR_COUNT ? vm->gpr[ref] : 0;
}

bool in_button(const BD_Hdmv *vm) { return vm->object == BD_HDMV_BUTTON_OBJECT; }

// The commands running: a movie object's or a button's.
const std::vector<BD_NavCommand> &program(const BD_Hdmv *vm)
{
    return in_button(vm) ? *vm->button_commands : vm->mobj->objects[size_t(vm->object)].commands;
}

const BD_NavCommand &current(const BD_Hdmv *vm)
{
    return program(vm)[vm->pc];
}

// Names a command the machine skips or refuses on err, once per command.
void report(BD_Hdmv *vm, FILE *err, const char *what)
{
    const uint64_t where = in_button(vm) ? uint64_t(0x10000 | vm->button) : uint64_t(uint32_t(vm->object));
    if (!vm->reported.insert(where << 32 | vm->pc).second)
        return;
    const BD_NavCommand &c = current(vm);
    if (in_button(vm))
        fprintf(err, "kinoro: menu button %u command %u (%08x %08x %08x): %s\n", vm->button, vm->pc, c.op, c.dst,
                c.src, what);
    else
        fprintf(err, "kinoro: MovieObject.bdmv: object %d command %u (%08x %08x %08x): %s\n", vm->object, vm->pc,
                c.op, c.dst, c.src, what);
}

// Stores a result in a general purpose register; the player status
// registers are the player's and the disc only reads them.
void write_reg(BD_Hdmv *vm, FILE *err, uint32_t ref, uint32_t value)
{
    if (ref & PSR_FLAG)
        report(vm, err, "sets a player status register: refused");
    else if (ref < BD_GPR_COUNT)
        vm->gpr[ref] = value;
    else
        report(vm, err, "names no register: result dropped");
}

// Operands of the stream commands carry two stream numbers: given through
// registers, the 12-bit fields name the registers and the flags stay.
uint32_t stream_operand(const BD_Hdmv *vm, uint32_t v)
{
    return (v & 0xf000f000) | (read_reg(vm, v & 0xfff) & 0xfff) | (read_reg(vm, (v >> 16) & 0xfff) & 0xfff) << 16;
}

uint32_t operand(const BD_Hdmv *vm, const Insn &in, bool imm, uint32_t v)
{
    if (imm)
        return v;
    if (in.group == GROUP_SET && in.sub == SUB_SYSTEM) {
        if (in.set == SYS_STREAM || in.set == SYS_SEC_STREAM)
            return stream_operand(vm, v);
        if (in.set == SYS_BUTTON_PAGE)
            return (v & 0xc0000000) | (read_reg(vm, v & 0xfff) & 0x3fffffff);
    }
    return read_reg(vm, v);
}

uint32_t saturated(uint64_t v)
{
    return v > 0xffffffffu ? 0xffffffffu : uint32_t(v);
}

// A fixed sequence, so that a disc that draws lots plays the same way each time.
uint32_t next_random(BD_Hdmv *vm)
{
    uint32_t x = vm->random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    vm->random_state = x;
    return x;
}

// The arithmetic of the set commands on unsigned 32-bit values: sums and
// products saturate, differences stop at 0, a division or remainder by 0
// gives all ones, shifts and bit numbers of 32 and more leave nothing or
// change nothing.
bool set_op(BD_Hdmv *vm, unsigned op, uint32_t &dst, uint32_t &src)
{
    switch (op) {
    case SET_MOVE: dst = src; break;
    case SET_SWAP: std::swap(dst, src); break;
    case SET_ADD: dst = saturated(uint64_t(dst) + src); break;
    case SET_SUB: dst = dst > src ? dst - src : 0; break;
    case SET_MUL: dst = saturated(uint64_t(dst) * src); break;
    case SET_DIV: dst = src ? dst / src : 0xffffffffu; break;
    case SET_MOD: dst = src ? dst % src : 0xffffffffu; break;
    case SET_RND: dst = src ? 1 + next_random(vm) % src : 0; break;
    case SET_AND: dst &= src; break;
    case SET_OR: dst |= src; break;
    case SET_XOR: dst ^= src; break;
    case SET_BITSET: dst |= src < 32 ? 1u << src : 0; break;
    case SET_BITCLR: dst &= src < 32 ? ~(1u << src) : ~0u; break;
    case SET_SHL: dst = src < 32 ? dst << src : 0; break;
    case SET_SHR: dst = src < 32 ? dst >> src : 0; break;
    default: return false;
    }
    return true;
}

// Whether a comparison holds; false in *known for an unknown one. A bit
// compare holds when dst has no bit outside src.
bool compare(unsigned op, uint32_t dst, uint32_t src, bool *known)
{
    *known = true;
    switch (op) {
    case CMP_BC: return (dst & ~src) == 0;
    case CMP_EQ: return dst == src;
    case CMP_NE: return dst != src;
    case CMP_GE: return dst >= src;
    case CMP_GT: return dst > src;
    case CMP_LE: return dst <= src;
    case CMP_LT: return dst < src;
    }
    *known = false;
    return false;
}

// The stream numbers SetStream chooses: primary audio, PG or text subtitle
// and its display flag, interactive graphics, angle.
void set_stream(BD_Hdmv *vm, uint32_t dst, uint32_t src)
{
    if (dst & 0x80000000)
        vm->psr[PSR_AUDIO] = (dst >> 16) & 0xfff;
    if (src & 0x80000000)
        vm->psr[PSR_IG] = (src >> 16) & 0xff;
    if (src & 0x8000)
        vm->psr[PSR_ANGLE] = src & 0xff;
    uint32_t pg = vm->psr[PSR_PG];
    if (dst & 0x8000)
        pg = (pg & 0xfffff000) | (dst & 0xfff);
    pg = (pg & 0x7fffffff) | (dst & 0x4000) << 17;
    vm->psr[PSR_PG] = pg;
}

// Secondary video and audio (register 14) and the picture-in-picture
// subtitle (the upper half of register 2).
void set_secondary_stream(BD_Hdmv *vm, uint32_t dst, uint32_t src)
{
    uint32_t r = vm->psr[PSR_SECONDARY];
    if (dst & 0x80000000)
        r = (r & 0xffff00ff) | (dst & 0xff) << 8;
    if (dst & 0x00800000)
        r = (r & 0xf0ffffff) | ((dst >> 16) & 0xf) << 24;
    if (src & 0x80000000)
        r = (r & 0xffffff00) | ((src >> 16) & 0xff);
    r = (r & 0x3fffffff) | ((dst >> 30) & 1) << 31 | ((src >> 30) & 1) << 30;
    vm->psr[PSR_SECONDARY] = r;
    uint32_t pg = vm->psr[PSR_PG];
    if (src & 0x8000)
        pg = (pg & 0xf000ffff) | (src & 0xfff) << 16;
    vm->psr[PSR_PG] = (pg & 0x3fffffff) | ((src >> 13) & 3) << 30;
}

// Runs a set system command; false for an unknown one.
bool set_system(BD_Hdmv *vm, unsigned op, uint32_t dst, uint32_t src)
{
    switch (op) {
    case SYS_STREAM: set_stream(vm, dst, src); break;
    case SYS_SEC_STREAM: set_secondary_stream(vm, dst, src); break;
    // Without menus and timer events the timer only shows in its register.
    case SYS_NV_TIMER: vm->psr[PSR_NV_TIMER] = src & 0xffff; break;
    case SYS_BUTTON_PAGE:
        if (dst & 0x80000000)
            vm->psr[PSR_BUTTON] = dst & 0xffff;
        if (src & 0x80000000)
            vm->psr[PSR_PAGE] = src & 0xff;
        break;
    case SYS_ENABLE_BUTTON:
    case SYS_DISABLE_BUTTON:
    case SYS_POPUP_OFF:
    case SYS_STILL_ON:
    case SYS_STILL_OFF:
    // Stereoscopic output needs a 3D player profile, which this is not.
    case SYS_OUTPUT_MODE:
    case SYS_STREAM_SS: break;
    case SYS_PSR103: vm->psr[103] = dst; break;
    default: return false;
    }
    return true;
}

BD_HdmvEvent event_of(BD_HdmvEventKind kind, std::string why)
{
    BD_HdmvEvent e;
    e.kind = kind;
    e.why = std::move(why);
    return e;
}

// The entry of index that plays title; null for a title the disc does not have.
const BD_IndexEntry *title_entry(const BD_Index &index, uint32_t title)
{
    if (title == BD_TITLE_FIRST_PLAY)
        return &index.first_play;
    if (title == BD_TITLE_TOP_MENU)
        return &index.top_menu;
    return title <= index.titles.size() ? &index.titles[title - 1] : nullptr;
}

// Whether a jump or call may go to title: one the index lists; First Play and
// the Top Menu unless their object is the "none" number.
bool title_exists(const BD_Index &index, uint32_t title)
{
    const BD_IndexEntry *e = title_entry(index, title);
    return e && !(e->type == BD_OBJ_HDMV && e->object == 0xffff &&
                  (title == BD_TITLE_FIRST_PLAY || title == BD_TITLE_TOP_MENU));
}

void save_psrs(BD_Hdmv *vm)
{
    for (int r : SAVED_PSRS)
        vm->psr[PSR_BACKUP + r] = vm->psr[r];
}

// A call suspends the calling object at its command; from a button, the
// object that waits for the menu's playlist (none when nothing waits).
void suspend(BD_Hdmv *vm)
{
    save_psrs(vm);
    vm->suspended_object = in_button(vm) ? vm->playing_object : vm->object;
    vm->suspended_pc = in_button(vm) ? vm->playing_pc : vm->pc;
    vm->suspended_in_playlist = false;
}

// The title leaves its playlist for a while: registers 5-8 hold the place
// it played, and its object waits at its Play command for Resume.
void suspend_in_playlist(BD_Hdmv *vm)
{
    save_psrs(vm);
    vm->suspended_object = vm->playing_object;
    vm->suspended_pc = vm->playing_pc;
    vm->suspended_in_playlist = true;
}

// Whether the object waiting for its playlist may be suspended there.
bool playing_resumable(const BD_Hdmv *vm)
{
    return vm->playing_object >= 0 && size_t(vm->playing_object) < vm->mobj->objects.size() &&
           vm->mobj->objects[size_t(vm->playing_object)].resume;
}

// A button's jump, call or resume leaves the menu's playlist: nothing waits for it.
void leave_playlist(BD_Hdmv *vm)
{
    vm->playing_object = -1;
    vm->button_commands = nullptr;
}

void reset_backup(BD_Hdmv *vm)
{
    std::array<uint32_t, BD_PSR_COUNT> initial;
    init_psrs(initial, BD_NavSettings{});
    for (int r : SAVED_PSRS)
        vm->psr[PSR_BACKUP + r] = initial[PSR_BACKUP + r];
}

// A jump or a title search elsewhere: no title is coming back.
void drop_suspension(BD_Hdmv *vm)
{
    vm->suspended_object = -1;
    vm->suspended_in_playlist = false;
    reset_backup(vm);
}

bool valid_object(const BD_Hdmv *vm, uint32_t n)
{
    return n < vm->mobj->objects.size();
}

// Resume: the saved registers come back and the suspended object goes on.
// Suspended in its playlist, it waits for that playlist again, which *ev
// plays from the saved item and time (true); otherwise it runs on after
// its call (false).
bool resume(BD_Hdmv *vm, BD_HdmvEvent *ev)
{
    for (int r : SAVED_PSRS)
        vm->psr[r] = vm->psr[PSR_BACKUP + r];
    reset_backup(vm);
    leave_playlist(vm);
    const bool in_playlist = vm->suspended_in_playlist;
    if (in_playlist) {
        vm->playing_object = vm->suspended_object;
        vm->playing_pc = vm->suspended_pc;
        vm->object = -1;
        *ev = event_of(BD_HDMV_PLAY, {});
        ev->playlist = int(vm->psr[PSR_PLAYLIST]);
        ev->item = int(vm->psr[PSR_ITEM]);
        ev->time = int64_t(vm->psr[PSR_TIME]);
        ev->resumed = true;
    } else {
        vm->object = vm->suspended_object;
        vm->pc = vm->suspended_pc + 1;
    }
    vm->suspended_object = -1;
    vm->suspended_in_playlist = false;
    return in_playlist;
}

// Starts title's object; a suspended title stays as it is, for the call
// that suspended it.
bool start_title(BD_Hdmv *vm, uint32_t title, BD_HdmvEvent *event)
{
    const BD_IndexEntry *e = title_entry(*vm->index, title);
    char why[160];
    const std::string title_name = orva_titleName(title);
    const char *name = title_name.c_str();
    vm->object = -1;
    vm->playing_object = -1;
    const bool special = title == BD_TITLE_FIRST_PLAY || title == BD_TITLE_TOP_MENU;
    if (!e || (special && e->type == BD_OBJ_HDMV && e->object == 0xffff)) {
        snprintf(why, sizeof why, "the disc has no %s", title == BD_TITLE_FIRST_PLAY ? "First Play"
                                                        : title == BD_TITLE_TOP_MENU ? "Top Menu"
                                                                                     : name);
        *event = event_of(BD_HDMV_FAILED, why);
        return false;
    }
    if (e->type == BD_OBJ_BDJ) {
        snprintf(why, sizeof why, "%s is a BD-J title: kinoro plays HDMV titles only", name);
        *event = event_of(BD_HDMV_BDJ_TITLE, why);
        event->title = title;
        return false;
    }
    if (e->type != BD_OBJ_HDMV || !valid_object(vm, e->object)) {
        if (e->type != BD_OBJ_HDMV)
            snprintf(why, sizeof why, "%s has no object kinoro knows", name);
        else
            snprintf(why, sizeof why, "%s plays movie object %u, which MovieObject.bdmv does not have", name, e->object);
        *event = event_of(BD_HDMV_FAILED, why);
        return false;
    }
    vm->psr[PSR_TITLE] = title;
    vm->object = e->object;
    vm->pc = 0;
    return true;
}

// A call: from a button while the title's playlist plays, the title is
// suspended there when its object may resume and ends otherwise; from a
// movie object's commands, the object is suspended at the call.
void call(BD_Hdmv *vm)
{
    if (!in_button(vm) || vm->playing_object < 0)
        suspend(vm);
    else if (playing_resumable(vm))
        suspend_in_playlist(vm);
    else
        drop_suspension(vm);
}

// Branch commands; true when one ends the run with *ev.
bool branch(BD_Hdmv *vm, FILE *err, const Insn &in, uint32_t dst, uint32_t src, BD_HdmvEvent *ev)
{
    const unsigned op = in.branch;
    if (in.sub == BRANCH_GOTO && op <= GOTO_BREAK) {
        if (op == GOTO_GOTO)
            vm->pc = dst;
        else if (op == GOTO_BREAK)
            vm->pc = uint32_t(program(vm).size());
        else
            vm->pc++;
        return false;
    }
    if (in.sub == BRANCH_JUMP && op <= RESUME) {
        switch (op) {
        case JUMP_OBJECT:
        case CALL_OBJECT:
            if (!valid_object(vm, dst)) {
                report(vm, err, "goes to a movie object the disc does not have: skipped");
                vm->pc++;
                return false;
            }
            if (op == CALL_OBJECT)
                call(vm);
            leave_playlist(vm);
            vm->object = int(dst);
            vm->pc = 0;
            return false;
        case JUMP_TITLE:
        case CALL_TITLE:
            if (!title_exists(*vm->index, dst)) {
                report(vm, err, "goes to a title the disc does not have: skipped");
                vm->pc++;
                return false;
            }
            if (op == CALL_TITLE)
                call(vm);
            else
                drop_suspension(vm);
            leave_playlist(vm);
            return !start_title(vm, dst, ev);
        case RESUME:
            if (vm->suspended_object < 0) {
                report(vm, err, "resumes with no object suspended: skipped");
                vm->pc++;
                return false;
            }
            return resume(vm, ev);
        }
    }
    if (in.sub == BRANCH_PLAY && op <= LINK_MARK) {
        // Terminating or linking inside a playlist is for menus while it
        // plays; a movie object skips them.
        if ((op == TERMINATE_PL || op == LINK_ITEM || op == LINK_MARK) && !in_button(vm)) {
            vm->pc++;
            return false;
        }
        if (op == TERMINATE_PL) {  // the object waiting for the playlist goes on
            vm->button_commands = nullptr;
            vm->object = -1;
            orva_hdmvPlaylistEnded(vm);
            return false;
        }
        if (op == LINK_ITEM || op == LINK_MARK) {  // another place of the playing playlist
            *ev = event_of(BD_HDMV_PLAY, {});
            ev->playlist = int(vm->psr[PSR_PLAYLIST]);
            (op == LINK_ITEM ? ev->item : ev->mark) = int(dst & 0xffff);
            vm->button_commands = nullptr;
            vm->object = -1;
            return true;
        }
        if (dst > MAX_PLAYLIST) {
            report(vm, err, "plays a playlist number of more than five digits: skipped");
            vm->pc++;
            return false;
        }
        *ev = event_of(BD_HDMV_PLAY, {});
        ev->playlist = int(dst);
        if (op == PLAY_PL_ITEM)
            ev->item = int(src & 0xffff);
        if (op == PLAY_PL_MARK)
            ev->mark = int(src & 0xffff);
        vm->psr[PSR_PLAYLIST] = dst;
        vm->psr[PSR_ITEM] = ev->item >= 0 ? uint32_t(ev->item) : 0;
        vm->psr[PSR_TIME] = 0;
        if (!in_button(vm)) {
            vm->playing_object = vm->object;
            vm->playing_pc = vm->pc;
        }
        vm->button_commands = nullptr;
        vm->object = -1;
        return true;
    }
    report(vm, err, "unknown branch command: skipped");
    vm->pc++;
    return false;
}

// The menu action of a set system command, for a button's commands.
bool menu_action(unsigned op, BD_HdmvMenuAction *action)
{
    switch (op) {
    case SYS_BUTTON_PAGE: *action = BD_MENU_SET_BUTTON_PAGE; return true;
    case SYS_ENABLE_BUTTON: *action = BD_MENU_ENABLE_BUTTON; return true;
    case SYS_DISABLE_BUTTON: *action = BD_MENU_DISABLE_BUTTON; return true;
    case SYS_POPUP_OFF: *action = BD_MENU_POPUP_OFF; return true;
    case SYS_STILL_ON: *action = BD_MENU_STILL_ON; return true;
    case SYS_STILL_OFF: *action = BD_MENU_STILL_OFF; return true;
    }
    return false;
}

void menu_event(const Insn &in, uint32_t dst, uint32_t src, BD_HdmvEvent *ev)
{
    *ev = BD_HdmvEvent{};
    ev->kind = BD_HDMV_MENU;
    menu_action(in.set, &ev->menu_action);
    if (in.set == SYS_BUTTON_PAGE) {
        if (dst & 0x80000000)
            ev->button = int(dst & 0xffff);
        if (src & 0x80000000)
            ev->page = int(src & 0xff);
    } else if (in.set == SYS_ENABLE_BUTTON || in.set == SYS_DISABLE_BUTTON) {
        ev->button = int(dst & 0xffff);
    }
}

// Runs the command at pc; true when it ends the run with *ev.
bool step(BD_Hdmv *vm, FILE *err, BD_HdmvEvent *ev)
{
    const BD_NavCommand &c = current(vm);
    const Insn in = decode(c.op);
    uint32_t dst = in.operands > 0 ? operand(vm, in, in.imm_dst, c.dst) : 0;
    uint32_t src = in.operands > 1 ? operand(vm, in, in.imm_src, c.src) : 0;
    switch (in.group) {
    case GROUP_BRANCH:
        return branch(vm, err, in, dst, src, ev);
    case GROUP_COMPARE: {
        bool known;
        bool holds = compare(in.compare, dst, src, &known);
        if (!known)
            report(vm, err, "unknown compare command: skipped");
        // A comparison that fails skips the command after it.
        vm->pc += !known || holds ? 1 : 2;
        return false;
    }
    case GROUP_SET:
        if (in.sub == SUB_SET) {
            const uint32_t dst0 = dst, src0 = src;
            if (!set_op(vm, in.set, dst, src)) {
                report(vm, err, "unknown set command: skipped");
            } else {
                if (dst != dst0)
                    in.imm_dst ? report(vm, err, "stores in a value: result dropped") : write_reg(vm, err, c.dst, dst);
                if (src != src0)
                    in.imm_src ? report(vm, err, "stores in a value: result dropped") : write_reg(vm, err, c.src, src);
            }
        } else if (in.sub != SUB_SYSTEM || !set_system(vm, in.set, dst, src)) {
            report(vm, err, "unknown set system command: skipped");
        } else if (BD_HdmvMenuAction a; in_button(vm) && menu_action(in.set, &a)) {
            menu_event(in, dst, src, ev);
            vm->pc++;
            return true;
        }
        vm->pc++;
        return false;
    }
    report(vm, err, "unknown command: skipped");
    vm->pc++;
    return false;
}

}  // namespace

std::string orva_titleName(uint32_t title)
{
    if (title == BD_TITLE_FIRST_PLAY)
        return "First Play";
    if (title == BD_TITLE_TOP_MENU)
        return "the Top Menu";
    return "title " + std::to_string(title);
}

void orva_hdmvInit(BD_Hdmv *vm, const BD_Index *index, const BD_MovieObjects *mobj, const BD_NavSettings &settings)
{
    *vm = BD_Hdmv{};
    vm->index = index;
    vm->mobj = mobj;
    init_psrs(vm->psr, settings);
}

bool orva_hdmvStartTitle(BD_Hdmv *vm, uint32_t title, BD_HdmvEvent *event)
{
    if (!start_title(vm, title, event))
        return false;
    drop_suspension(vm);
    return true;
}

bool orva_hdmvMenuCall(BD_Hdmv *vm, BD_HdmvEvent *event)
{
    const BD_Hdmv before = *vm;
    // The Top Menu called again restarts; a title it suspended stays so.
    if (vm->psr[PSR_TITLE] != BD_TITLE_TOP_MENU) {
        if (playing_resumable(vm))
            suspend_in_playlist(vm);
        else
            drop_suspension(vm);
    }
    vm->button_commands = nullptr;
    if (!start_title(vm, BD_TITLE_TOP_MENU, event)) {
        *vm = before;
        return false;
    }
    return true;
}

bool orva_hdmvResume(BD_Hdmv *vm, BD_HdmvEvent *event, FILE *err)
{
    if (vm->suspended_object < 0) {
        *event = event_of(BD_HDMV_FAILED, "no title is suspended");
        return false;
    }
    if (!resume(vm, event))
        *event = orva_hdmvRun(vm, err);
    return true;
}

BD_HdmvEvent orva_hdmvRun(BD_Hdmv *vm, FILE *err)
{
    for (unsigned steps = 0; steps < vm->max_steps; steps++) {
        if (in_button(vm) && vm->pc >= program(vm).size()) {
            vm->object = -1;
            vm->button_commands = nullptr;
            return event_of(BD_HDMV_BUTTON_END, "the button's commands ended");
        }
        if (vm->object < 0 && !in_button(vm))
            return event_of(BD_HDMV_END, "no movie object runs");
        if (vm->pc >= program(vm).size()) {
            vm->object = -1;
            return event_of(BD_HDMV_END, "the movie object ended");
        }
        BD_HdmvEvent ev;
        if (step(vm, err, &ev))
            return ev;
    }
    char why[120];
    if (in_button(vm))
        snprintf(why, sizeof why, "menu button %u ran %u commands without playing a playlist", vm->button,
                 vm->max_steps);
    else
        snprintf(why, sizeof why, "movie object %d ran %u commands without playing a playlist", vm->object,
                 vm->max_steps);
    vm->object = -1;
    vm->button_commands = nullptr;
    return event_of(BD_HDMV_STEP_LIMIT, why);
}

void orva_hdmvPlaylistEnded(BD_Hdmv *vm)
{
    if (vm->playing_object < 0)
        return;
    vm->object = vm->playing_object;
    vm->pc = vm->playing_pc + 1;
    vm->playing_object = -1;
}

void orva_hdmvStartButton(BD_Hdmv *vm, uint16_t button, const std::vector<BD_NavCommand> *commands)
{
    vm->object = BD_HDMV_BUTTON_OBJECT;
    vm->pc = 0;
    vm->button = button;
    vm->button_commands = commands;
}
