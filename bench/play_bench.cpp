// Whole-process measurements under a virtual display, every player limited to
// two processors (taskset -c 0,1, or those named by KINORO_BENCH_CORES, e.g.
// 11,12) and shown in a 1200 x 675 window:
// kinoro in its default mode, kinoro --extended, mpv (--vo=x11, JSON IPC for
// its commands) and ffplay, one after the other in each of several runs;
// every figure is the median over the runs.
//   first picture: process start to the first lit pixel on the screen;
//   CPU per second of playback and peak resident memory (VmHWM), over 20 s of
//   steady playback starting 2 s after the first picture; clock halts, seen
//   as gaps of silence in the sound that SDL's disk audio driver writes;
//   the start-up floor: ffmpeg decoding the clip's first 255 pictures with as
//   many threads as there are processors;
//   the playback floor: the CPU seconds per second of the clip that ffmpeg
//   spends decoding it and scaling its pictures to the window as BGR
//   (ffmpeg -threads 2 -i CLIP -vf scale=1200:675,format=bgr24 -f null -),
//   and decoding it alone;
//   on a 2160p HDR10 title: CPU, peak memory and pictures dropped in steady
//   playback of kinoro --extended (tone mapped) and mpv (--vo=x11, which
//   does not tone map), and the floors;
//   seek (kinoro --extended and mpv, on an H.264 and an HEVC title in grey
//   whose brightness steps at every second): from the command to the screen
//   showing a picture at or less than a second after the target, told by the
//   nearest of the clip's own pictures around the start and the target, and
//   how many pictures after the target that first one is;
//   pause: from the command to the last change of the picture;
//   CPU per second on the HEVC title (kinoro --extended and mpv).
// Usage: kinoro-bench-play <HD title root> <UHD title root> <H.264 seek title root> <HEVC seek title root>
//        <scratch dir> <runs> [play|control|uhd]
//        (only the playback figures, only seek and pause, or only the 2160p title's playback and floors)
// Prints key=value lines; -1 for a figure that could not be measured.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "media.h"
#include "player.h"
#include "testutil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WIN_W = 1200, WIN_H = 675;
const char *const CORES = getenv("KINORO_BENCH_CORES") ? getenv("KINORO_BENCH_CORES") : "0,1";
constexpr int CORE_COUNT = 2;
constexpr double STEADY_FROM = 2, STEADY_SECONDS = 20;
// The seek goes from the title's first seconds to one far away, in a second
// whose brightness none of the first seconds shares.
constexpr double SEEK_AFTER = 2, SEEK_TARGET = 28.5, PAUSE_AFTER = 1.5, STILL_WATCH = 1.5;
// Screen and reference pictures are compared at 1/16 of the window's size.
constexpr int CELL = 16, SMALL_W = WIN_W / CELL, SMALL_H = 672 / CELL;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void sleep_s(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

std::string file_of(const std::string &root)
{
    return root + "/BDMV/STREAM/00000.m2ts";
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

enum Who { KINORO, KINORO_EXTENDED, MPV, FFPLAY };
const char *const names[] = {"kinoro", "kinoro_extended", "mpv", "ffplay"};

// One player started on a title, with what its commands need.
struct Launched {
    Who who;
    std::unique_ptr<Player> p;
    std::string sound, socket, shown;
    uint32_t in_time = 0;  // the playlist's in time (45 kHz), for kinoro's "time"

    ~Launched()
    {
        if (p && p->alive()) {
            kill(p->pid(), SIGKILL);
            p->wait_exit(5);
        }
        if (!sound.empty())
            unlink(sound.c_str());
        if (!socket.empty())
            unlink(socket.c_str());
        if (!shown.empty())
            unlink(shown.c_str());
    }
};

std::unique_ptr<Launched> launch(Who who, const VirtualDisplay &d, const std::string &root,
                                 const std::string &scratch)
{
    auto l = std::make_unique<Launched>();
    l->who = who;
    const std::string clip = file_of(root);
    std::vector<std::string> args = {"-c", CORES};
    PlayerEnv env = {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", d.name}};
    if (who == KINORO || who == KINORO_EXTENDED || who == FFPLAY) {
        l->sound = scratch + "/" + names[who] + "-sound.raw";
        env.push_back({"SDL_AUDIODRIVER", "disk"});
        env.push_back({"SDL_DISKAUDIOFILE", l->sound});
    }
    if (who == KINORO || who == KINORO_EXTENDED) {
        l->shown = scratch + "/" + names[who] + "-shown.log";
        unlink(l->shown.c_str());
        env.push_back({"KINORO_SHOWN_LOG", l->shown});
        l->in_time = static_cast<uint32_t>(std::llround(clip_start_seconds(clip) * 45000.0));
        args.push_back(KINORO_BIN);
        if (who == KINORO_EXTENDED)
            args.push_back("--extended");
        args.push_back(root);
    } else if (who == MPV) {
        l->socket = scratch + "/mpv-ipc";
        unlink(l->socket.c_str());
        args.insert(args.end(), {"mpv", "--no-config", "--really-quiet", "--vo=x11", "--ao=null", "--hwdec=no",
                                 "--geometry=" + std::to_string(WIN_W) + "x" + std::to_string(WIN_H) + "+0+0",
                                 "--no-border", "--osc=no", "--osd-level=0", "--input-ipc-server=" + l->socket,
                                 clip});
    } else {
        args.insert(args.end(), {"ffplay", "-hide_banner", "-loglevel", "error", "-x", std::to_string(WIN_W), "-y",
                                 std::to_string(WIN_H), "-autoexit", clip});
    }
    l->p = std::make_unique<Player>(args, env, std::string(), "/usr/bin/taskset");
    return l;
}

// mpv's JSON IPC: one command line, no wait for the answer.
bool mpv_command(const std::string &socket, const std::string &json)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    const std::string line = json + "\n";
    ok = ok && write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok;
}

// mpv's JSON IPC: a property's number, -1 when there is no answer.
double mpv_number(const std::string &socket, const std::string &property)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
    const std::string line = "{\"command\":[\"get_property\",\"" + property + "\"]}\n";
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        write(fd, line.data(), line.size()) == ssize_t(line.size())) {
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[512];
        for (ssize_t n; answer.find('\n') == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;)
            answer.append(buf, size_t(n));
    }
    close(fd);
    const size_t at = answer.find("\"data\":");
    return at == std::string::npos ? -1 : atof(answer.c_str() + at + 7);
}

