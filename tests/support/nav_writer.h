// Builds index.bdmv and MovieObject.bdmv files and navigation commands from
// a small description, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IndexEntryDesc {
    uint8_t type = 1;           // 1 HDMV, 2 BD-J
    uint8_t playback_type = 0;  // HDMV 0 movie, 1 interactive; BD-J 2, 3
    uint16_t object = 0;        // HDMV movie object
    std::string bdj = "00000";  // BD-J object name
};

struct IndexDesc {
    IndexEntryDesc first_play{1, 1, 0xffff}, top_menu{1, 1, 0xffff};
    std::vector<IndexEntryDesc> titles;
};

std::vector<uint8_t> index_write(const IndexDesc &desc);

struct NavCmd {
    uint32_t op = 0, dst = 0, src = 0;
};

struct MovieObjectDesc {
    bool resume = false, menu_mask = false, title_search_mask = false;
    std::vector<NavCmd> cmds;
};

std::vector<uint8_t> mobj_write(const std::vector<MovieObjectDesc> &objects);

// Operands: a general purpose register, a player status register, or a value.
struct NavArg {
    uint32_t v;
    bool imm;
};
inline NavArg gpr(uint32_t n) { return {n, false}; }
inline NavArg psr(uint32_t n) { return {0x80000000u | n, false}; }
inline NavArg imm(uint32_t v) { return {v, true}; }

// One command of each group: branch (sub-group, option), compare (option),
// set (sub-group 0: arithmetic, 1: system; option), with the operand count
// of the arguments given.
NavCmd nav_branch(unsigned sub, unsigned option, std::vector<NavArg> args = {});
NavCmd nav_compare(unsigned option, NavArg a, NavArg b);
NavCmd nav_set(unsigned sub, unsigned option, std::vector<NavArg> args);
// Shorthands.
NavCmd nav_play(uint32_t playlist);           // PlayPL
NavCmd nav_jump_title(uint32_t title);        // JumpTitle
NavCmd nav_move(uint32_t reg, NavArg value);  // Move GPR reg
