// A virtual X display for tests that open the player's window, screenshots
// of it, and picture comparison.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Starts Xvfb on a free display number (chosen by the server itself) with a
// 24-bit screen of the window's size (or of width x height) and a black root
// window (so the first lit pixel is the player's first picture), and stops
// it with the object. Throws when it cannot start.
struct VirtualDisplay {
    std::string name;  // e.g. ":7"
    explicit VirtualDisplay(int width = 1200, int height = 675);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

private:
    pid_t server = -1;
};

// An RGB picture, 3 bytes per pixel, rows packed.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Pixels read straight from the display's X server: a read takes a few
// milliseconds where a screenshot through the image tools takes a large part
// of a second on a busy machine, so a test can follow what the window shows
// while it shows it.
struct ScreenReader {
    explicit ScreenReader(const std::string &display);
    ~ScreenReader();
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;
    // The colour of the root window's pixel (x, y) as 0xRRGGBB; -1 when it
    // cannot be read.
    long pixel(int x, int y);

private:
    struct _XDisplay *x = nullptr;
};

// The top-left width x height pixels of the display's root window, where the
// player's window lies (no window manager runs). Empty image on failure.
RgbImage screenshot(const std::string &display, int width = 1200, int height = 675,
                    const std::string &save_png = {});

// The scale filter's in_color_matrix that players use for the clip's
// pictures ("auto" when the clip says which).
std::string player_matrix(const std::string &clip);

// Every picture of a clip as the ffmpeg tool decodes it, scaled to
// width x height and converted with the players' matrix.
std::vector<RgbImage> reference_frames(const std::string &clip, int width, int height);

// Scales an image with the ffmpeg tool's bilinear filter (for comparing at a
// small size).
RgbImage scaled(const RgbImage &img, int width, int height);

// Peak signal-to-noise ratio in dB of two images of the same size, over
// their top `rows` rows (all rows when 0).
double psnr(const RgbImage &a, const RgbImage &b, int rows = 0);
