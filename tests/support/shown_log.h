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
