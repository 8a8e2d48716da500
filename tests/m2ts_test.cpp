// Transport stream input: the aligned unit reader, the source packet
// demultiplexer, and the source packet writer the other tests build on.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "m2ts.h"
#include "testutil.h"
#include "ts_writer.h"

namespace {

// ---------------------------------------------------------------- unit reader

std::vector<uint8_t> unit_pattern(int32_t block)
{
    // Adding block * 7 shifts the whole pattern by 7 from one unit to the next, so a read that
    // lands on the neighbouring unit fails the comparison. The i / 192 term adds one more at each
    // source packet, so byte 192 holds 193 plus the block's share.
    std::vector<uint8_t> u(M2TS_UNIT_SIZE);
    for (size_t i = 0; i < u.size(); i++)
        u[i] = static_cast<uint8_t>(block * 7 + i / 192 + i);
    return u;
}

// The trailing bytes stand for a last unit that was cut short. With n = 2 and trailing = 100 the
// file ends 100 bytes into unit 2, which must not be readable.
std::vector<uint8_t> units_file(int n, size_t trailing)
{
    std::vector<uint8_t> bytes;
    for (int b = 0; b < n; b++) {
        std::vector<uint8_t> u = unit_pattern(b);
        bytes.insert(bytes.end(), u.begin(), u.end());
    }
    bytes.insert(bytes.end(), trailing, 0x5a);
    return bytes;
}

// One file layout and one read from it: result is the return value wanted from m2tsReadUnit, 0 for
// a unit delivered and -1 for a failure.
struct ReadCase {
    int units;
    size_t trailing;
    int32_t block;
    int result;
};

TEST(UnitReader, ReadsOnlyWholeUnitsAndLeavesBufferOnFailure)
{
    const ReadCase cases[] = {
        {3, 0, 0, 0},   {3, 0, 2, 0},          {3, 0, 3, -1},          // exactly n units
        {2, 100, 1, 0}, {2, 100, 2, -1},                               // n units + 100 bytes
        {0, 0, 0, -1},                                                 // empty file
        {2, 0, -1, -1}, {2, 0, INT32_MIN, -1}, {2, 0, INT32_MAX, -1},  // no such position / unit
    };
    TempDir dir;
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.units << " units + " << c.trailing << ", block " << c.block);
        std::string path = dir.path + "/clip.m2ts";
        write_file(path, units_file(c.units, c.trailing));
        FILE *fp = fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        // The 0xee fill makes a partial write visible: after a failed read the whole buffer must
        // still hold it.
        std::vector<uint8_t> buf(M2TS_UNIT_SIZE, 0xee);
        EXPECT_EQ(m2tsReadUnit(fp, c.block, buf.data()), c.result);
        // The conditional calls unit_pattern just for the cases that succeed. For INT32_MAX its
        // block * 7 would overflow a signed int.
        EXPECT_EQ(buf, c.result == 0 ? unit_pattern(c.block) : std::vector<uint8_t>(M2TS_UNIT_SIZE, 0xee));
        // Whatever the failure did to the stream, the next read positions afresh.
        if (c.units > 0) {
            EXPECT_EQ(m2tsReadUnit(fp, 0, buf.data()), 0);
            EXPECT_EQ(buf, unit_pattern(0));
        }
        fclose(fp);
    }
}

// Checks that the unit's byte position is computed and sought in 64 bits. The file is sparse, so
// the 4 GiB take next to no disk space where the file system supports holes.
TEST(UnitReader, ReadsUnitPastFourGiB)
{
    TempDir dir;
    std::string path = dir.path + "/big.m2ts";
    const int32_t block = 700000;  // byte 4 300 800 000, past 2^32
    // The cast comes before the multiplication, so the product is formed in the width of off_t and
    // not in 32 bits.
    const off_t at = static_cast<off_t>(block) * M2TS_UNIT_SIZE;
    FILE *fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    // The length leaves room for exactly two units from the marker on: the marker itself and one
    // unit of hole. Block + 2 would therefore begin right at the end of the file.
    ASSERT_EQ(ftruncate(fileno(fp), at + 2 * M2TS_UNIT_SIZE), 0);
    // A marker unit far out, and a different one where a position cut to 32
    // bits would land.
    std::vector<uint8_t> far = unit_pattern(block), near = unit_pattern(1);
    ASSERT_EQ(fseeko(fp, at, SEEK_SET), 0);
    ASSERT_EQ(fwrite(far.data(), 1, far.size(), fp), far.size());
    // 4 300 800 000 - 2^32 = 5 832 704 is where a truncated position would read. The unit written
    // there differs from the marker, so such a read cannot pass by luck.
    ASSERT_EQ(fseeko(fp, at & 0xffffffff, SEEK_SET), 0);
    ASSERT_EQ(fwrite(near.data(), 1, near.size(), fp), near.size());
    // fclose writes out what stdio still buffers, so a failed write may show up only here. The
    // file must be complete before it is opened again for reading.
    ASSERT_EQ(fclose(fp), 0);

    fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::vector<uint8_t> buf(M2TS_UNIT_SIZE);
    EXPECT_EQ(m2tsReadUnit(fp, block, buf.data()), 0);
    EXPECT_EQ(buf, far);
    // The hole left by ftruncate reads as zeros, so this unit is whole and must succeed although
    // nothing was written to it.
    EXPECT_EQ(m2tsReadUnit(fp, block + 1, buf.data()), 0);
    EXPECT_EQ(buf, std::vector<uint8_t>(M2TS_UNIT_SIZE, 0));
    EXPECT_EQ(m2tsReadUnit(fp, block + 2, buf.data()), -1);
    fclose(fp);
}

// ---------------------------------------------------------- demultiplexer

