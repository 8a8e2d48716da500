// The present layer: what is drawn into the window picture after the
// converted video picture (subtitles by their time stamps), and where the
// picture lies in the window.
#pragma once

#include <SDL/SDL.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

struct BD_MovieData;
struct BD_TimeLine;

// Where the video picture lies in the window picture (black bars around it).
struct BD_PictureRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// ---- subtitle display sets shown by the clock (subqueue.cpp) ---------------
// With the queue on, each display set the subtitle decoder completes is
// queued with its time stamp, play item and the walker's place serial, and
// the clock shows it over the pictures from that time on; the decoder then
// never draws into decoded pictures. Off (the default player) nothing is
// queued and the decoder draws as it always did. Set before the walker starts.
void orva_subQueueEnable(bool on);
bool orva_subQueueOn();
// Walker: the decoder has ended a display set; shows (an object was decoded)
// or clears. pts: the set's time stamp (90 kHz), -1 at once.
void orva_subQueueSet(bool shows, int64_t pts);
// Walker: after a move to unit walk_block of fp for target_pts, reads the
// subtitle PID back from there to the display set the target's subtitle
// starts with (an epoch start or acquisition point) and hands those
// segments to the decoder, so the subtitle on screen at the target is shown
// at once. Nothing when the queue is off or pid is none.
void orva_subReadBack(FILE *fp, long walk_block, int64_t target_pts, int pid, const BD_TimeLine &line);
// Clock: draws the subtitle due with the picture of (pts, item, serial) into
// the window surface, the composition scaled from its own video size to the
// picture's rectangle. Takes the sets that have come due off the queue.
void orva_subCompose(SDL_Surface *surface, const BD_PictureRect &pic, int64_t pts, int item, unsigned serial);

// An overlay of w x h straight-alpha BGRA pixels at (x, y) of a composition
// made for a video_w x video_h picture.
struct BD_OverlayPicture {
    int video_w = 0, video_h = 0;
    int x = 0, y = 0, w = 0, h = 0;
    const uint8_t *bgra = nullptr;
};
// Blends ov into surface, scaled from its composition to the picture's
// rectangle; *scaled (*scaled_w x *scaled_h, 0 x 0 when ov changed) is the
// caller's copy scaled for the picture, remade when the size differs.
void orva_overlayBlend(SDL_Surface *surface, const BD_PictureRect &pic, const BD_OverlayPicture &ov,
                       std::vector<uint8_t> *scaled, int *scaled_w, int *scaled_h);
// One palette colour (limited-range Y, Cr, Cb, alpha; BT.709 when hd, else
// BT.601) as B, G, R, alpha.
void orva_yccToBgra(const unsigned char *ycrcba, uint8_t *out, bool hd);

// ---- disc menus shown by the clock (menu_live.cpp) ---------------------------
// Clock: draws the menu shown now into the picture's rectangle, at the time
// pts of the picture (90 kHz, -1 unknown), the time-outs applied.
void orva_menuCompose(SDL_Surface *surface, const BD_PictureRect &pic, int64_t pts);
// Clock: whether the menu differs from what was drawn last.
bool orva_menuChanged();
// Window thread: a key or mouse event for the menu shown (arrows, Enter,
// pointer, click; m and p whenever menus are on); true when the menu took
// it. pic: where the picture lies in the window.
bool orva_menuEvent(const SDL_Event &ev, const BD_PictureRect &pic);

