// The clock's log of the pictures that reach the screen (KINORO_SHOWN_LOG:
// one line "ITEM PTS" per picture shown, "ITEM PTS dropped" per picture the
// clock dropped to keep to the sound device).
#pragma once

#include <string>
#include <vector>

// A picture the clock showed, or dropped to keep to the sound device (which
// a loaded machine makes it do): either way it reached the clock in order.
struct Shown {
    int item;
    long long pts;
    bool dropped;
};

// The log's lines so far, without the ring's first slot, which the clock
// shows before any picture has been put into it.
std::vector<Shown> read_shown(const std::string &path);

// Waits until the log has not grown for quiet seconds (the pictures of a
// stretch of playing have all been shown); false after timeout seconds.
bool wait_shown_settle(const std::string &path, double quiet, double timeout);

// A loaded machine makes the clock drop a picture now and then to keep to
// the sound device (under ThreadSanitizer on two busy processors: 1 of 72);
// a picture put on the wrong time, at a join or a wrap of the stamps, makes
// it drop a run of them as long as the error (8 and 13 for joins half a
// second and a second off, in an earlier build that got them wrong). What a
// loaded machine may drop: runs of at most this many, and at most one
// picture in LOAD_DROP_SHARE.
constexpr size_t LOAD_DROP_RUN = 3;
constexpr size_t LOAD_DROP_SHARE = 12;

// The pictures dropped, and the longest run of them in a row.
size_t dropped_count(const std::vector<Shown> &shown);
size_t longest_drop_run(const std::vector<Shown> &shown);