constexpr uint16_t VIDEO = 0x1011, AUDIO = 0x1100, SUBS = 0x1200;
// The filter handed to m2tsSet192Data has four entries. A PID has 13 bits, so 0xffff fills the
// unused slot without matching any; RejectedPacketsChangeNothing checks that it is not cut down to
// 0x1fff.
const int kPids[4] = {VIDEO, AUDIO, SUBS, 0xffff};
// NO_PID and NO_LENGTH are put into the outputs before a call. Finding them afterwards shows that
// the demultiplexer left that output alone.
constexpr int NO_PID = -12345;
constexpr int32_t NO_LENGTH = -54321;

// The return value of one m2tsSet192Data call together with its two outputs, which still hold
// NO_PID and NO_LENGTH if the call did not write them.
struct Fed {
    int result, pid;
    int32_t length;
};

Fed feed(const SourcePacket &sp, const int *pids = kPids)
{
    Fed f{0, NO_PID, NO_LENGTH};
    f.result = m2tsSet192Data(sp.data(), &f.pid, &f.length, pids);
    return f;
}

// Copies what the PID's buffer holds now. An empty result means either no buffer or a buffer with
// nothing in it; NoBufferForPidNeverCollected tells the two apart by looking at the pointer
// itself.
std::vector<uint8_t> collected(int pid)
{
    int32_t len = -1;
    unsigned char *p = get_m2tsStreamData(pid, &len);
    if (!p)
        return {};
    return std::vector<uint8_t>(p, p + len);
}

// Needs the length to be set even when no buffer is returned. The starting value of -1 would show
// up in the comparison if it were not.
int32_t collected_size(int pid)
{
    int32_t len = -1;
    get_m2tsStreamData(pid, &len);
    return len;
}

// The i / 256 term keeps the data from repeating every 256 bytes: 13 * 256 is 0 modulo 256, so
// without it byte 256 would equal byte 0, while with it the value is seed + 1. Different seeds
// keep neighbouring payloads apart.
std::vector<uint8_t> ramp(size_t n, uint8_t seed = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 13 + i / 256);
    return v;
}

// Takes a by value, so the caller's vector stays as it was while the copy grows.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A packet that begins a PES packet: header (with PTS) and as much payload as
// fits; a short one is stuffed in front unless an adaptation field is given.
SourcePacket pes_start(uint16_t pid, const std::vector<uint8_t> &payload, int pes_packet_length = -1,
                       int adaptation_length = -1)
{
    // With pes_packet_length at -1 the header announces the real size: 3 header bytes, 5 for the
    // PTS and the payload. Passing a number lets a test announce more or less than it sends, and
    // the PES packet then stays open or overruns.
    std::vector<uint8_t> content = cat(pes_header(0xe0, 1234, payload.size(), pes_packet_length), payload);
    TsPacketSpec s;
    s.pid = pid;
    s.pusi = true;
    // A packet holds 188 bytes after its 4-byte prefix: 4 of header, 1 for the field's length, the
    // field and the content. A payload of 10 makes 24 bytes of content, so the field is 159 long
    // and 4 + 1 + 159 + 24 = 188. Content of 184 bytes or more needs no field.
    s.adaptation_length = adaptation_length < 0 && content.size() < 184 ? 183 - static_cast<int>(content.size())
                                                                          : adaptation_length;
    return ts_packet(s, content);
}

// For a payload of n bytes below 184, callers pass 183 - n as the adaptation length, so that the
// data ends exactly at the packet's end.
SourcePacket continuation(uint16_t pid, const std::vector<uint8_t> &payload, int adaptation_length = -1)
{
    TsPacketSpec s;
    s.pid = pid;
    s.adaptation_length = adaptation_length;
    return ts_packet(s, payload);
}

// A packet whose header declares an adaptation field and no payload. With pusi set it still
// signals a PES start, though it carries no PES header.
SourcePacket adaptation_only(uint16_t pid, bool pusi)
{
    TsPacketSpec s;
    s.pid = pid;
    s.pusi = pusi;
    s.adaptation_only = true;
    return ts_packet(s, {});
}

// Cuts the stream into 192-byte source packets. Bytes after the last whole packet are ignored, so
// callers pass whole packets and check the count where it matters.
std::vector<SourcePacket> packets_of(const std::vector<uint8_t> &stream)
{
    std::vector<SourcePacket> out(stream.size() / 192);
    for (size_t i = 0; i < out.size(); i++)
        std::copy_n(stream.begin() + static_cast<long>(i * 192), 192, out[i].begin());
    return out;
}

// Payload bytes in one packet that begins a PES packet with a 5-byte PTS.
constexpr size_t FIRST_ROOM = 184 - 14;

// The demultiplexer keeps its state behind free functions, so each test has to begin by clearing
// it. If initialization fails here, googletest skips the test body. m2tsReset is no substitute:
// after it a PID refuses continuation packets, whereas after m2tsInitialize it accepts them.
class Demux : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m2tsInitialize(), 0); }
};

TEST_F(Demux, WholePayloadInFirstPacketIsCompleteAtOnce)
{
    std::vector<uint8_t> payload = ramp(50), out;
    ts_write_pes(out, AUDIO, 0xbd, payload, 900);
    // 14 header bytes and 50 of payload fit the 184 bytes of one packet, so the start packet also
    // completes the announced length.
    ASSERT_EQ(out.size(), 192u);
    Fed f = feed(packets_of(out)[0]);
    EXPECT_EQ(f.result, M2TS_COMPLETE);
    EXPECT_EQ(f.pid, AUDIO);
    EXPECT_EQ(f.length, 50);
    EXPECT_EQ(collected(AUDIO), payload);
}

