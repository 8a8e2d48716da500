// The window's size and where the picture lies in it.
//
// The fixed window of the default player is the picture; a window that fits
// the picture opens at the picture's display aspect, as large as the screen
// allows up to the picture's own size, may be resized, and shows the picture
// scaled to fit with black bars. The walker converts each picture straight
// to the size it has in the window; the clock copies it there, and scales
// again only a picture converted before a resize. The picture stays in its
// ring slot for a redraw without a new one: the clock holds the slot until
// the next picture is shown (or has the window keep a copy).
//
// Thread use: the window thread resizes, the clock draws, both under the
// window lock, which also orders the BD_Window fields between them. The
// walker reads only the conversion size, through conv_w and conv_h.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine.h"
#include "present.h"

namespace {

struct BD_Window {
    bool fits = false;             // the window follows the picture
    int cap_w = 0, cap_h = 0;      // the largest window the ring's buffers hold
    int aspect_w = 16, aspect_h = 9;
    BD_PictureRect rect;           // the picture inside the window
    bool fullscreen = false;
    SwsContext *rescale = nullptr;  // for pictures converted for another size
    // The picture on screen as converted, for a redraw without a new picture:
    // in its ring slot, or in copy once the clock let go of the slot.
    const uint8_t *last = nullptr;
    int last_linesize = 0;
    int last_w = 0, last_h = 0;
    std::vector<uint8_t> copy;
    int64_t last_pts = -1;
    int last_item = 0;
    unsigned last_serial = 0;
    // Double click and the pointer that hides while still.
    uint32_t click_ms = 0;
    uint32_t moved_ms = 0;
    bool pointer_shown = true;
};
BD_Window win;

// The size the walker converts pictures to: written by whoever sizes the
// window (release: the playback thread at set-up, the window thread on a
// resize), read by the walker (acquire). Packed in one word so a pair is
// never torn.
std::atomic<uint32_t> conv_size{0};

// The window's pixels: written when it opens (playback thread, before the
// walker and the window thread start), read by them after.
AVPixelFormat pixel_format = AV_PIX_FMT_BGR24;
int pixel_bytes = 3;

constexpr uint32_t DOUBLE_CLICK_MS = 400;
constexpr uint32_t POINTER_STILL_MS = 1000;

void set_rect(int w, int h)
{
    if (!win.fits) {
        win.rect = {0, 0, w, h};
    } else {
        // Largest rectangle of the picture's aspect inside w x h, centred.
        int pw = w, ph = int(int64_t(w) * win.aspect_h / win.aspect_w);
        if (ph > h) {
            ph = h;
            pw = int(int64_t(h) * win.aspect_w / win.aspect_h);
        }
        pw = std::max(2, pw);
        ph = std::max(2, ph);
        win.rect = {(w - pw) / 2, (h - ph) / 2, pw, ph};
    }
    conv_size.store(uint32_t(win.rect.w) << 16 | uint32_t(win.rect.h), std::memory_order_release);
}

void fill_black(SDL_Surface *s, int x, int y, int w, int h)
{
    auto *pixels = static_cast<uint8_t *>(s->pixels);
    for (int r = y; r < y + h; ++r)
        memset(pixels + ptrdiff_t(r) * s->pitch + ptrdiff_t(x) * pixel_bytes, 0, size_t(w) * size_t(pixel_bytes));
}

// The window's first surface, of w x h, which settles its pixel layout: a
// library that gives four-byte pixels in another order than B, G, R, unused
// gets three-byte ones. A resize keeps that layout (the ring and the walker's
// converter are made for it): it asks for pixel_bytes as they are.
SDL_Surface *set_mode(int w, int h, Uint32 flags)
{
    if (pixel_bytes == 4) {
        SDL_Surface *s = SDL_SetVideoMode(w, h, 32, flags);
        const SDL_PixelFormat *f = s ? s->format : nullptr;
        if (!f || (f->BytesPerPixel == 4 && f->Rmask == 0xff0000 && f->Gmask == 0xff00 && f->Bmask == 0xff))
            return s;
        pixel_format = AV_PIX_FMT_BGR24;
        pixel_bytes = 3;
    }
    return SDL_SetVideoMode(w, h, 24, flags);
}

// Copies (or scales) a converted picture of w x h into the picture's rectangle.
void put_picture(const uint8_t *data, int linesize, int w, int h, const BD_PictureRect &r)
{
    auto *pixels = static_cast<uint8_t *>(scr->pixels);
    if (w == r.w && h == r.h) {
        for (int y = r.h - 1; y >= 0; y--)
            memcpy(pixels + ptrdiff_t(y + r.y) * scr->pitch + ptrdiff_t(r.x) * pixel_bytes,
                   data + ptrdiff_t(y) * linesize, size_t(r.w) * size_t(pixel_bytes));
        return;
    }
    win.rescale = sws_getCachedContext(win.rescale, w, h, pixel_format, r.w, r.h, pixel_format, SWS_BILINEAR,
                                       nullptr, nullptr, nullptr);
    if (!win.rescale)
        return;
    const uint8_t *src[4] = {data};
    const int src_stride[4] = {linesize};
    uint8_t *dst[4] = {pixels + ptrdiff_t(r.y) * scr->pitch + ptrdiff_t(r.x) * pixel_bytes};
    const int dst_stride[4] = {scr->pitch};
    sws_scale(win.rescale, src, src_stride, 0, h, dst, dst_stride);
}

// Black bars around the picture's rectangle.
void draw_bars()
{
    const BD_PictureRect &r = win.rect;
    fill_black(scr, 0, 0, scr->w, r.y);
    fill_black(scr, 0, r.y + r.h, scr->w, scr->h - r.y - r.h);
    fill_black(scr, 0, r.y, r.x, r.h);
    fill_black(scr, r.x + r.w, r.y, scr->w - r.x - r.w, r.h);
}

// The picture on screen again, with what is drawn over it now.
void redraw()
{
    draw_bars();
    if (win.last)
        put_picture(win.last, win.last_linesize, win.last_w, win.last_h, win.rect);
    orva_subCompose(scr, win.rect, win.last_pts, win.last_item, win.last_serial);
    orva_menuCompose(scr, win.rect, win.last_pts);
    orva_osdDraw(scr, win.rect, win.last_pts, win.last_serial);
    SDL_UpdateRect(scr, 0, 0, scr->w, scr->h);
    orva_windowEventsRead();
}

void toggle_fullscreen()
{
    if (SDL_WM_ToggleFullScreen(scr))
        win.fullscreen = !win.fullscreen;
}

// A fixed window of w x h that is the picture.
void fixed_window(int w, int h)
{
    win = BD_Window{};
    win.cap_w = w;
    win.cap_h = h;
    set_rect(w, h);
}

}  // namespace