// Lines of kinoro's log of the pictures it showed that tell of a dropped one.
int dropped_pictures(const std::string &log)
{
    std::vector<uint8_t> bytes = read_file(log);
    const std::string text(bytes.begin(), bytes.end());
    int n = 0;
    for (size_t at = 0; (at = text.find(" dropped\n", at)) != std::string::npos; at++)
        n++;
    return n;
}

bool seek_to(Launched &l, double seconds)
{
    if (l.who == MPV)
        return mpv_command(l.socket, "{\"command\":[\"seek\"," + std::to_string(seconds) + ",\"absolute+exact\"]}");
    return l.p->send("time " + std::to_string(l.in_time + std::llround(seconds * 45000.0)) + "\n");
}

bool pause(Launched &l)
{
    if (l.who == MPV)
        return mpv_command(l.socket, "{\"command\":[\"set_property\",\"pause\",true]}");
    return l.p->send("pause\n");
}

// The window's area of the screen at 1/16 of its size, RGB.
struct Screen {
    ::Display *x = nullptr;
    std::vector<int> small;

    explicit Screen(const VirtualDisplay &d) : x(XOpenDisplay(d.name.c_str())) {}
    ~Screen()
    {
        if (x)
            XCloseDisplay(x);
    }

    // A row across the middle: any lit pixel is the first picture.
    bool lit()
    {
        XImage *img = XGetImage(x, DefaultRootWindow(x), 0, WIN_H / 2, WIN_W, 1, AllPlanes, ZPixmap);
        if (!img)
            return false;
        bool on = false;
        for (int i = 0; i < WIN_W && !on; i++)
            on = (XGetPixel(img, i, 0) & 0xffffff) != 0;
        XDestroyImage(img);
        return on;
    }

