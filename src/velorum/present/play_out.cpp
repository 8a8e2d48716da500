// The end of a title for a player that ends with it: the pictures and the
// sound already queued are played out, then the program ends with status 0.
#include <algorithm>
#include <chrono>

#include "engine.h"
#include "present.h"

void orva_endWhenPlayedOut()
{
    using clock = std::chrono::steady_clock;
    // The ring and a second of sound play out well inside this; a clock
    // that stands (paused at the end) does not keep the program.
    const clock::time_point deadline = clock::now() + std::chrono::seconds(4);
    for (;;) {
        const unsigned seen = orva_wakeCount(BD_WAKE_WALKER);
        const bool pictures = viewframe.load(std::memory_order_acquire) != setframe.load(std::memory_order_acquire);
        const uint32_t queued =
            sound_open.load(std::memory_order_acquire) ? sound.dlen.load(std::memory_order_acquire) : 0;
        const clock::time_point now = clock::now();
        if ((!pictures && queued == 0) || orva_quitAsked() || now >= deadline)
            break;
        // The clock wakes at each picture it shows; the sound's rest plays
        // in the device's own time, which its length tells.
        clock::time_point until = deadline;
        if (!pictures) {
            const int64_t bytes_per_second = int64_t(std::max(1, s_fmt.freq)) * std::max<int>(1, s_fmt.channels) * 2;
            until = std::min(deadline, now + std::chrono::milliseconds(int64_t(queued) * 1000 / bytes_per_second + 20));
        }
        orva_waitWakeUntil(BD_WAKE_WALKER, seen, until);
    }
    orva_quit();
}

