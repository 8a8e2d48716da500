/*
 * Prepares the global surface and ring frames for tests in this process, keeping those that
 * already have the wanted size.
 */
#include "test_ring.h"

#include <stdexcept>

#include "engine.h"

void make_test_ring(int w, int h)
{
    if (scr && (scr->w != w || scr->h != h)) {
        SDL_FreeSurface(scr);
        scr = nullptr;
    }
    if (!scr)
        scr = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 24, 0, 0, 0, 0);
    if (!scr)
        throw std::runtime_error("no surface");
    for (AVFrame *&slot : pFrameBGR) {
        if (slot && slot->width == w && slot->height == h)
            continue;
        // Accepts an empty slot and sets it to null.
        av_frame_free(&slot);
        slot = av_frame_alloc();
        slot->format = AV_PIX_FMT_BGR24;
        slot->width = w;
        slot->height = h;
        // Format and size must be set before this call. Rows may be padded for alignment, so step
        // by linesize.
        if (av_frame_get_buffer(slot, 0) < 0)
            throw std::runtime_error("no ring memory");
    }
    orva_ringReset();
}
