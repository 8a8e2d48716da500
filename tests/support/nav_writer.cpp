/*
 * Assembles index and movie object files in memory, and packs navigation commands into the three
 * words that mobj_write stores for each. Both file writers fill their last block in a buffer of
 * its own, because its length is written in front of it and is known only once it is complete. The
 * command builders all end in command(), differing in the group and in how far the option is
 * shifted.
 */
#include "nav_writer.h"

#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Either branch adds six bytes after the type and playback fields, so an entry takes 12 bytes
// whatever its type.
void put_entry(Bytes &b, const IndexEntryDesc &e)
{
    put32(b, uint32_t(e.type) << 30);
    put16(b, unsigned(e.playback_type) << 14);
    if (e.type == 2) {
        // A short name is filled up with '0' on the right ("AB" becomes "AB000"); a long one is
        // cut to five characters.
        for (size_t k = 0; k < 5; k++)
            b.push_back(k < e.bdj.size() ? uint8_t(e.bdj[k]) : '0');
        b.push_back(0);
    } else {
        put16(b, e.object);
        put16(b, 0);
        put16(b, 0);
    }
}

void header(Bytes &b, const char *magic)
{
    for (const char *p = magic; *p; p++)
        b.push_back(uint8_t(*p));
    for (char c : std::string("0200"))
        b.push_back(uint8_t(c));
}

// The operand count starts at bit 29, the group at 27 and sub at 24; bits 23 and 22 mark immediate
// operands. nav_play(5) thus gives op 0x22800000 with dst 5.
NavCmd command(unsigned group, unsigned sub, const std::vector<NavArg> &args, uint32_t option_bits)
{
    NavCmd c;
    c.op = uint32_t(args.size()) << 29 | group << 27 | sub << 24 | option_bits;
    if (args.size() > 0) {
        c.op |= args[0].imm ? 1u << 23 : 0;
        c.dst = args[0].v;
    }
    if (args.size() > 1) {
        c.op |= args[1].imm ? 1u << 22 : 0;
        c.src = args[1].v;
    }
    return c;
}

}  // namespace

std::vector<uint8_t> index_write(const IndexDesc &desc)
{
    Bytes b;
    header(b, "INDX");
    // This sum, 78, must stay equal to the size of b when the block's length is appended below.
    put32(b, 40 + 4 + 34);  // the index block, after the application information
    put32(b, 0);
    b.resize(40, 0);
    put32(b, 34);
    b.resize(b.size() + 34, 0);
    Bytes block;
    put_entry(block, desc.first_play);
    put_entry(block, desc.top_menu);
    put16(block, unsigned(desc.titles.size()));
    for (const IndexEntryDesc &t : desc.titles)
        put_entry(block, t);
    put32(b, uint32_t(block.size()));
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

std::vector<uint8_t> mobj_write(const std::vector<MovieObjectDesc> &objects)
{
    Bytes b;
    header(b, "MOBJ");
    put32(b, 0);
    b.resize(40, 0);
    Bytes block;
    put32(block, 0);
    put16(block, unsigned(objects.size()));
    for (const MovieObjectDesc &o : objects) {
        put16(block, (o.resume ? 0x8000 : 0) | (o.menu_mask ? 0x4000 : 0) | (o.title_search_mask ? 0x2000 : 0));
        put16(block, unsigned(o.cmds.size()));
        for (const NavCmd &c : o.cmds) {
            put32(block, c.op);
            put32(block, c.dst);
            put32(block, c.src);
        }
    }
    put32(b, uint32_t(block.size()));
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

NavCmd nav_branch(unsigned sub, unsigned option, std::vector<NavArg> args)
{
    return command(0, sub, args, option << 16);
}

NavCmd nav_compare(unsigned option, NavArg a, NavArg b)
{
    return command(1, 0, {a, b}, option << 8);
}

NavCmd nav_set(unsigned sub, unsigned option, std::vector<NavArg> args)
{
    return command(2, sub, args, option);
}

NavCmd nav_play(uint32_t playlist)
{
    return nav_branch(2, 0, {imm(playlist)});
}

NavCmd nav_jump_title(uint32_t title)
{
    return nav_branch(1, 1, {imm(title)});
}

NavCmd nav_move(uint32_t reg, NavArg value)
{
    return nav_set(0, 1, {gpr(reg), value});
}
