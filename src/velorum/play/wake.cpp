// Waits without polling. A thread that waits for a state another thread
// changes reads the wake count, checks the state, and sleeps until the count
// moves on; every change such a wait may be waiting for is followed by a
// wake. A change that comes between the check and the sleep has moved the
// count already, so the sleep returns at once: no wake is lost.
#include <condition_variable>

#include "engine.h"

namespace {

// Bumped by any thread after a change, read by any waiter. Sequentially
// consistent with timed_waiters: a waker that counts up after a timed
// waiter's check sees that waiter and wakes it through the condition.
std::atomic<unsigned> wake_count{0};

// Waits with a time limit, which the count's own wait lacks, sleep on the
// condition; wakers look at the waiters' number so that untimed waits cost
// them no lock.
std::atomic<int> timed_waiters{0};
std::mutex timed_lock;
std::condition_variable timed_wake;

}  // namespace

unsigned orva_wakeCount()
{
    return wake_count.load(std::memory_order_acquire);
}

void orva_wake()
{
    wake_count.fetch_add(1);
    wake_count.notify_all();
    if (timed_waiters.load() > 0) {
        std::lock_guard<std::mutex> hold(timed_lock);
        timed_wake.notify_all();
    }
}

void orva_waitWake(unsigned seen)
{
    wake_count.wait(seen, std::memory_order_acquire);
}

void orva_waitWakeUntil(unsigned seen, std::chrono::steady_clock::time_point until)
{
    timed_waiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> hold(timed_lock);
        timed_wake.wait_until(hold, until, [seen] { return wake_count.load() != seen; });
    }
    timed_waiters.fetch_sub(1);
}
