// Transport stream input: aligned unit reader and source packet demultiplexer.
#pragma once

#include <cstdint>
#include <cstdio>

// An aligned unit: 32 source packets of 192 bytes.
constexpr int M2TS_UNIT_SIZE = 6144;
constexpr int M2TS_PACKET_SIZE = 192;
constexpr int M2TS_PACKETS_PER_UNIT = M2TS_UNIT_SIZE / M2TS_PACKET_SIZE;
// Reassembly buffer per PID; also the "length not announced" marker, since no
// PES header can announce it.
constexpr int32_t M2TS_BUFFER_SIZE = 0x100000;

// Results of m2tsSet192Data.
enum {
    M2TS_COMPLETE = 0,    // payload complete: fetch it
    M2TS_MORE = -1,       // stored, more to come (or adaptation field only)
    M2TS_STARTED = -2,    // a PES packet began and is not complete
    M2TS_BAD = -3,        // no sync byte, or more bytes than announced
    M2TS_SKIPPED = -4,    // PID not selected
    M2TS_ENDED = -5,      // unbounded payload complete; submit this packet again
    M2TS_MALFORMED = -6,  // adaptation field or PES header does not fit the packet; nothing stored
    M2TS_OVERFLOW = -7,   // payload would pass the buffer; the PES packet is dropped
    M2TS_NOMEM = -8,      // the PID's buffer could not be allocated; nothing stored
};

// Reads unit `block` (bytes block*6144 .. +6143) of fp into decodedData.
// 0 on success; -1 when the stream cannot be positioned or the unit is not whole
// (decodedData is then untouched). Thread-safe only across different streams.
int m2tsReadUnit(FILE *fp, int32_t block, unsigned char *decodedData);

// Read-ahead for a reader that goes through a stream unit after unit: reads
// that continue the previous one fetch several units with one positioned read
// (4, then twice as many each time, up to M2TS_READ_AHEAD_UNITS) and later
// calls are served from memory; a read elsewhere fetches only its unit.
// Results and contents exactly as m2tsReadUnit's. The record belongs to one
// thread at a time; reset it before its stream is closed or replaced, since a
// new stream may be given the address of a closed one.
constexpr int M2TS_READ_AHEAD_UNITS = 64;
struct m2tsReadAhead {
    FILE *fp = nullptr;   // stream the held units came from; null: none held
    int64_t first = 0;    // index of the first unit held
    int64_t count = 0;    // whole units held
    int64_t last = -2;    // unit asked for last
    int64_t run = 0;      // units of the last refill
    unsigned char data[M2TS_READ_AHEAD_UNITS * M2TS_UNIT_SIZE];
};
int m2tsReadUnitAhead(m2tsReadAhead *ra, FILE *fp, int32_t block, unsigned char *decodedData);
void m2tsReadAheadReset(m2tsReadAhead *ra);

// Demultiplexer; all but m2tsInitialize run on one thread (the walker).
// m2tsInitialize returns -1 when its table cannot be allocated (every PID then
// reports M2TS_NOMEM).
int m2tsInitialize();
int m2tsReset();
int m2tsSet192Data(const unsigned char *data, int *pid, int32_t *length, const int *proc_pid);
// The reassembled bytes of pid and their count; meant for right after
// m2tsSet192Data returned 0 or -5 for pid. Null with *len 0 for a PID that has
// no buffer.
unsigned char *get_m2tsStreamData(int pid, int32_t *len);
// At the end of a stream: the length of the payload of pid that waits for
// the next PES packet to end it (its length was not announced), 0 when none.
// get_m2tsStreamData and m2tsStreamPts then hand it out; it is forgotten
// with the next packet of pid or the next m2tsReset.
int32_t m2tsEndStream(int pid);
// The PTS (33 bits, 90 kHz) of the PES packet whose payload get_m2tsStreamData
// hands out for pid; -1 when its header carried none (or for a PID outside
// 0..8191).
int64_t m2tsStreamPts(int pid);
