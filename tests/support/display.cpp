/*
 * Runs a private X server for a test, grabs what its root window shows, and measures how close
 * that is to pictures decoded from a clip. Screenshots, reference frames and scaled images all
 * come from command-line tools that write binary PPM to a pipe, and one parser reads them all.
 * Failures there yield an empty image or a shorter list instead of an exception, and the
 * comparison scores an empty image 0 dB. Only starting the server throws.
 */
#include "display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <stdexcept>

#include "testutil.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

VirtualDisplay::VirtualDisplay(int width, int height)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    server = fork();
    if (server == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // The write end stays open across exec, so the server can be told its descriptor number as
        // text.
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-br",
               "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies without writing makes the read below see
    // end of file instead of blocking forever.
    close(fds[1]);
    if (server < 0) {
        close(fds[0]);
        throw std::runtime_error("fork failed");
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        // A constructor that throws gets no destructor call, so the child is ended and reaped
        // here.
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    name = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

ScreenReader::ScreenReader(const std::string &display) : x(XOpenDisplay(display.c_str())) {}

ScreenReader::~ScreenReader()
{
    if (x)
        XCloseDisplay(x);
}

long ScreenReader::pixel(int px, int py)
{
    if (!x)
        return -1;
    XImage *img = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return -1;
    const long rgb = static_cast<long>(XGetPixel(img, 0, 0) & 0xffffff);
    XDestroyImage(img);
    return rgb;
}

// The next number of a PPM header, skipping blanks and comment lines.
static bool ppm_number(FILE *in, int *value)
{
    int c;
    while ((c = fgetc(in)) != EOF) {
        if (c == '#') {
            while ((c = fgetc(in)) != EOF && c != '\n') {
            }
        } else if (c >= '0' && c <= '9') {
            // The digit goes back so that fscanf reads the whole number; it stops at the byte
            // after it, which stays in the stream.
            ungetc(c, in);
            return fscanf(in, "%d", value) == 1;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            return false;
        }
    }
    return false;
}

// Reads a binary PPM (P6, maxval 255) from a stream.
static bool read_ppm(FILE *in, RgbImage *img)
{
    int maxval = 0;
    if (fgetc(in) != 'P' || fgetc(in) != '6' || !ppm_number(in, &img->width) ||
        !ppm_number(in, &img->height) || !ppm_number(in, &maxval) || maxval != 255)
        return false;
    // Exactly one whitespace byte separates maxval from the pixels. Skipping blanks here could
    // swallow pixel bytes of value 10 or 32.
    fgetc(in);
    img->rgb.resize(static_cast<size_t>(img->width) * img->height * 3);
    // Reads exactly one picture, so the next call starts at the next one in a stream of several;
    // at end of stream the 'P' test fails.
    return fread(img->rgb.data(), 1, img->rgb.size(), in) == img->rgb.size();
}

static RgbImage ppm_from_command(const std::string &cmd)
{
    RgbImage img;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return img;
    if (!read_ppm(p, &img))
        img = RgbImage{};
    pclose(p);
    return img;
}

RgbImage screenshot(const std::string &display, int width, int height, const std::string &save_png)
{
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
    std::string grab = "xwd -root -silent -display " + display + " | convert xwd:- -crop " + geometry + " +repage ";
    // The saved PNG is a grab of its own, made before the one returned, so a moving picture can
    // differ between them.
    if (!save_png.empty())
        run_command(grab + "'" + save_png + "' 2>/dev/null");
    return ppm_from_command(grab + "ppm:- 2>/dev/null");
}

// The matrix players convert a clip's pictures with: the clip's own when
// tagged; else BT.709 from 720 lines up and BT.601 below (the scale filter's
// own default for untagged pictures is BT.601 at every size).
std::string player_matrix(const std::string &clip)
{
    std::string out;
    if (run_command("ffprobe -v error -select_streams v:0 -show_entries stream=height,color_space "
                    "-of default=nw=1 '" + clip + "'", &out) != 0)
        return "auto";
    if (out.find("color_space=unknown") == std::string::npos && out.find("color_space=") != std::string::npos)
        return "auto";
    const size_t at = out.find("height=");
    // Skips the 7 characters of "height="; "height=480" gives 480 and so bt601. A missing height
    // counts as 0, also bt601.
    const int height = at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 7);
    return height >= 720 ? "bt709" : "bt601";
}

std::vector<RgbImage> reference_frames(const std::string &clip, int width, int height)
{
    std::vector<RgbImage> frames;
    std::string cmd = "ffmpeg -v error -i '" + clip + "' -an -sn -vf scale=" + std::to_string(width) + ":" +
                      std::to_string(height) + ":in_color_matrix=" + player_matrix(clip) +
                      " -pix_fmt rgb24 -f image2pipe -vcodec ppm -";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return frames;
    RgbImage img;
    while (read_ppm(p, &img))
        frames.push_back(img);
    pclose(p);
    return frames;
}

RgbImage scaled(const RgbImage &img, int width, int height)
{
    TempDir dir;
    std::string in = dir.path + "/in.ppm";
    FILE *f = fopen(in.c_str(), "wb");
    if (!f)
        return {};
    fprintf(f, "P6\n%d %d\n255\n", img.width, img.height);
    fwrite(img.rgb.data(), 1, img.rgb.size(), f);
    // Closing flushes the file, which ffmpeg must find complete.
    fclose(f);
    return ppm_from_command("ffmpeg -v error -i '" + in + "' -vf scale=" + std::to_string(width) + ":" +
                            std::to_string(height) + ":flags=bilinear -f image2pipe -vcodec ppm -");
}

double psnr(const RgbImage &a, const RgbImage &b, int rows)
{
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return 0.0;
    // Rows are packed from the top, so the first rows * width * 3 bytes are the top rows: 10 rows
    // of a 1200-wide image are 36000 bytes.
    size_t n = rows > 0 && rows < a.height ? static_cast<size_t>(rows) * a.width * 3 : a.rgb.size();
    double sum = 0.0;
    for (size_t i = 0; i < n; i++) {
        double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
        sum += d * d;
    }
    double mse = sum / n;
    // Identical pictures would divide by zero, so they score 99. If every byte differs by 1, mse
    // is 1 and the result about 48.1 dB.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