// ---- the window (window.cpp) -------------------------------------------------
// Opens the window (playback thread, window lock held): the fixed window of
// the default player, or with opt.window_fits_picture one at the display
// aspect of pic_w x pic_h pictures of sample aspect sar, as large as the
// screen allows up to their own size (opt.window_w x window_h when given),
// resizable. Null when the library refuses.
SDL_Surface *orva_windowOpen(const BD_MovieData *mdata, int pic_w, int pic_h, AVRational sar);
// The largest picture a ring buffer must hold.
void orva_windowCapacity(int *w, int *h);
// The layout of the window's and the ring's pixels: AV_PIX_FMT_BGR24, or
// AV_PIX_FMT_BGRA in a window of four-byte pixels, whose fourth byte the
// window ignores (not BGR0: the scaler takes that for BGRA, so a cached
// converter asked for BGR0 would be made anew for every picture). Set when
// the window opens.
AVPixelFormat orva_windowPixelFormat();
// Walker: the size to convert pictures to, the picture's rectangle in the window.
void orva_conversionSize(int *w, int *h);
// Clock: shows a converted picture (BGR) of the ring with the subtitle due
// with it (pts, item, serial), in the picture's rectangle of the window.
// True when the window draws the picture's pixels again later (a window
// that fits the picture): the clock must leave them alone until the next
// picture is shown or orva_windowKeepCopy.
bool orva_windowShow(const AVFrame *pic, int64_t pts, int item, unsigned serial);
// Clock: the window copies the picture on screen, after which it no longer
// reads the ring slot it came from.
void orva_windowKeepCopy();
// Window thread, window lock held: handles the window's own events (resize,
// full screen, double click, the pointer); true when ev was one. *quit: the
// event asks for the program's end (Escape in a window).
bool orva_windowEvent(const SDL_Event &ev, bool *quit);
// Window thread, window lock held, at each poll: hides a pointer left still.
void orva_windowIdle();
// Window lock held, after a drawing call of the window library: the library
// may have read the window system's events into its queue meanwhile, where
// the window thread's sleep on the connection no longer sees them; it is
// woken to read them (window_events.cpp).
void orva_windowEventsRead();

// ---- the sound level (sound_level.cpp) ---------------------------------------
constexpr int BD_VOLUME_MAX = 130;  // per cent
// Console thread: the volume (clamped to 0..BD_VOLUME_MAX) and the mute.
void orva_setVolume(int percent);
int orva_volume();
void orva_setMuted(bool on);
bool orva_muted();
// Device callback: applies the level to count signed 16-bit samples; above
// 100 % the gain stops where the block's loudest sample reaches full scale.
void orva_applyVolume(int16_t *samples, size_t count);

// ---- the end of the title (play_out.cpp) ---------------------------------------
// Walker, at the end of the title of a player that ends with it: waits (a
// few seconds at most) until the queued pictures and sound have played,
// then quits (orva_quit; with joined threads it returns, the pipeline
// stopped).
void orva_endWhenPlayedOut();

// ---- the on-screen display (osd.cpp) -----------------------------------------
// On with opt.on_screen_display; set before the clock starts.
void orva_osdEnable(bool on);
// The title's length and its chapters' starts (title times, 45 kHz).
void orva_osdTitle(uint64_t length, const std::vector<uint64_t> &chapters);
// Console: shows the position bar at title time title_time, counted on from
// the picture on screen, or with new_place from the first picture of the
// place just asked for; for about 1.5 s, or with held until the next call.
void orva_osdBar(uint64_t title_time, bool new_place, bool held);
// Console: places the time line as orva_osdBar does, showing nothing (the
// start of playback), so that playback into another chapter shows the bar.
void orva_osdFollow(uint64_t title_time);
// Console: one line of text for about 1.5 s.
void orva_osdText(const std::string &text);
// Console: the text for a change to audio or subtitle track pid, e.g.
// "Audio 2/4: deu  DTS-HD MA multi-channel", "Subtitles off".
void orva_osdTrack(const BD_MovieData *mdata, char request, int pid);
// Clock: draws what is due into the picture's rectangle of the surface,
// over the picture of (pts, serial); true when something was drawn.
bool orva_osdDraw(SDL_Surface *s, const BD_PictureRect &pic, int64_t pts, unsigned serial);
// Clock: whether the display differs from what was drawn last.
bool orva_osdChanged();
// Clock: whether what is drawn, or due, goes by itself after its time (a
// bar not held, a line of text): the clock keeps ticking to take it away.
bool orva_osdTimesOut();
// Clock (window lock held): redraws the picture on screen when the display
// changed without a new picture.
void orva_windowRefresh();

// ---- HDR and wide-gamut pictures (tonemap.cpp) --------------------------------
// On with opt.tone_map_hdr; set before the walker starts.
void orva_toneMapEnable(bool on);
// Whether a picture is converted by orva_toneMap: PQ and HLG (tone mapped
// to SDR) and BT.2020 primaries (moved to BT.709).
bool orva_toneMapWanted(const AVFrame *pic);
// Walker: converts pic to w x h BGR (BT.709, SDR) at out, pixel_bytes (3, or
// 4 with the fourth 255) a pixel; false on failure.
bool orva_toneMap(const AVFrame *pic, uint8_t *out, int linesize, int w, int h, int pixel_bytes = 3);