    // Means of each cell, over every other pixel of every other row.
    bool grab()
    {
        XImage *img = XGetImage(x, DefaultRootWindow(x), 0, 0, WIN_W, SMALL_H * CELL, AllPlanes, ZPixmap);
        if (!img)
            return false;
        // Xvfb's 24-bit screen: 32-bit pixels, blue in the lowest byte.
        if (img->bits_per_pixel != 32) {
            XDestroyImage(img);
            return false;
        }
        small.assign(size_t(SMALL_W) * SMALL_H * 3, 0);
        for (int y = 0; y < SMALL_H * CELL; y += 2) {
            const auto *row = reinterpret_cast<const uint32_t *>(img->data + size_t(y) * size_t(img->bytes_per_line));
            for (int xx = 0; xx < WIN_W; xx += 2) {
                const uint32_t px = row[xx];
                int *c = &small[(size_t(y / CELL) * SMALL_W + size_t(xx / CELL)) * 3];
                c[0] += int(px >> 16 & 0xff);
                c[1] += int(px >> 8 & 0xff);
                c[2] += int(px & 0xff);
            }
        }
        for (int &v : small)
            v /= (CELL / 2) * (CELL / 2);
        XDestroyImage(img);
        return true;
    }
};

long distance(const std::vector<int> &a, const RgbImage &b)
{
    long sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs(a[i] - int(b.rgb[i]));
    return sum;
}

// A title's pictures at the compared size with the times they show, from
// the clip's first picture.
struct Reference {
    std::vector<RgbImage> frames;
    double fps = 30000.0 / 1001;
    int target = 0;                 // first picture at or after SEEK_TARGET
    std::vector<int> candidates;    // pictures a screen is matched against
};

Reference reference(const std::string &root)
{
    Reference r;
    const std::string clip = file_of(root);
    r.frames = reference_frames(clip, SMALL_W, SMALL_H);
    // The player's time 0 is the clip's first time stamp, the video's first
    // picture may come a little later.
    std::string out;
    run_command("ffprobe -v error -select_streams v -show_entries stream=start_time -of csv=p=0 '" + clip + "'",
                &out);
    const double lag = atof(out.c_str()) - clip_start_seconds(clip);
    r.target = int(std::ceil((SEEK_TARGET - lag) * r.fps - 1e-6));
    for (int i = 0; i < int(r.frames.size()); i++) {
        const double t = i / r.fps;
        if (t < SEEK_AFTER + 2 || std::fabs(t - SEEK_TARGET) < 1)
            r.candidates.push_back(i);
    }
    return r;
}

int best_match(const Reference &r, const std::vector<int> &small)
{
    int best = -1;
    long best_d = 0;
    for (int i : r.candidates) {
        const long dd = distance(small, r.frames[size_t(i)]);
        if (best < 0 || dd < best_d) {
            best = i;
            best_d = dd;
        }
    }
    return best;
}

