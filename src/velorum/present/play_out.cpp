// The end of a title for a player that ends with it: the pictures and the
// sound already queued are played out, then the program ends with status 0.
#include <time.h>

#include "engine.h"
#include "present.h"

void orva_endWhenPlayedOut()
{
    // The ring and a second of sound play out well inside this; a clock
    // that stands (paused at the end) does not keep the program.
    constexpr int STEPS = 400;
    constexpr timespec step = {0, 10 * 1000 * 1000};
    for (int k = 0; k < STEPS; ++k) {
        const bool pictures = viewframe.load(std::memory_order_acquire) != setframe.load(std::memory_order_acquire);
        const bool sounds = sound_open.load(std::memory_order_acquire) && sound.dlen.load(std::memory_order_acquire) > 0;
        if ((!pictures && !sounds) || orva_quitAsked())
            break;
        nanosleep(&step, nullptr);
    }
    orva_quit();
}