SDL_Surface *orva_windowOpen(const BD_MovieData *mdata, int pic_w, int pic_h, AVRational sar)
{
    const bool four = orva_policy(mdata->opt).window_four_byte_pixels;
    pixel_format = four ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    pixel_bytes = four ? 4 : 3;
    if (!mdata->opt.window_fits_picture) {
        SDL_Surface *s = set_mode(BD_WINDOW_W, BD_WINDOW_H, 0);
        if (s)
            fixed_window(s->w, s->h);
        return s;
    }
    win = BD_Window{};
    win.fits = true;
    const SDL_VideoInfo *info = SDL_GetVideoInfo();
    const int screen_w = info && info->current_w > 0 ? info->current_w : BD_WINDOW_W;
    const int screen_h = info && info->current_h > 0 ? info->current_h : BD_WINDOW_H;
    if (pic_w <= 0 || pic_h <= 0)
        pic_w = BD_WINDOW_W, pic_h = BD_WINDOW_H;
    // The display size: the picture's width stretched by its sample aspect.
    int disp_w = pic_w;
    if (sar.num > 0 && sar.den > 0)
        disp_w = int(std::clamp<int64_t>(int64_t(pic_w) * sar.num / sar.den, 16, 16384));
    win.aspect_w = disp_w;
    win.aspect_h = pic_h;
    int w = disp_w, h = pic_h;
    if (mdata->opt.window_w > 0 && mdata->opt.window_h > 0) {
        w = mdata->opt.window_w;
        h = mdata->opt.window_h;
    } else if (w > screen_w || h > screen_h) {
        if (int64_t(screen_w) * h > int64_t(screen_h) * w) {
            w = int(int64_t(w) * screen_h / h);
            h = screen_h;
        } else {
            h = int(int64_t(h) * screen_w / w);
            w = screen_w;
        }
    }
    // The ring's buffers hold a picture as large as the screen or the window.
    win.cap_w = std::max(screen_w, w);
    win.cap_h = std::max(screen_h, h);
    SDL_Surface *s = set_mode(w, h, SDL_RESIZABLE);
    if (s)
        set_rect(s->w, s->h);
    return s;
}

