// Whole-process measurements under a virtual display, both players limited to
// the processors 0 and 1 (taskset -c 0,1):
//   kinoro playing the title at <disc root> to its end, and ffplay playing its
//   clip in a window of the same size: CPU seconds per second of playback,
//   peak resident memory (VmHWM), and clock halts after the first fill, seen
//   as gaps of silence in the sound that SDL's disk audio driver writes;
//   kinoro's start-up: process start to the first picture on the screen;
//   the decoding floor: ffmpeg decoding the clip's first 255 pictures with as
//   many threads as kinoro's decoder gets.
// Usage: kinoro-bench-play <disc root> <clip> <seconds of the clip> <scratch dir>
// Prints key=value lines.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "player.h"
#include "testutil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WIN_W = 1200, WIN_H = 675;
const char *CORES = "0,1";
constexpr int CORE_COUNT = 2;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Gaps of at least 1024 silent sample frames between the first and the last
// sound in a 16-bit stereo file.
int silence_gaps(const std::string &path)
{
    std::vector<uint8_t> bytes = read_file(path);
    const size_t frames = bytes.size() / 4;
    auto silent = [&](size_t f) {
        const uint8_t *p = bytes.data() + f * 4;
        return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
    };
    size_t first = 0, last = frames;
    while (first < frames && silent(first))
        first++;
    while (last > first && silent(last - 1))
        last--;
    int gaps = 0;
    size_t run = 0;
    for (size_t f = first; f < last; f++) {
        run = silent(f) ? run + 1 : 0;
        if (run == 1024)
            gaps++;
    }
    return gaps;
}

struct Run {
    double cpu = -1, first_picture = -1;
    long hwm_kb = -1;
    int gaps = -1;
};

PlayerEnv env_for(const std::string &display, const std::string &sound_file)
{
    return {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", display}, {"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILE", sound_file}};
}

// Polls a row across the middle of the window area for the first picture.
bool picture_shown(::Display *x)
{
    XImage *img = XGetImage(x, DefaultRootWindow(x), 0, WIN_H / 2, WIN_W, 1, AllPlanes, ZPixmap);
    if (!img)
        return false;
    bool lit = false;
    for (int i = 0; i < WIN_W && !lit; i++)
        lit = (XGetPixel(img, i, 0) & 0xffffff) != 0;
    XDestroyImage(img);
    return lit;
}

Run play_kinoro(const VirtualDisplay &d, const std::string &root, double seconds, const std::string &scratch)
{
    Run r;
    const std::string sound = scratch + "/kinoro-sound.raw";
    ::Display *x = XOpenDisplay(d.name.c_str());
    if (!x)
        return r;
    const auto t0 = Clock::now();
    Player p({"-c", CORES, KINORO_BIN, root}, env_for(d.name, sound), {}, "/usr/bin/taskset");
    while (since(t0) < 60 && p.alive()) {
        if (picture_shown(x)) {
            r.first_picture = since(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    XCloseDisplay(x);
    // Plays to the clip's end, then shows the pictures left in the ring; once
    // it has nothing more to do it goes idle.
    const double deadline = seconds + 120;
    double last = p.cpu_seconds();
    while (since(t0) < deadline && p.alive()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double now = p.cpu_seconds();
        if (r.first_picture > 0 && since(t0) > r.first_picture + seconds - 1 && now - last < 0.02)
            break;
        last = now;
    }
    r.cpu = p.cpu_seconds();
    r.hwm_kb = proc_status_kb(p.pid(), "VmHWM");
    kill(p.pid(), SIGKILL);
    p.wait_exit(5);
    r.gaps = silence_gaps(sound);
    unlink(sound.c_str());
    return r;
}

Run play_ffplay(const VirtualDisplay &d, const std::string &clip, const std::string &scratch)
{
    Run r;
    const std::string sound = scratch + "/ffplay-sound.raw";
    Player p({"-c", CORES, "ffplay", "-hide_banner", "-loglevel", "error", "-x", std::to_string(WIN_W), "-y",
              std::to_string(WIN_H), "-autoexit", clip},
             env_for(d.name, sound), {}, "/usr/bin/taskset");
    // ffplay ends by itself; the last sample before it ends is the figure.
    for (;;) {
        const double cpu = p.cpu_seconds();
        const long hwm = proc_status_kb(p.pid(), "VmHWM");
        if (cpu < 0 || hwm < 0)
            break;
        r.cpu = cpu;
        r.hwm_kb = hwm;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.wait_exit(10);
    r.gaps = silence_gaps(sound);
    unlink(sound.c_str());
    return r;
}

// Wall time of ffmpeg decoding the first 255 pictures, process start to end.
double decode_floor(const std::string &clip, double *rtime)
{
    const std::string cmd = std::string("taskset -c ") + CORES + " ffmpeg -hide_banner -nostdin -benchmark -threads " +
                            std::to_string(CORE_COUNT) + " -i '" + clip + "' -map 0:v -frames:v 255 -f null - 2>&1";
    const auto t0 = Clock::now();
    std::string out;
    if (run_command(cmd, &out) != 0)
        return -1;
    const double wall = since(t0);
    const size_t at = out.find("rtime=");
    *rtime = at == std::string::npos ? -1 : atof(out.c_str() + at + 6);
    return wall;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s <disc root> <clip> <seconds> <scratch dir>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1], clip = argv[2], scratch = argv[4];
    const double seconds = atof(argv[3]);
    VirtualDisplay d;  // throws when Xvfb does not start
    const Run k = play_kinoro(d, root, seconds, scratch);
    const Run f = play_ffplay(d, clip, scratch);
    double rtime = -1;
    const double floor = decode_floor(clip, &rtime);
    printf("kinoro_cpu_per_s=%.4f\nffplay_cpu_per_s=%.4f\n", k.cpu / seconds, f.cpu / seconds);
    printf("kinoro_halts=%d\nffplay_gaps=%d\n", k.gaps, f.gaps);
    printf("kinoro_hwm_mb=%.1f\nffplay_hwm_mb=%.1f\n", k.hwm_kb / 1024.0, f.hwm_kb / 1024.0);
    printf("kinoro_first_picture_s=%.3f\nffmpeg_255_wall_s=%.3f\nffmpeg_255_rtime_s=%.3f\n", k.first_picture,
           floor, rtime);
    return 0;
}
