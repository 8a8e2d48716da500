// Subtitles of the shared disc on the screen: shown inside their intervals,
// absent between them and after "subtitle 65535"; on the demo disc, a seek
// leaves behind the subtitle of the place it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "demo_disc.h"
#include "display.h"
#include "player.h"
#include "screen_sound.h"
#include "testutil.h"

namespace {

const std::string shared_disc = std::string(KINORO_SHARED) + "/fixtures/discs/h264-ac3-pgs";
constexpr int W = 300, H = 169;
constexpr double FPS = 24000.0 / 1001.0;
// The subtitles of the disc's .srt file, in seconds from the clip's start.
const std::pair<double, double> intervals[] = {{1.0, 3.5}, {5.0, 7.0}, {9.0, 11.0}};

// A shown subtitle adds about 200 such pixels; moving parts of the picture
// that the matching pairs one picture off add up to about 50.
// Pixels in the bottom band (where the disc's subtitles are) that the shot
// shows much whiter than the reference picture: the white letters raise the
// weakest channel of the coloured bars behind them, even at this small size.
int light_pixels_added(const RgbImage &shot, const RgbImage &ref)
{
    int count = 0;
    for (int y = H * 3 / 4; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t *s = &shot.rgb[(static_cast<size_t>(y) * W + x) * 3];
            const uint8_t *r = &ref.rgb[(static_cast<size_t>(y) * W + x) * 3];
            int white = std::min({s[0], s[1], s[2]});
            int was_white = std::min({r[0], r[1], r[2]});
            count += white - was_white > 60;
        }
    return count;
}

struct Observation {
    double seconds;  // time in the clip of the picture shown
    int added;       // light pixels the subtitle added
};

// Watches the window while the disc plays and returns, for each screenshot,
// the time of the picture shown (its best match among the references above
// the subtitle band) and the light pixels added below.
std::vector<Observation> watch(const std::vector<std::string> &commands)
{
    VirtualDisplay display;
    TempDir tmp;
    std::vector<RgbImage> refs = reference_frames(shared_disc + "/BDMV/STREAM/00000.m2ts", W, H);
    Player p({shared_disc}, {{"DISPLAY", display.name},
                             {"SDL_VIDEODRIVER", "x11"},
                             {"SDL_AUDIODRIVER", "disk"},
                             {"SDL_DISKAUDIOFILE", tmp.path + "/sound.raw"}});
    EXPECT_TRUE(p.wait_line("b", 60));
    // Each command carried out before the pictures are watched.
    for (const std::string &c : commands) {
        p.send(c + "\n");
        EXPECT_TRUE(p.wait_regex("^INFO: ", 30)) << c;
    }

    std::vector<Observation> seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int last_index = -1;
    while (std::chrono::steady_clock::now() < end) {
        RgbImage shot = scaled(screenshot(display.name), W, H);
        int best = -1;
        double quality = 0;
        for (size_t i = 0; i < refs.size(); i++) {
            double q = psnr(shot, refs[i], H * 3 / 4);
            if (q > quality)
                quality = q, best = static_cast<int>(i);
        }
        if (best >= 0 && quality > 25.0 && best != last_index) {
            seen.push_back({best / FPS, light_pixels_added(shot, refs[best])});
            last_index = best;
            if (best >= static_cast<int>(refs.size()) - 2)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
    return seen;
}

// Where a time lies: 1 well inside a subtitle, 0 well between subtitles,
// -1 near an edge (the picture/subtitle pairing there is not exact).
int place(double t)
{
    const double margin = 0.4;
    for (auto [from, to] : intervals) {
        if (t > from + margin && t < to - margin)
            return 1;
        if (t > from - margin && t < to + margin)
            return -1;
    }
    return 0;
}

}  // namespace

TEST(SubtitleScreen, ShownInsideIntervalsOnly)
{
    int inside = 0, between = 0;
    for (const Observation &o : watch({})) {
        int where = place(o.seconds);
        if (where == 1) {
            inside++;
            EXPECT_GT(o.added, 150) << "no subtitle at " << o.seconds << " s";
        } else if (where == 0 && o.seconds > 0.2) {
            between++;
            EXPECT_LT(o.added, 100) << "a subtitle at " << o.seconds << " s";
        }
    }
    EXPECT_GE(inside, 5);
    EXPECT_GE(between, 2);
}

TEST(SubtitleScreen, OffAfterSubtitle65535)
{
    int inside = 0;
    for (const Observation &o : watch({"subtitle 65535"})) {
        if (place(o.seconds) == 1) {
            inside++;
            EXPECT_LT(o.added, 100) << "a subtitle at " << o.seconds << " s";
        }
    }
    EXPECT_GE(inside, 5);
}

// A seek into a subtitle's interval, then one past its end to where no
// subtitle is due: the first one is not carried along, and the next one
// comes in its turn.
TEST(SubtitleScreen, LeftBehindBySeeks)
{
    VirtualDisplay display;
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    make_demo_disc(root);
    const std::vector<RgbImage> refs = reference_frames(root + "/BDMV/STREAM/00000.m2ts", W, H);
    // Without the position bar a seek brings up over the picture.
    Player p({"--extended", "--no-osd", root}, window_env(display, ""));
    ASSERT_TRUE(wait_pictures_move(display, 60)) << p.err_text();
    p.send("seek 2\n");
    ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$", 30));
    // The subtitle of the place the next seek leaves is on screen.
    ASSERT_TRUE(wait_until([&] {
        const RgbImage shot = scaled(screenshot(display.name), W, H);
        const auto [best, quality] = best_match(shot, refs);
        return best >= 0 && quality > 25.0 && best / FPS > 2.0 &&
               light_pixels_added(shot, refs[size_t(best)]) > 300;
    }, 60)) << "no subtitle after the seek to 2 s";
    p.send("seek 8\n");
    ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$", 30));

    const double next_from = demo_marks[1] + DEMO_SUB_FROM, margin = 0.4;
    int between = 0, inside = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end && inside < 3;) {
        const RgbImage shot = scaled(screenshot(display.name), W, H);
        const auto [best, quality] = best_match(shot, refs);
        const double t = best / FPS;
        if (best >= 0 && quality > 25.0 && t > 8.0 + margin) {
            const int added = light_pixels_added(shot, refs[size_t(best)]);
            // A shot taken as the picture changes may pair a picture with
            // the one before: a second of room before the next subtitle.
            // A subtitle line adds about a thousand light pixels; a shot
            // that catches the window mid-update only a few score.
            if (t < next_from - 1.0) {
                between++;
                EXPECT_LT(added, 300) << "a subtitle at " << t << " s";
            } else if (t > next_from + margin && t < demo_marks[1] + DEMO_SUB_TO - margin) {
                inside++;
                EXPECT_GT(added, 300) << "no subtitle at " << t << " s";
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(between, 2);
    EXPECT_GE(inside, 3);
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}