// With PES_packet_length 0 the end is known only when the next start arrives. That call reports
// M2TS_ENDED without consuming the packet, so the caller must fetch the payload and then submit
// the same packet again.
TEST_F(Demux, UnboundedPesEndsAtNextStartWhichIsSubmittedAgain)
{
    std::vector<uint8_t> first = ramp(400, 1), second = ramp(20, 2), out;
    ts_write_pes(out, VIDEO, 0xe0, first, 3000, false);
    ts_write_pes(out, VIDEO, 0xe0, second, 6000, true);
    std::vector<SourcePacket> pk = packets_of(out);
    // 14 + 400 bytes fill two packets of 184 and put 46 bytes in a third; the second PES packet
    // takes one more.
    ASSERT_EQ(pk.size(), 4u);
    Fed f = feed(pk[0]);
    EXPECT_EQ(f.result, M2TS_STARTED);
    // The reported length is the announced one less the 3 + 5 header bytes that follow the length
    // field. For an announced 0 this gives -8, so a negative value marks an unbounded PES packet.
    EXPECT_EQ(f.length, -(3 + 5));
    EXPECT_EQ(feed(pk[1]).result, M2TS_MORE);
    EXPECT_EQ(feed(pk[2]).result, M2TS_MORE);

    f = feed(pk[3]);
    EXPECT_EQ(f.result, M2TS_ENDED);
    EXPECT_EQ(f.pid, VIDEO);
    // M2TS_ENDED sets the PID but not the length; the size has to come from get_m2tsStreamData.
    EXPECT_EQ(f.length, NO_LENGTH);
    EXPECT_EQ(collected(VIDEO), first);
    // The ended payload keeps its own time stamp until the next one starts.
    EXPECT_EQ(m2tsStreamPts(VIDEO), 3000);
    f = feed(pk[3]);
    EXPECT_EQ(f.result, M2TS_COMPLETE);
    EXPECT_EQ(collected(VIDEO), second);
    EXPECT_EQ(m2tsStreamPts(VIDEO), 6000);
}

TEST_F(Demux, PayloadTimeStampIsThatOfItsHeader)
{
    std::vector<uint8_t> out;
    ts_write_pes(out, AUDIO, 0xbd, ramp(30), uint64_t(1) << 32 | 5);  // 33-bit PTS
    ts_write_pes(out, AUDIO, 0xbd, ramp(30), std::nullopt);
    std::vector<SourcePacket> pk = packets_of(out);
    ASSERT_EQ(pk.size(), 2u);
    EXPECT_EQ(feed(pk[0]).result, M2TS_COMPLETE);
    // A time stamp kept in 32 bits would come back as 5.
    EXPECT_EQ(m2tsStreamPts(AUDIO), (int64_t(1) << 32) + 5);
    EXPECT_EQ(feed(pk[1]).result, M2TS_COMPLETE);
    // A header without a PTS must clear the previous one, or the second payload would pass for
    // having the first one's time. -1 also answers for PIDs outside 0 to 8191.
    EXPECT_EQ(m2tsStreamPts(AUDIO), -1);
    EXPECT_EQ(m2tsStreamPts(-1), -1);
    EXPECT_EQ(m2tsStreamPts(8192), -1);
}

TEST_F(Demux, AdaptationFieldOnlyPacketStoresNothing)
{
    std::vector<uint8_t> payload = ramp(300);
    SourcePacket start = pes_start(VIDEO, payload);
    // 300 - 170 = 130 bytes are left for this packet, so its adaptation field is 53 long: 4 + 1 +
    // 53 + 130 = 188.
    SourcePacket rest = continuation(VIDEO, std::vector<uint8_t>(payload.begin() + FIRST_ROOM, payload.end()),
                                     183 - static_cast<int>(payload.size() - FIRST_ROOM));

    // In the middle of a PES packet: nothing stored, no outputs.
    EXPECT_EQ(feed(start).result, M2TS_STARTED);
    Fed f = feed(adaptation_only(VIDEO, false));
    EXPECT_EQ(f.result, M2TS_MORE);
    EXPECT_EQ(f.pid, NO_PID);
    EXPECT_EQ(f.length, NO_LENGTH);
    EXPECT_EQ(collected_size(VIDEO), static_cast<int32_t>(FIRST_ROOM));
    EXPECT_EQ(feed(rest).result, M2TS_COMPLETE);
    EXPECT_EQ(collected(VIDEO), payload);

    // With a PES start it drops what was collected; the old announced length
    // is not completed by the packets that follow.
    EXPECT_EQ(feed(start).result, M2TS_STARTED);
    EXPECT_EQ(feed(adaptation_only(VIDEO, true)).result, M2TS_MORE);
    EXPECT_EQ(collected_size(VIDEO), 0);
    // These 130 bytes would complete the 300 announced earlier if the start without payload had
    // left the old state in place. M2TS_BAD shows that the PID now waits for a proper start.
    EXPECT_EQ(feed(rest).result, M2TS_BAD);

    // An unbounded PES packet is handed out first.
    std::vector<uint8_t> out;
    ts_write_pes(out, VIDEO, 0xe0, ramp(100), std::nullopt, false);
    EXPECT_EQ(feed(packets_of(out)[0]).result, M2TS_STARTED);
    // The call that returns M2TS_ENDED has not acted on the packet yet. Submitting it again below
    // is what drops the payload.
    EXPECT_EQ(feed(adaptation_only(VIDEO, true)).result, M2TS_ENDED);
    EXPECT_EQ(collected(VIDEO), ramp(100));
    EXPECT_EQ(feed(adaptation_only(VIDEO, true)).result, M2TS_MORE);
    EXPECT_EQ(collected_size(VIDEO), 0);
}