AVPixelFormat orva_windowPixelFormat()
{
    return pixel_format;
}


void orva_windowCapacity(int *w, int *h)
{
    *w = win.cap_w;
    *h = win.cap_h;
}

void orva_conversionSize(int *w, int *h)
{
    const uint32_t size = conv_size.load(std::memory_order_acquire);
    if (size == 0) {
        // No window was sized here: the surface made elsewhere, which stays.
        *w = scr->w;
        *h = scr->h;
        return;
    }
    *w = int(size >> 16);
    *h = int(size & 0xffff);
}

bool orva_windowShow(const AVFrame *pic, int64_t pts, int item, unsigned serial)
{
    if (!win.fits) {
        // The fixed window is the picture, whoever made its surface.
        const BD_PictureRect whole{0, 0, scr->w, scr->h};
        put_picture(pic->data[0], pic->linesize[0], pic->width, pic->height, whole);
        orva_subCompose(scr, whole, pts, item, serial);
        SDL_UpdateRect(scr, 0, 0, scr->w, scr->h);
        return false;
    }
    win.last = pic->data[0];
    win.last_linesize = pic->linesize[0];
    win.last_w = pic->width;
    win.last_h = pic->height;
    win.last_pts = pts;
    win.last_item = item;
    win.last_serial = serial;
    redraw();
    return true;
}

void orva_windowKeepCopy()
{
    if (!win.last || win.last == win.copy.data())
        return;
    const size_t row = size_t(win.last_w) * size_t(pixel_bytes);
    win.copy.resize(row * size_t(win.last_h));
    for (int y = 0; y < win.last_h; ++y)
        memcpy(&win.copy[size_t(y) * row], win.last + ptrdiff_t(y) * win.last_linesize, row);
    win.last = win.copy.data();
    win.last_linesize = int(row);
}

void orva_windowRefresh()
{
    if (win.fits && win.last && (orva_osdChanged() || orva_menuChanged()))
        redraw();
}

bool orva_windowEvent(const SDL_Event &ev, bool *quit)
{
    *quit = false;
    if (!win.fits)
        return false;
    if (orva_menuEvent(ev, win.rect))
        return true;
    switch (ev.type) {
    case SDL_VIDEORESIZE: {
        const int w = std::clamp(ev.resize.w, 16, win.cap_w), h = std::clamp(ev.resize.h, 16, win.cap_h);
        if (SDL_Surface *s = SDL_SetVideoMode(w, h, pixel_bytes * 8, SDL_RESIZABLE)) {
            scr = s;
            set_rect(s->w, s->h);
            redraw();
        }
        return true;
    }
    case SDL_KEYDOWN:
        if (ev.key.keysym.sym == SDLK_f) {
            toggle_fullscreen();
            return true;
        }
        if (ev.key.keysym.sym == SDLK_ESCAPE) {
            if (win.fullscreen)
                toggle_fullscreen();
            else
                *quit = true;
            return true;
        }
        return false;
    case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button == SDL_BUTTON_LEFT) {
            const uint32_t now = SDL_GetTicks();
            if (win.click_ms && now - win.click_ms <= DOUBLE_CLICK_MS) {
                toggle_fullscreen();
                win.click_ms = 0;
            } else {
                win.click_ms = now;
            }
        }
        return true;
    case SDL_MOUSEMOTION:
        win.moved_ms = SDL_GetTicks();
        if (!win.pointer_shown) {
            SDL_ShowCursor(SDL_ENABLE);
            win.pointer_shown = true;
        }
        return true;
    default:
        return false;
    }
}

void orva_windowIdle()
{
    if (win.fits && win.pointer_shown && SDL_GetTicks() - win.moved_ms > POINTER_STILL_MS) {
        SDL_ShowCursor(SDL_DISABLE);
        win.pointer_shown = false;
    }
}
