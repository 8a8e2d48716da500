// Waits without polling. A thread that waits for a state another thread
// changes reads the wake count, checks the state, and sleeps until the count
// moves on; every change such a wait may be waiting for is followed by a
// wake. A change that comes between the check and the sleep has moved the
// count already, so the sleep returns at once: no wake is lost.
#include "engine.h"

namespace {

// Bumped by any thread after a change (release), read by any waiter (acquire).
std::atomic<unsigned> wake_count{0};

}  // namespace

unsigned orva_wakeCount()
{
    return wake_count.load(std::memory_order_acquire);
}

void orva_wake()
{
    wake_count.fetch_add(1, std::memory_order_release);
    wake_count.notify_all();
}

void orva_waitWake(unsigned seen)
{
    wake_count.wait(seen, std::memory_order_acquire);
}