TEST_F(Demux, PayloadStartsAfterAdaptationFieldUnlessScrambled)
{
    std::vector<uint8_t> body = ramp(184, 7);
    struct Case {
        uint8_t scrambling;
        int adaptation_length;
        size_t from;  // first packet byte collected
    } cases[] = {{0, -1, 8}, {0, 0, 9}, {0, 20, 29}, {0, 182, 191}, {1, 20, 8}, {2, -1, 8}, {3, 100, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "scrambling " << int(c.scrambling) << ", af " << c.adaptation_length);
        ASSERT_EQ(m2tsInitialize(), 0);
        // A PES start whose header fills its packet, then the packet under test.
        EXPECT_EQ(feed(pes_start(SUBS, {}, 1000, 183 - 14)).result, M2TS_STARTED);
        TsPacketSpec s;
        s.pid = SUBS;
        s.scrambling = c.scrambling;
        s.adaptation_length = c.adaptation_length;
        SourcePacket sp = ts_packet(s, body);
        Fed f = feed(sp);
        EXPECT_EQ(f.result, M2TS_MORE);
        // A continuation packet reports the payload length announced at the start, here 992, and
        // not the number of bytes collected so far.
        EXPECT_EQ(f.length, 1000 - 5 - 3);
        // The expected bytes are taken from the packet and not from body, since in the scrambled
        // cases the adaptation field itself is among the collected bytes.
        EXPECT_EQ(collected(SUBS), std::vector<uint8_t>(sp.begin() + static_cast<long>(c.from), sp.end()));
    }
    // A PES start after an adaptation field reads its header there.
    ASSERT_EQ(m2tsInitialize(), 0);
    std::vector<uint8_t> payload = ramp(100);
    EXPECT_EQ(feed(pes_start(SUBS, payload, -1, 183 - 14 - 100)).result, M2TS_COMPLETE);
    EXPECT_EQ(collected(SUBS), payload);
}

// After a seek the first packets of a PID usually belong to a PES packet whose beginning was not
// read. They must not be joined to old data or handed out, so the PID refuses them until a start
// arrives.
TEST_F(Demux, AfterResetContinuationPacketsAreRejectedUntilNextStart)
{
    std::vector<uint8_t> payload = ramp(250);
    EXPECT_EQ(feed(pes_start(AUDIO, payload)).result, M2TS_STARTED);
    ASSERT_EQ(m2tsReset(), 0);
    EXPECT_EQ(collected_size(AUDIO), 0);
    Fed f = feed(continuation(AUDIO, ramp(184)));
    EXPECT_EQ(f.result, M2TS_BAD);
    EXPECT_EQ(f.length, 0);
    EXPECT_EQ(feed(continuation(AUDIO, ramp(184))).result, M2TS_BAD);

    EXPECT_EQ(feed(pes_start(AUDIO, payload)).result, M2TS_STARTED);
    std::vector<uint8_t> tail(payload.begin() + FIRST_ROOM, payload.end());
    EXPECT_EQ(feed(continuation(AUDIO, tail, 183 - static_cast<int>(tail.size()))).result, M2TS_COMPLETE);
    EXPECT_EQ(collected(AUDIO), payload);
}

// Covers the state right after m2tsInitialize, where a PID takes data without having seen a start.
// No length is known, so the buffer size is reported in its place.
TEST_F(Demux, FirstPacketOfPidWithoutStartIsCollectedUnannounced)
{
    std::vector<uint8_t> body = ramp(184, 3);
    Fed f = feed(continuation(VIDEO, body));
    EXPECT_EQ(f.result, M2TS_MORE);
    EXPECT_EQ(f.pid, VIDEO);
    EXPECT_EQ(f.length, M2TS_BUFFER_SIZE);
    EXPECT_EQ(collected(VIDEO), body);
    // A PES start without start code is collected the same way.
    f = feed(continuation(VIDEO, body));
    EXPECT_EQ(f.result, M2TS_MORE);
    TsPacketSpec s;
    s.pid = VIDEO;
    s.pusi = true;
    f = feed(ts_packet(s, body));
    EXPECT_EQ(f.result, M2TS_STARTED);
    EXPECT_EQ(f.length, M2TS_BUFFER_SIZE);
    // Two packets, 368 bytes, had been collected before this start. Only the new 184 remain, and
    // the start returned M2TS_STARTED and not M2TS_ENDED, so unannounced data is dropped and not
    // handed out.
    EXPECT_EQ(collected(VIDEO), body);
}

TEST_F(Demux, RejectedPacketsChangeNothing)
{
    std::vector<uint8_t> payload = ramp(300);
    EXPECT_EQ(feed(pes_start(VIDEO, payload)).result, M2TS_STARTED);

    SourcePacket bad_sync = continuation(VIDEO, ramp(184));
    // Byte 4 is the sync byte, the first one after the 4-byte prefix; it should be 0x47.
    bad_sync[4] = 0x46;
    // Filter entries must be compared at full width: VIDEO + 0x10000 equals VIDEO in its low 16
    // bits, and 0x2000 has nothing but zeros in its low 13.
    const int odd_filter[4] = {VIDEO + 0x10000, -1, 0x2000, 0xffff};
    struct Case {
        SourcePacket sp;
        const int *pids;
        int result;
    } cases[] = {
        {bad_sync, kPids, M2TS_BAD},
        {continuation(0x1012, ramp(184)), kPids, M2TS_SKIPPED},
        {continuation(0x1fff, ramp(184)), kPids, M2TS_SKIPPED},  // 0xffff cut to 13 bits
        {pes_start(0x0000, ramp(10)), kPids, M2TS_SKIPPED},
        {continuation(VIDEO, ramp(184)), odd_filter, M2TS_SKIPPED},
    };
    for (const Case &c : cases) {
        Fed f = feed(c.sp, c.pids);
        EXPECT_EQ(f.result, c.result);
        EXPECT_EQ(f.pid, NO_PID);
        EXPECT_EQ(f.length, NO_LENGTH);
    }
    // Asking for these PIDs shows that skipped packets did not store anything under their own PID
    // either.
    for (int pid : {0x1012, 0x1fff, 0x0000})
        EXPECT_EQ(collected_size(pid), 0);
    std::vector<uint8_t> tail(payload.begin() + FIRST_ROOM, payload.end());
    // The 130 missing bytes complete the PES packet begun before the rejected ones, so neither its
    // data nor its byte count was disturbed.
    EXPECT_EQ(feed(continuation(VIDEO, tail, 183 - static_cast<int>(tail.size()))).result, M2TS_COMPLETE);
    EXPECT_EQ(collected(VIDEO), payload);
}

