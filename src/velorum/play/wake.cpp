// Waits without polling. A thread that waits for a state another thread
// changes reads its channel's wake count, checks the state, and sleeps until
// the count moves on; every change such a wait may be waiting for is followed
// by a wake of the channels whose threads wait for it. A change that comes
// between the check and the sleep has moved the count already, so the sleep
// returns at once: no wake is lost.
#include <condition_variable>

#include "engine.h"

namespace {

constexpr int CHANNELS = 3;

// Bumped by any thread after a change, read by that channel's waiters.
// Sequentially consistent with timed_waiters: a waker that counts up after
// a timed waiter's check sees that waiter and wakes it through the condition.
std::atomic<unsigned> wake_count[CHANNELS];

// Waits with a time limit, which the count's own wait lacks, sleep on the
// condition; wakers look at the waiters' number so that untimed waits cost
// them no lock.
std::atomic<int> timed_waiters{0};
std::mutex timed_lock;
std::condition_variable timed_wake;

std::atomic<unsigned> &count_of(BD_WakeChannel channel)
{
    return wake_count[channel == BD_WAKE_WALKER ? 0 : channel == BD_WAKE_READER ? 1 : 2];
}

}  // namespace

unsigned orva_wakeCount(BD_WakeChannel channel)
{
    return count_of(channel).load(std::memory_order_acquire);
}

void orva_wake(unsigned channels)
{
    for (const BD_WakeChannel c : {BD_WAKE_WALKER, BD_WAKE_READER, BD_WAKE_CLOCK})
        if (channels & c) {
            count_of(c).fetch_add(1);
            count_of(c).notify_all();
        }
    if (timed_waiters.load() > 0) {
        std::lock_guard<std::mutex> hold(timed_lock);
        timed_wake.notify_all();
    }
}

void orva_waitWake(BD_WakeChannel channel, unsigned seen)
{
    count_of(channel).wait(seen, std::memory_order_acquire);
}

void orva_waitWakeUntil(BD_WakeChannel channel, unsigned seen, std::chrono::steady_clock::time_point until)
{
    std::atomic<unsigned> &count = count_of(channel);
    timed_waiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> hold(timed_lock);
        timed_wake.wait_until(hold, until, [&count, seen] { return count.load() != seen; });
    }
    timed_waiters.fetch_sub(1);
}