double wait_first_picture(Launched &l, Screen &s, Clock::time_point t0, double timeout = 60)
{
    while (since(t0) < timeout && l.p->alive()) {
        if (s.lit())
            return since(t0);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
}

struct PlayFigures {
    double first_picture = -1, cpu_per_s = -1, hwm_mb = -1;
    int gaps = -1;
    int dropped = -1;  // pictures dropped from start to the end of the steady playback
};

// Start-up, then steady playback.
PlayFigures play(Who who, const VirtualDisplay &d, const std::string &root, const std::string &scratch)
{
    PlayFigures f;
    Screen s(d);
    if (!s.x)
        return f;
    const auto t0 = Clock::now();
    auto l = launch(who, d, root, scratch);
    f.first_picture = wait_first_picture(*l, s, t0);
    if (f.first_picture < 0)
        return f;
    sleep_s(STEADY_FROM);
    const double c0 = l->p->cpu_seconds();
    sleep_s(STEADY_SECONDS);
    const double c1 = l->p->cpu_seconds();
    const long hwm = proc_status_kb(l->p->pid(), "VmHWM");
    if (c0 >= 0 && c1 >= 0)
        f.cpu_per_s = (c1 - c0) / STEADY_SECONDS;
    if (hwm >= 0)
        f.hwm_mb = hwm / 1024.0;
    if (who == MPV)
        f.dropped = int(mpv_number(l->socket, "frame-drop-count"));
    kill(l->p->pid(), SIGKILL);
    l->p->wait_exit(5);
    if (!l->sound.empty())
        f.gaps = silence_gaps(l->sound);
    if (!l->shown.empty())
        f.dropped = dropped_pictures(l->shown);
    return f;
}

struct ControlFigures {
    double seek = -1, pause = -1;
    int landed = -1;  // pictures between the target and the first one shown
};

// A seek from the title's first seconds to SEEK_TARGET, then a pause.
ControlFigures control(Who who, const VirtualDisplay &d, const std::string &root, const Reference &ref,
                       const std::string &scratch)
{
    ControlFigures f;
    Screen s(d);
    if (!s.x || ref.frames.empty())
        return f;
    const auto t0 = Clock::now();
    auto l = launch(who, d, root, scratch);
    if (wait_first_picture(*l, s, t0) < 0)
        return f;
    sleep_s(SEEK_AFTER);
    const auto ts = Clock::now();
    if (!seek_to(*l, SEEK_TARGET))
        return f;
    // A player that lands after the target (mpv on these clips lands on the
    // next random access point) is counted when it shows that picture, and
    // how far it is off is a figure of its own.
    const int last_ok = ref.target + int(ref.fps);
    int m = -1;
    while (since(ts) < 20 && l->p->alive()) {
        if (s.grab()) {
            m = best_match(ref, s.small);
            if (m >= ref.target && m <= last_ok) {
                f.seek = since(ts);
                f.landed = m - ref.target;
                break;
            }
        }
    }
    if (f.seek < 0) {
        fprintf(stderr, "%s on %s: the seek to picture %d never showed it (last seen: picture %d)\n", names[who],
                root.c_str(), ref.target, m);
        return f;
    }
    sleep_s(PAUSE_AFTER);
    std::vector<int> shown;
    s.grab();
    shown = s.small;
    const auto tp = Clock::now();
    if (!pause(*l))
        return f;
    double last_change = 0;
    while (since(tp) < STILL_WATCH && l->p->alive()) {
        if (!s.grab())
            break;
        if (s.small != shown) {
            last_change = since(tp);
            shown = s.small;
        }
    }
    // Still moving at the end of the watch: not paused at all.
    if (l->p->alive() && last_change < STILL_WATCH - 0.5)
        f.pause = last_change;
    return f;
}

// Wall time of ffmpeg decoding the first 255 pictures, process start to end.
double decode_floor(const std::string &clip)
{
    const std::string cmd = std::string("taskset -c ") + CORES + " ffmpeg -hide_banner -nostdin -threads " +
                            std::to_string(CORE_COUNT) + " -i '" + clip + "' -map 0:v -frames:v 255 -f null - 2>&1";
    const auto t0 = Clock::now();
    if (run_command(cmd) != 0)
        return -1;
    return since(t0);
}

// CPU seconds per second of the clip of ffmpeg decoding it on the two
// processors, and with scale also scaling its pictures to the window as BGR.
double playback_floor(const std::string &clip, bool scale)
{
    const std::string cmd = std::string("taskset -c ") + CORES + " ffmpeg -hide_banner -nostdin -loglevel error -threads " +
                            std::to_string(CORE_COUNT) + " -i '" + clip + "'" +
                            (scale ? " -vf scale=" + std::to_string(WIN_W) + ":" + std::to_string(WIN_H) + ",format=bgr24"
                                   : std::string()) +
                            " -f null - 2>&1";
    auto children_cpu = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double c0 = children_cpu();
    if (run_command(cmd) != 0)
        return -1;
    return (children_cpu() - c0) / clip_duration_seconds(clip);
}

// Median of the measured values; -1 when none was measured.
double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string only = argc == 8 ? argv[7] : "";
    if ((argc != 7 && argc != 8) || (argc == 8 && only != "play" && only != "control" && only != "uhd")) {
        fprintf(stderr,
                "usage: %s <HD title> <UHD title> <H.264 seek title> <HEVC seek title> <scratch dir> <runs> "
                "[play|control|uhd]\n",
                argv[0]);
        return 2;
    }
    const std::string root = argv[1], uhd = argv[2], seek_h264 = argv[3], seek_hevc = argv[4], scratch = argv[5];
    const int runs = std::max(1, atoi(argv[6]));
    VirtualDisplay d;  // throws when Xvfb does not start
    const Reference ref_h264 = reference(seek_h264), ref_hevc = reference(seek_hevc);
    std::map<std::string, std::vector<double>> v;
    for (int run = 0; run < runs; run++) {
        for (Who who : {KINORO, KINORO_EXTENDED, MPV, FFPLAY}) {
            if (only == "control" || only == "uhd")
                break;
            const PlayFigures f = play(who, d, root, scratch);
            const std::string n = names[who];
            v[n + "_first_picture_s"].push_back(f.first_picture);
            v[n + "_cpu_per_s"].push_back(f.cpu_per_s);
            v[n + "_hwm_mb"].push_back(f.hwm_mb);
            if (who == KINORO_EXTENDED || who == MPV)
                v[n + "_dropped"].push_back(f.dropped);
            if (who != MPV)
                v[n + "_gaps"].push_back(f.gaps);
        }
        for (Who who : {KINORO_EXTENDED, MPV}) {
            if (only == "control")
                break;
            const PlayFigures f = play(who, d, uhd, scratch);
            const std::string n = std::string(names[who]) + "_uhd";
            v[n + "_cpu_per_s"].push_back(f.cpu_per_s);
            v[n + "_hwm_mb"].push_back(f.hwm_mb);
            v[n + "_dropped"].push_back(f.dropped);
        }
        for (Who who : {KINORO_EXTENDED, MPV}) {
            const std::string n = names[who];
            if (only == "uhd")
                break;
            if (only == "play") {
                v[n + "_hevc_cpu_per_s"].push_back(play(who, d, seek_hevc, scratch).cpu_per_s);
                continue;
            }
            const ControlFigures h = control(who, d, seek_h264, ref_h264, scratch);
            v[n + "_seek_h264_s"].push_back(h.seek);
            v[n + "_pause_h264_s"].push_back(h.pause);
            v[n + "_seek_h264_landed"].push_back(h.landed);
            const ControlFigures e = control(who, d, seek_hevc, ref_hevc, scratch);
            v[n + "_seek_hevc_s"].push_back(e.seek);
            v[n + "_pause_hevc_s"].push_back(e.pause);
            v[n + "_seek_hevc_landed"].push_back(e.landed);
            if (only.empty())
                v[n + "_hevc_cpu_per_s"].push_back(play(who, d, seek_hevc, scratch).cpu_per_s);
        }
        if (only != "control") {
            if (only != "uhd")
                v["ffmpeg_255_wall_s"].push_back(decode_floor(file_of(root)));
            for (const auto &[title, n] : {std::pair{root, "hd"}, std::pair{uhd, "uhd"}}) {
                if (only == "uhd" && title == root)
                    continue;
                v[std::string("floor_") + n + "_cpu_per_s"].push_back(playback_floor(file_of(title), true));
                v[std::string("decode_") + n + "_cpu_per_s"].push_back(playback_floor(file_of(title), false));
            }
        }
    }
    for (const auto &[key, values] : v)
        printf("%s=%.4f\n", key.c_str(), median(values));
    return 0;
}
