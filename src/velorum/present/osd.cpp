// The on-screen display: a position bar with the title's length and chapter
// ticks, and one line of text (a track, the volume), drawn with FreeType
// into the window picture after the subtitles, never into decoded pictures.
//
// The console sets what is shown (under osd_lock); the clock draws it over
// each picture and redraws the picture on screen when the display changes
// while no new picture comes (paused, ended).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "present.h"

namespace {

// Debian's fonts-dejavu-core.
const char *const FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// How long the bar and the text stay after what brought them.
constexpr uint32_t SHOW_MS = 1500;

struct OsdState {
    bool bar = false;
    bool bar_held = false;  // while paused: until the next change
    uint32_t bar_until = 0;
    std::string text;
    uint32_t text_until = 0;
    // The time line: the title time t0 at picture pts p0 of the place serial0
    // (p0 -1: the first picture of that place).
    uint64_t t0 = 0;
    int64_t p0 = -1;
    unsigned serial0 = 0;
    uint64_t length = 0;
    std::vector<uint64_t> chapters;  // title times, 45 kHz, in order
    int chapter = -1;                // the chapter of the anchor's pictures; -1 not known yet
    unsigned version = 0;            // counts every change
};
std::mutex osd_lock;  // console thread writes, clock reads
OsdState osd;
// Written once before the clock starts (release), read by the console and
// the clock (acquire).
std::atomic<bool> osd_on{false};

// What the clock drew last (clock only).
struct Drawn {
    unsigned version = ~0u;
    bool bar = false, text = false;
} drawn;

// What is due now (osd_lock held).
bool bar_due(uint32_t now)
{
    return osd.bar && (osd.bar_held || int32_t(osd.bar_until - now) > 0);
}
bool text_due(uint32_t now)
{
    return !osd.text.empty() && int32_t(osd.text_until - now) > 0;
}
FT_Library ft = nullptr;
FT_Face face = nullptr;
bool font_failed = false;

bool font_ready()
{
    if (face)
        return true;
    if (font_failed)
        return false;
    font_failed = true;
    if (FT_Init_FreeType(&ft) != 0)
        return false;
    if (FT_New_Face(ft, FONT_PATH, 0, &face) != 0) {
        fprintf(stderr, "kinoro: %s: can't load the font: the on-screen display shows no text\n", FONT_PATH);
        face = nullptr;
        return false;
    }
    font_failed = false;
    return true;
}

void blend_pixel(SDL_Surface *s, int x, int y, int b, int g, int r, int a)
{
    if (x < 0 || y < 0 || x >= s->w || y >= s->h || a <= 0)
        return;
    uint8_t *p = static_cast<uint8_t *>(s->pixels) + ptrdiff_t(y) * s->pitch + ptrdiff_t(x) * s->format->BytesPerPixel;
    p[0] = uint8_t((b * a + p[0] * (255 - a) + 127) / 255);
    p[1] = uint8_t((g * a + p[1] * (255 - a) + 127) / 255);
    p[2] = uint8_t((r * a + p[2] * (255 - a) + 127) / 255);
}

void fill(SDL_Surface *s, int x0, int y0, int w, int h, int b, int g, int r, int a)
{
    for (int y = std::max(0, y0); y < std::min(s->h, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(s->w, x0 + w); ++x)
            blend_pixel(s, x, y, b, g, r, a);
}

// Draws text with its baseline at (x, y), white over a dark shadow.
void draw_text(SDL_Surface *s, const std::string &text, int x, int y, int px)
{
    if (!font_ready() || FT_Set_Pixel_Sizes(face, 0, FT_UInt(px)) != 0)
        return;
    const int shadow = std::max(1, px / 12);
    for (int pass = 0; pass < 2; ++pass) {
        int pen = x;
        for (unsigned char c : text) {
            if (FT_Load_Char(face, c < 0x80 ? c : '?', FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot g = face->glyph;
            const int ox = pen + g->bitmap_left + (pass == 0 ? shadow : 0);
            const int oy = y - g->bitmap_top + (pass == 0 ? shadow : 0);
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    const int a = g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col];
                    if (pass == 0)
                        blend_pixel(s, ox + int(col), oy + int(row), 0, 0, 0, a * 3 / 4);
                    else
                        blend_pixel(s, ox + int(col), oy + int(row), 255, 255, 255, a);
                }
            pen += int(g->advance.x >> 6);
        }
    }
}

std::string clock_text(uint64_t ticks)
{
    const uint64_t s = ticks / 45000;
    char text[32];
    snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
             static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    return text;
}

// Places the time line (osd_lock held): title_time is the picture on screen,
// or with new_place the first picture of the place just asked for.
void anchor(uint64_t title_time, bool new_place)
{
    osd.t0 = title_time;
    osd.chapter = -1;
    if (new_place) {
        osd.p0 = -1;
        osd.serial0 = place_serial.load(std::memory_order_acquire);
    } else {
        osd.p0 = shown_pts.load(std::memory_order_acquire);
        osd.serial0 = shown_serial.load(std::memory_order_acquire);
    }
    osd.version++;
}

}  // namespace

void orva_osdEnable(bool on)
{
    osd_on.store(on, std::memory_order_release);
}

void orva_osdTitle(uint64_t length, const std::vector<uint64_t> &chapters)
{
    std::lock_guard<std::mutex> hold(osd_lock);
    osd.length = length;
    osd.chapters = chapters;
    std::sort(osd.chapters.begin(), osd.chapters.end());
}

void orva_osdBar(uint64_t title_time, bool new_place, bool held)
{
    if (!osd_on.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(osd_lock);
    osd.bar = true;
    osd.bar_held = held;
    osd.bar_until = SDL_GetTicks() + SHOW_MS;
    anchor(title_time, new_place);
}

void orva_osdFollow(uint64_t title_time)
{
    std::lock_guard<std::mutex> hold(osd_lock);
    anchor(title_time, true);
}

void orva_osdTrack(const BD_MovieData *mdata, char request, int pid)
{
    const BD_PlayList &pl = mdata->pl;
    const size_t item = size_t(std::max(0, shown_item.load(std::memory_order_acquire)));
    const bool audio = request == BD_AUDIO_CHANGE;
    const auto &pids = audio ? pl.as_pid : pl.pgtxs_pid;
    const auto &langs = audio ? pl.as_lang : pl.pgtxs_lang;
    const char *kind = audio ? "Audio" : "Subtitles";
    if (pid == BD_PID_NONE || item >= pids.size()) {
        orva_osdText(std::string(kind) + " off");
        return;
    }
    size_t k = 0;
    while (k < pids[item].size() && int(pids[item][k]) != pid)
        k++;
    if (k == pids[item].size()) {
        orva_osdText(std::string(kind) + " " + std::to_string(pid));
        return;
    }
    std::string text = std::string(kind) + " " + std::to_string(k + 1) + "/" + std::to_string(pids[item].size()) +
                       ": " + std::string(langs[item][k].data(), 3);
    if (audio) {
        static const std::pair<const char *, const char *> shown_names[] = {
            {"ac3", "AC-3"}, {"eac3", "E-AC-3"}, {"dts", "DTS"}, {"dts-hd-ma", "DTS-HD MA"},
            {"dts-hd-hr", "DTS-HD HR"}, {"truehd", "TrueHD"}, {"lpcm", "LPCM"}, {"mp2", "MP2"}};
        const char *name = orva_codingName(pl.as_coding[item][k]);
        std::string coding = name ? name : "?";
        for (const auto &[from, to] : shown_names)
            if (coding == from)
                coding = to;
        text += "  " + coding;
        // From the playlist, which stays as read (the decoders belong to the walker).
        switch (pl.as_ptype[item][k]) {
        case 1: text += " mono"; break;
        case 3: text += " stereo"; break;
        case 6: text += " multi-channel"; break;
        case 12: text += " stereo and multi-channel"; break;
        default: break;
        }
    }
    orva_osdText(text);
}

void orva_osdText(const std::string &text)
{
    if (!osd_on.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> hold(osd_lock);
        osd.text = text;
        osd.text_until = SDL_GetTicks() + SHOW_MS;
        osd.version++;
    }
    // The clock may rest (paused, ended): it draws the text at its next tick.
    orva_wake(BD_WAKE_CLOCK);
}

bool orva_osdDraw(SDL_Surface *s, const BD_PictureRect &pic, int64_t pts, unsigned serial)
{
    if (!osd_on.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> hold(osd_lock);
    const uint32_t now = SDL_GetTicks();
    // Where the picture lies on the title's time line, counted from the anchor.
    if (osd.serial0 == serial && osd.p0 < 0 && pts >= 0)
        osd.p0 = pts;  // the first picture of the place asked for
    uint64_t t = osd.t0;
    if (osd.serial0 == serial && osd.p0 >= 0 && pts >= 0) {
        const int64_t ahead = orva_ptsDiff(pts, osd.p0) / 2;  // 45 kHz
        t = ahead > 0 ? osd.t0 + uint64_t(ahead) : osd.t0;
        // Playback that reaches another chapter shows the bar.
        const int chapter = int(std::upper_bound(osd.chapters.begin(), osd.chapters.end(), t) - osd.chapters.begin());
        if (osd.chapter >= 0 && chapter != osd.chapter && !osd.bar_held) {
            osd.bar = true;
            osd.bar_until = now + SHOW_MS;
        }
        osd.chapter = chapter;
    }
    t = std::min(t, osd.length);
    const bool bar = bar_due(now), text = text_due(now);
    drawn = {osd.version, bar, text};
    // Readable at any size: the letters follow the picture's height.
    const int px = std::clamp(pic.h / 22, 10, 48);
    if (text)
        draw_text(s, osd.text, pic.x + px, pic.y + px * 2, px);
    if (!bar)
        return text;
    const int margin = px, bar_h = std::max(4, px / 2);
    const int x0 = pic.x + margin, w = std::max(10, pic.w - 2 * margin);
    const int y0 = pic.y + pic.h - margin - bar_h;
    fill(s, pic.x, y0 - px * 2, pic.w, pic.y + pic.h - (y0 - px * 2), 0, 0, 0, 110);
    fill(s, x0, y0, w, bar_h, 90, 90, 90, 200);
    const int done = osd.length ? int(uint64_t(w) * t / osd.length) : 0;
    fill(s, x0, y0, done, bar_h, 255, 255, 255, 230);
    for (uint64_t c : osd.chapters)
        if (osd.length && c > 0 && c < osd.length)
            fill(s, x0 + int(uint64_t(w) * c / osd.length) - 1, y0 - bar_h / 2, 2, bar_h * 2, 40, 200, 255, 255);
    draw_text(s, clock_text(t) + " / " + clock_text(osd.length), x0, y0 - px / 2, px);
    return true;
}

bool orva_osdChanged()
{
    if (!osd_on.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> hold(osd_lock);
    const uint32_t now = SDL_GetTicks();
    return osd.version != drawn.version || bar_due(now) != drawn.bar || text_due(now) != drawn.text;
}

bool orva_osdTimesOut()
{
    if (!osd_on.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> hold(osd_lock);
    const uint32_t now = SDL_GetTicks();
    const bool bar_times_out = !osd.bar_held && (bar_due(now) || drawn.bar);
    return bar_times_out || text_due(now) || drawn.text;
}