TEST_F(Demux, MoreBytesThanAnnouncedAreReported)
{
    // The header announces 200 payload bytes and the first packet brings 170, so 30 are still due.
    // The next packet delivers 184, and the total of 354 misses the announced end.
    EXPECT_EQ(feed(pes_start(VIDEO, ramp(FIRST_ROOM), 3 + 5 + 200)).result, M2TS_STARTED);
    Fed f = feed(continuation(VIDEO, ramp(184)));
    EXPECT_EQ(f.result, M2TS_BAD);
    EXPECT_EQ(f.length, 200);
    EXPECT_EQ(feed(continuation(VIDEO, ramp(184))).result, M2TS_BAD);
    // The next start collects normally.
    EXPECT_EQ(feed(pes_start(VIDEO, ramp(10))).result, M2TS_COMPLETE);
    EXPECT_EQ(collected(VIDEO), ramp(10));
}

TEST_F(Demux, PacketsWithoutRoomForTheirPayloadAreMalformed)
{
    auto with_pes_bytes = [](std::vector<uint8_t> pes, int adaptation_length) {
        TsPacketSpec s;
        s.pid = AUDIO;
        s.pusi = true;
        s.adaptation_length = adaptation_length;
        return ts_packet(s, pes);
    };
    std::vector<uint8_t> hdr = pes_header(0xbd, std::nullopt, 0, 0);  // 9 bytes
    // The last byte says that 30 more header bytes follow, so the payload begins 39 bytes into the
    // PES packet. With 38 bytes in the packet the header is cut; with 39 it just fits.
    std::vector<uint8_t> long_hdr = {0, 0, 1, 0xbd, 0, 0, 0x80, 0, 30};
    struct Case {
        const char *what;
        SourcePacket sp;
        int result;
        int32_t stored;
    } cases[] = {
        {"field of 184", continuation(AUDIO, {}, 184), M2TS_MALFORMED, 0},
        {"field of 255", continuation(AUDIO, {}, 255), M2TS_MALFORMED, 0},
        {"start, field of 184", with_pes_bytes(hdr, 184), M2TS_MALFORMED, 0},
        {"start, no payload", with_pes_bytes(hdr, 183), M2TS_MALFORMED, 0},
        {"start, 2 bytes", with_pes_bytes(hdr, 181), M2TS_MALFORMED, 0},
        {"start code, header cut", with_pes_bytes(hdr, 183 - 8), M2TS_MALFORMED, 0},
        {"header fields cut", with_pes_bytes(long_hdr, 183 - 38), M2TS_MALFORMED, 0},
        // Legal limits: payload starting at byte 192.
        {"header fields end the packet", with_pes_bytes(long_hdr, 183 - 39), M2TS_STARTED, 0},
        {"9-byte header ends the packet", with_pes_bytes(hdr, 183 - 9), M2TS_STARTED, 0},
        {"no start code, 3 bytes", with_pes_bytes({1, 2, 3}, 183 - 3), M2TS_STARTED, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case meets a PES packet in collection on the PID.
        ASSERT_EQ(m2tsReset(), 0);
        // Puts 170 bytes into the buffer first, so a stored size of 0 proves that the bad packet
        // dropped them.
        EXPECT_EQ(feed(pes_start(AUDIO, ramp(FIRST_ROOM), 1000)).result, M2TS_STARTED);
        Fed f = feed(c.sp);
        EXPECT_EQ(f.result, c.result);
        EXPECT_EQ(f.pid, AUDIO);
        EXPECT_EQ(collected_size(AUDIO), c.stored);
        if (c.result == M2TS_MALFORMED) {
            // The PES packet is dropped: the PID is idle until its next start.
            EXPECT_EQ(f.length, NO_LENGTH);
            // On a PID still collecting, these 10 bytes would return M2TS_MORE, as the 1000
            // announced are far from reached.
            EXPECT_EQ(feed(continuation(AUDIO, ramp(10), 183 - 10)).result, M2TS_BAD);
        }
    }
}

// A continuation that is all adaptation field must not report the finished payload a second time,
// nor be refused on an idle PID, where one carrying data gets M2TS_BAD.
TEST_F(Demux, ContinuationWithoutPayloadCompletesNothing)
{
    EXPECT_EQ(feed(pes_start(AUDIO, ramp(40))).result, M2TS_COMPLETE);
    Fed f = feed(continuation(AUDIO, {}, 183));
    EXPECT_EQ(f.result, M2TS_MORE);
    EXPECT_EQ(collected(AUDIO), ramp(40));
    ASSERT_EQ(m2tsReset(), 0);
    EXPECT_EQ(feed(continuation(AUDIO, {}, 183)).result, M2TS_MORE);
    EXPECT_EQ(collected_size(AUDIO), 0);
}

// Continuation packets until `bytes` are collected on pid (adaptation field
// for the remainder); the results of all but the last must be `each`.
int feed_bytes(uint16_t pid, size_t bytes, int each)
{
    // Stops at the first result that differs from each and returns it, so the caller's comparison
    // shows the unexpected code. For 1 MiB, which is 5698 * 184 + 144, the last packet carries 144
    // bytes behind an adaptation field of 39.
    int last = 0;
    for (size_t done = 0; done < bytes;) {
        size_t n = std::min<size_t>(184, bytes - done);
        last = feed(continuation(pid, ramp(n), n == 184 ? -1 : 183 - static_cast<int>(n))).result;
        done += n;
        if (done < bytes && last != each)
            return last;
    }
    return last;
}

TEST_F(Demux, CollectingPastTheBufferDropsThePesPacket)
{
    // Unannounced collection reaches exactly 1 MiB: complete.
    EXPECT_EQ(feed_bytes(VIDEO, M2TS_BUFFER_SIZE, M2TS_MORE), M2TS_COMPLETE);
    EXPECT_EQ(collected_size(VIDEO), M2TS_BUFFER_SIZE);
    // One byte more than the buffer holds. It must be refused before it is stored, and what was
    // collected is dropped with it.
    Fed f = feed(continuation(VIDEO, ramp(1), 182));
    EXPECT_EQ(f.result, M2TS_OVERFLOW);
    EXPECT_EQ(f.pid, VIDEO);
    EXPECT_EQ(collected_size(VIDEO), 0);
    EXPECT_EQ(feed(continuation(VIDEO, ramp(1), 182)).result, M2TS_BAD);

    // An unbounded PES packet past 1 MiB is dropped and not handed out at
    // the next start, which collects normally.
    std::vector<uint8_t> out;
    ts_write_pes(out, VIDEO, 0xe0, ramp(FIRST_ROOM), 0, false);
    EXPECT_EQ(feed(packets_of(out)[0]).result, M2TS_STARTED);
    // The buffer is now exactly full, but an unbounded PES packet has no length to reach, so the
    // result stays M2TS_MORE where the unannounced run above completed.
    EXPECT_EQ(feed_bytes(VIDEO, M2TS_BUFFER_SIZE - FIRST_ROOM, M2TS_MORE), M2TS_MORE);
    EXPECT_EQ(feed(continuation(VIDEO, ramp(184))).result, M2TS_OVERFLOW);
    EXPECT_EQ(feed(continuation(VIDEO, ramp(184))).result, M2TS_BAD);
    // M2TS_COMPLETE on the first try, and not M2TS_ENDED, shows that the overflow also cleared the
    // mark of an unbounded packet waiting to be handed out.
    EXPECT_EQ(feed(pes_start(VIDEO, ramp(30))).result, M2TS_COMPLETE);
    EXPECT_EQ(collected(VIDEO), ramp(30));

    // After a reset a long run without a start goes round without passing the buffer.
    ASSERT_EQ(m2tsReset(), 0);
    // 5698 whole packets are 1 048 432 bytes. They are refused one by one yet still count towards
    // the buffer, so the next 184 would pass 1 048 576 and give M2TS_OVERFLOW.
    EXPECT_EQ(feed_bytes(VIDEO, M2TS_BUFFER_SIZE / 184 * 184, M2TS_BAD), M2TS_BAD);
    EXPECT_EQ(feed(continuation(VIDEO, ramp(184))).result, M2TS_OVERFLOW);
}

// The child's exit code names the step that failed: 10 initialization, 11 setting the limit, 12
// the results under the limit, 13 a buffer where none should be, 14 collecting again. The packets
// are built before the limit is set, so the demultiplexer's buffer is the allocation that meets
// it.
TEST(DemuxMemory, FailedAllocationIsReportedAndRecovered)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits do not work under sanitizers";
#else
    // In a child: limit the address space so the first 1 MiB buffer cannot
    // be had, then lift the limit again.
    EXPECT_EXIT(
        {
            if (m2tsInitialize() != 0)
                _exit(10);
            std::vector<uint8_t> out;
            ts_write_pes(out, AUDIO, 0xbd, ramp(400), 0, false);
            std::vector<SourcePacket> pk = packets_of(out);
            rlimit old{};
            getrlimit(RLIMIT_AS, &old);
            long pages = 0;
            if (FILE *f = fopen("/proc/self/statm", "r")) {
                // The first number in statm is the size of the address space in pages. The limit
                // is set 256 KiB above it, too little for a 1 MiB buffer. If it cannot be read,
                // pages stays 0 and the child exits with 11 instead of testing under a meaningless
                // limit.
                if (fscanf(f, "%ld", &pages) != 1)
                    pages = 0;
                fclose(f);
            }
            rlimit tight = old;
            tight.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 256 * 1024;
            if (pages == 0 || setrlimit(RLIMIT_AS, &tight) != 0)
                _exit(11);
            int pid = NO_PID;
            int32_t len = NO_LENGTH;
            int r1 = m2tsSet192Data(pk[0].data(), &pid, &len, kPids);
            int r2 = m2tsSet192Data(pk[1].data(), &pid, &len, kPids);
            setrlimit(RLIMIT_AS, &old);
            if (r1 != M2TS_NOMEM || r2 != M2TS_NOMEM || pid != AUDIO || len != NO_LENGTH)
                _exit(12);
            int32_t n = -1;
            if (get_m2tsStreamData(AUDIO, &n) != nullptr || n != 0)
                _exit(13);
            // Memory back: the next start collects; no unbounded packet was
            // left behind to hand out.
            if (m2tsSet192Data(pk[0].data(), &pid, &len, kPids) != M2TS_STARTED)
                _exit(14);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
#endif
}

// Other tests collect on SUBS, so when they share a process this also requires m2tsInitialize to
// have cleared that PID. 0x2000 is the first value beyond 13 bits.
TEST_F(Demux, NoBufferForPidNeverCollected)
{
    int32_t len = -1;
    EXPECT_EQ(get_m2tsStreamData(SUBS, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(get_m2tsStreamData(0x2000, &len), nullptr);
    EXPECT_EQ(get_m2tsStreamData(-1, &len), nullptr);
}

// Walks a stream as the decode pipeline does (a -5 packet is submitted again)
// and returns the payloads handed out per PID.
std::map<int, std::vector<std::vector<uint8_t>>> walk(const std::vector<uint8_t> &stream)
{
    std::map<int, std::vector<std::vector<uint8_t>>> got;
    for (size_t off = 0; off + 192 <= stream.size(); off += 192) {
        int pid = NO_PID;
        int32_t len = 0;
        int r = m2tsSet192Data(&stream[off], &pid, &len, kPids);
        if (r == M2TS_COMPLETE || r == M2TS_ENDED) {
            unsigned char *p = get_m2tsStreamData(pid, &len);
            // The payload is copied at once, because the next start on the same PID collects into
            // the PID's buffer again.
            got[pid].emplace_back(p, p + len);
        }
        // Cancels the loop's increment so that the same packet comes round again. Without it the
        // start that ended an unbounded PES packet would be lost, and its own payload with it.
        if (r == M2TS_ENDED)
            off -= 192;
    }
    return got;
}

// Payloads of the three PIDs are mixed packet by packet, so state shared by mistake between PIDs
// would corrupt at least one of them. The sizes include none, one byte, 170 that just fill a start
// packet and 171 that spill one byte into the next.
TEST_F(Demux, InterleavedStreamReassemblesExactly)
{
    struct Pes {
        uint16_t pid;
        size_t size;
        bool bounded;
    } plan[] = {
        {VIDEO, 200000, false}, {AUDIO, 0, true},    {AUDIO, 1, true},      {SUBS, 170, true},
        {SUBS, 171, true},      {VIDEO, 5000, false}, {AUDIO, 65000, true}, {SUBS, 184, true},
        {VIDEO, 10, false},     {AUDIO, 3000, false}, {SUBS, 9000, true},
    };
    // Each PID's packets in order, then merged round-robin packet by packet.
    std::map<int, std::vector<SourcePacket>> per_pid;
    std::map<int, std::vector<std::vector<uint8_t>>> expected;
    uint8_t seed = 0;
    for (const Pes &p : plan) {
        // seed is raised here, so the PTS below uses the new value: 90000 for the first PES
        // packet, one second of the 90 kHz clock, then 180000 and so on.
        std::vector<uint8_t> payload = ramp(p.size, seed++), out;
        ts_write_pes(out, p.pid, 0xe0, payload, 90000u * seed, p.bounded);
        for (const SourcePacket &sp : packets_of(out))
            per_pid[p.pid].push_back(sp);
        expected[p.pid].push_back(payload);
    }
    // A last start on each PID ends its unbounded PES packets.
    for (uint16_t pid : {VIDEO, AUDIO, SUBS}) {
        std::vector<uint8_t> out;
        // One bounded byte: its start first ends what is pending on the PID, then walk submits it
        // again and it completes by itself, which is why it is also expected.
        ts_write_pes(out, pid, 0xe0, {0xab}, std::nullopt);
        per_pid[pid].push_back(packets_of(out)[0]);
        expected[pid].push_back({0xab});
    }
    std::vector<uint8_t> stream;
    // Round i takes packet i of each PID that still has one. The loop ends when the stream is as
    // long as all the lists together.
    for (size_t i = 0; stream.size() < (per_pid[VIDEO].size() + per_pid[AUDIO].size() + per_pid[SUBS].size()) * 192; i++)
        for (auto &[pid, pk] : per_pid)
            if (i < pk.size())
                stream.insert(stream.end(), pk[i].begin(), pk[i].end());
    // The padding packets carry PID 0x1fff, which kPids does not select, so they add nothing to
    // the result.
    ts_pad_to_unit(stream);
    EXPECT_EQ(walk(stream), expected);
}

// ---------------------------------------------------------- packet writer

TEST(TsWriter, PesHeaderFields)
{
    // The length is 3 + 5 + 100 = 108. The 33-bit PTS is split 3, 15 and 15 bits with a marker bit
    // after each part: its top bits are 4, so the first byte is 0x20 | 4 << 1 | 1 = 0x29.
    EXPECT_EQ(pes_header(0xe0, 0x123456789ULL, 100),
              (std::vector<uint8_t>{0, 0, 1, 0xe0, 0, 108, 0x80, 0x80, 5, 0x29, 0x8d, 0x15, 0xcf, 0x13}));
    EXPECT_EQ(pes_header(0xbd, std::nullopt, 7, 0), (std::vector<uint8_t>{0, 0, 1, 0xbd, 0, 0, 0x80, 0, 0}));
    // An explicit length replaces the computed one, so a payload too large for 16 bits is
    // accepted. Without it 0xfff8 + 8 = 0x10000 does not fit the field, and the header is refused.
    EXPECT_EQ(pes_header(0xbd, std::nullopt, 0x10000, 0x1234)[4], 0x12);
    EXPECT_THROW(pes_header(0xe0, 0, 0xfff8), std::invalid_argument);
}

TEST(TsWriter, PacketsAndUnits)
{
    std::vector<uint8_t> out;
    ts_write_pes(out, 0x1100, 0xbd, ramp(1000), 5);
    std::vector<SourcePacket> pk = packets_of(out);
    ASSERT_EQ(out.size(), 6 * 192u);  // 14 + 1000 bytes in 184-byte pieces
    for (size_t i = 0; i < pk.size(); i++) {
        EXPECT_EQ(pk[i][4], 0x47);
        // 0x40 is the payload start flag, set in the first packet alone; 0x11 is the upper five
        // bits of PID 0x1100.
        EXPECT_EQ(pk[i][5], (i == 0 ? 0x40 : 0) | 0x11);
        EXPECT_EQ(pk[i][7] & 0x0f, i);  // continuity counter
    }
    EXPECT_EQ(pk[5][7] >> 4, 3);
    // The last packet carries 1014 - 920 = 94 bytes, so its adaptation field is 89 long. The 3
    // checked above says that both a field and a payload are present.
    EXPECT_EQ(pk[5][8], 183 - (1014 - 5 * 184));
    // The counter goes on with the next PES packet of the PID.
    ts_write_pes(out, 0x1100, 0xbd, ramp(1), 5);
    EXPECT_EQ(out[6 * 192 + 7] & 0x0f, 6);
    ts_pad_to_unit(out);
    // Seven packets were written; padding brings them to 32, one aligned unit. The checks below
    // find the null packet PID 0x1fff in the first packet added.
    EXPECT_EQ(out.size(), 6144u);
    EXPECT_EQ(out[7 * 192 + 5] & 0x1f, 0x1f);
    EXPECT_EQ(out[7 * 192 + 6], 0xff);

    std::vector<uint8_t> clip = ts_rising_clip(3, 0x1011, 1000, 3003);
    ASSERT_EQ(clip.size(), 3 * 6144u);
    for (int u = 0; u < 3; u++) {
        const uint8_t *sp = &clip[u * 6144];
        EXPECT_EQ(sp[5], 0x40 | 0x10);
        std::vector<uint8_t> h = pes_header(0xe0, 1000 + u * 3003, 4);
        // The clip's 4 payload bytes end the first packet of each unit, so the 14 header bytes lie
        // directly before them, from byte 174 on. The PTS rises by 3003 per unit.
        EXPECT_TRUE(std::equal(h.begin(), h.end(), sp + 192 - 4 - h.size()));
    }
}

// Splits ffprobe's flat output into one map of fields per packet.
std::vector<std::map<std::string, std::string>> probe_packets(const std::string &path)
{
    std::string text;
    // The path stands in single quotes for the shell, so it must not contain one itself. A failed
    // run is recorded, and the function goes on with whatever text it got.
    EXPECT_EQ(run_command("ffprobe -v error -show_data -show_entries packet=pts,size,data -of flat '" + path + "'",
                          &text),
              0);
    std::vector<std::map<std::string, std::string>> packets;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t idx, eq = line.find('=');
        if (line.rfind("packets.packet.", 0) != 0 || eq == std::string::npos)
            continue;
        // The prefix is 15 characters long and idx receives the number of digits read. In
        // packets.packet.12.pts="7" idx is 2 and the equals sign is at 21, so the field name
        // starts at 18 and is 21 - 15 - 2 - 1 = 3 long.
        size_t n = std::stoul(line.substr(15), &idx);
        // Grows the list to hold packet n and never shrinks it, since the several fields of a
        // packet come on separate lines.
        packets.resize(std::max(packets.size(), n + 1));
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        packets[n][line.substr(15 + idx + 1, eq - 15 - idx - 1)] = value;
    }
    return packets;
}

// The bytes of an ffprobe hex dump ("\n00000000: 0001 0203 ...  ascii\n...").
std::vector<uint8_t> dump_bytes(const std::string &dump)
{
    std::vector<uint8_t> bytes;
    // The flat format writes a line break as a backslash and an n, so the search is for those two
    // characters and not for a real newline.
    for (size_t at = 0; (at = dump.find("\\n", at)) != std::string::npos;) {
        at += 2;
        // After the last line break there is no room for the 10 characters of offset, colon and
        // space, which ends the dump.
        if (at + 10 > dump.size())
            break;
        // A row has eight groups of four hex digits, each followed by a space: 40 characters.
        // Cutting there keeps the text column from being read as hex.
        std::string hex = dump.substr(at + 10, 40);
        for (size_t i = 0; i + 1 < hex.size(); i++)
            if (hex[i] != ' ' && hex[i + 1] != ' ') {
                bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                // Steps over the second digit of the pair; the loop's own increment then moves to
                // the next pair or space.
                i++;
            } else if (hex[i] == ' ' && hex[i + 1] == ' ') {
                // Two spaces in a row mean that a short last row has run out of bytes.
                break;
            }
    }
    return bytes;
}

// FFmpeg's demuxer is the independent reader of what the writer produces.
TEST(TsWriter, FfprobeReadsWhatWasWritten)
{
    struct Pes {
        size_t size;
        uint64_t pts;
        bool bounded;
    } plan[] = {{300, 0x123456789ULL, true}, {1, 0x12345a000ULL, true}, {5000, 0x12345bfffULL, false},
                {183 - 14, 0x12345d000ULL, true}, {400, 0x12345e001ULL, false}};
    std::vector<uint8_t> out;
    for (size_t i = 0; i < std::size(plan); i++)
        ts_write_pes(out, 0x1100, 0xbd, ramp(plan[i].size, static_cast<uint8_t>(i + 1)), plan[i].pts,
                     plan[i].bounded);
    ts_pad_to_unit(out);
    TempDir dir;
    write_file(dir.path + "/w.m2ts", out);
    auto packets = probe_packets(dir.path + "/w.m2ts");
    // An equal count also shows that the null packets of the padding were not taken for data and
    // that no PES packet was split or joined.
    ASSERT_EQ(packets.size(), std::size(plan));
    for (size_t i = 0; i < std::size(plan); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i]["pts"], std::to_string(plan[i].pts));
        EXPECT_EQ(dump_bytes(packets[i]["data"]), ramp(plan[i].size, static_cast<uint8_t>(i + 1)));
    }
}

}  // namespace
