// Read-ahead over a clip stream: every read gives what m2tsReadUnit gives for
// the same unit, in any order, across refills and at the end of the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "m2ts.h"
#include "testutil.h"

namespace {

std::vector<uint8_t> unit_bytes(int block, int salt)
{
    std::vector<uint8_t> u(M2TS_UNIT_SIZE);
    for (size_t i = 0; i < u.size(); i++)
        u[i] = static_cast<uint8_t>(block * 13 + salt * 101 + i / 192 + i);
    return u;
}

std::string clip_file(const TempDir &dir, const std::string &name, int units, size_t trailing, int salt)
{
    std::vector<uint8_t> bytes;
    for (int b = 0; b < units; b++) {
        std::vector<uint8_t> u = unit_bytes(b, salt);
        bytes.insert(bytes.end(), u.begin(), u.end());
    }
    bytes.insert(bytes.end(), trailing, 0x5a);
    const std::string path = dir.path + "/" + name;
    write_file(path, bytes);
    return path;
}

struct Order {
    const char *name;
    std::vector<int> blocks;
};

// Sequential runs that cross several refills and the end of the file,
// jumps back into held units, probes far away, negative indexes.
TEST(ReadAhead, SameResultsAsSingleReads)
{
    TempDir dir;
    const int units = 3 * M2TS_READ_AHEAD_UNITS + 5;
    const std::string path = clip_file(dir, "a.m2ts", units, 100, 1);
    std::vector<int> all;
    for (int b = 0; b <= units + 1; b++)
        all.push_back(b);
    const Order orders[] = {
        {"sequential past the end", all},
        {"back into held units", {0, 1, 2, 3, 4, 5, 2, 3, 9, 10, 11, 12}},
        {"probes and runs", {units / 2, units / 2 + 1, units / 2 + 2, 7, units - 1, units, units - 2, units - 1}},
        {"repeats and negatives", {4, 4, -1, 5, 6, -7, 7, units + 50, 8}},
    };
    FILE *a = fopen(path.c_str(), "rb");
    FILE *b = fopen(path.c_str(), "rb");
    ASSERT_TRUE(a && b);
    auto ahead = std::make_unique<m2tsReadAhead>();
    for (const Order &o : orders) {
        m2tsReadAheadReset(ahead.get());
        for (int block : o.blocks) {
            std::vector<uint8_t> want(M2TS_UNIT_SIZE, 0xee), got(M2TS_UNIT_SIZE, 0xee);
            const int rw = m2tsReadUnit(b, block, want.data());
            const int rg = m2tsReadUnitAhead(ahead.get(), a, block, got.data());
            EXPECT_EQ(rg, rw) << o.name << ", unit " << block;
            // A failed read leaves the destination as it was.
            EXPECT_EQ(got, want) << o.name << ", unit " << block;
        }
    }
    fclose(a);
    fclose(b);
}

// After a reset, a stream of another file read through the same record is
// read afresh, also when it has the closed stream's address and asks for a
// unit the record held.
TEST(ReadAhead, ResetForgetsTheClosedStream)
{
    TempDir dir;
    const std::string first = clip_file(dir, "a.m2ts", 20, 0, 1);
    const std::string second = clip_file(dir, "b.m2ts", 20, 0, 2);
    auto ahead = std::make_unique<m2tsReadAhead>();
    std::vector<uint8_t> got(M2TS_UNIT_SIZE);
    FILE *fp = fopen(first.c_str(), "rb");
    ASSERT_TRUE(fp);
    for (int block = 0; block < 6; block++)
        ASSERT_EQ(m2tsReadUnitAhead(ahead.get(), fp, block, got.data()), 0);
    m2tsReadAheadReset(ahead.get());
    fclose(fp);
    fp = fopen(second.c_str(), "rb");
    ASSERT_TRUE(fp);
    for (int block : {6, 3}) {
        ASSERT_EQ(m2tsReadUnitAhead(ahead.get(), fp, block, got.data()), 0);
        EXPECT_EQ(got, unit_bytes(block, 2)) << "unit " << block;
    }
    fclose(fp);
}

// An empty file and a file shorter than one unit deliver nothing.
TEST(ReadAhead, NoWholeUnit)
{
    TempDir dir;
    auto ahead = std::make_unique<m2tsReadAhead>();
    for (size_t size : {size_t(0), size_t(M2TS_UNIT_SIZE - 1)}) {
        const std::string path = clip_file(dir, "s" + std::to_string(size) + ".m2ts", 0, size, 3);
        FILE *fp = fopen(path.c_str(), "rb");
        ASSERT_TRUE(fp);
        m2tsReadAheadReset(ahead.get());
        std::vector<uint8_t> got(M2TS_UNIT_SIZE, 0x11);
        EXPECT_EQ(m2tsReadUnitAhead(ahead.get(), fp, 0, got.data()), -1);
        EXPECT_EQ(m2tsReadUnitAhead(ahead.get(), fp, 1, got.data()), -1);
        EXPECT_EQ(got, std::vector<uint8_t>(M2TS_UNIT_SIZE, 0x11));
        fclose(fp);
    }
}

}  // namespace
