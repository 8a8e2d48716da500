// Waits without polling. A thread that waits for a state another thread
// changes reads the wake count, checks the state, and sleeps until the count
// moves on; every change such a wait may be waiting for is followed by a
// wake. A change that comes between the check and the sleep has moved the
// count already, so the sleep returns at once: no wake is lost.
//
// The sleep is the kernel's futex wait on the count itself, with no spinning
// before it: the waiters (walker, unit reader, resting clock) wait for work
// that takes milliseconds, and spinning threads would yield the processor
// to each other on a two-processor machine for nothing.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "engine.h"

namespace {

// Bumped by any thread after a change, read by any waiter. Sequentially
// consistent, like waiters: a wake either sees a waiter counted or the
// waiter's futex sees the new count.
std::atomic<unsigned> wake_count{0};
// Threads inside orva_waitWake: counted by each waiter around its sleep,
// read by the wakers, which spare the system call when it is 0.
std::atomic<int> waiters{0};
static_assert(sizeof(wake_count) == sizeof(uint32_t) && std::atomic<unsigned>::is_always_lock_free);

uint32_t *futex_word()
{
    return reinterpret_cast<uint32_t *>(&wake_count);
}

}  // namespace

unsigned orva_wakeCount()
{
    return wake_count.load(std::memory_order_acquire);
}

void orva_wake()
{
    wake_count.fetch_add(1, std::memory_order_seq_cst);
    if (waiters.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, futex_word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void orva_waitWake(unsigned seen)
{
    waiters.fetch_add(1, std::memory_order_seq_cst);
    // Returns at once when the count has moved on; a signal or a spurious
    // return is a wake like any other, the caller checks its state again.
    if (wake_count.load(std::memory_order_seq_cst) == seen)
        syscall(SYS_futex, futex_word(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    waiters.fetch_sub(1, std::memory_order_relaxed);
    // Orders what the waker changed before its wake with what the caller reads next.
    (void)wake_count.load(std::memory_order_acquire);
}
