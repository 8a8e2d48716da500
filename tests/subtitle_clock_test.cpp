// Extended mode's subtitles on the window: shown by their own time stamps
// over any picture (10-bit, another size than the composition's, after a
// size change between play items) and right after seeks.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "demo_disc.h"
#include "display.h"
#include "media.h"
#include "player.h"
#include "testutil.h"

namespace {

// Dark grey pictures: only the subtitle's letters are white. ts_offset
// seconds are added to the stamps.
ClipSpec grey_clip(const std::string &video, int w, int h, double seconds, double ts_offset = 0)
{
    ClipSpec spec;
    spec.ts_offset = ts_offset;
    spec.video = video;
    spec.width = w;
    spec.height = h;
    spec.seconds = seconds;
    spec.video_source = "color";
    spec.video_filter = "drawbox=t=fill:c=0x404040";
    return spec;
}

int white_pixels(const RgbImage &shot)
{
    int n = 0;
    for (size_t k = 0; k + 2 < shot.rgb.size(); k += 3)
        n += shot.rgb[k] > 200 && shot.rgb[k + 1] > 200 && shot.rgb[k + 2] > 200;
    return n;
}

// The letters of a subtitle cover hundreds of pixels at any of these sizes.
constexpr int SHOWN = 120, ABSENT = 30;

struct Observation {
    double seconds;  // title time of the picture on screen before the screenshot
    double after;    // and after it: the shot shows a picture between the two
    int white;
};

// The title time of the picture on screen, or -1 before the first.
double shown_seconds(Player &p)
{
    static const std::regex form("^INFO: status \\w+ item [0-9]+ time [0-9]+ ([0-9]+):([0-9]{2}):([0-9]{2})[.]([0-9]{3}) .*");
    if (!p.send("status\n"))
        return -1;
    auto line = p.next_line(30.0, "^(INFO|ERROR): ");
    std::smatch m;
    if (!line || !std::regex_match(*line, m, form))
        return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
}

// Status and screenshot in turn until the picture on screen reaches `until`
// seconds of the title (or the time runs out).
std::vector<Observation> watch(Player &p, const VirtualDisplay &display, double until, double timeout = 60)
{
    std::vector<Observation> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
        const double t = shown_seconds(p);
        if (t < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const int white = white_pixels(screenshot(display.name));
        const double after = shown_seconds(p);
        seen.push_back({t, after < t ? t : after, white});
        if (t >= until)
            break;
    }
    return seen;
}

PlayerEnv window_env(const VirtualDisplay &display)
{
    return {{"DISPLAY", display.name}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}};
}

// Inside the cue (with a margin for the screenshot's lag) the letters are
// there, well outside it they are not.
void expect_cue(const std::vector<Observation> &seen, double from, double to)
{
    int inside = 0;
    for (const Observation &o : seen) {
        if (o.seconds > from + 0.1 && o.after < to - 0.1) {
            inside++;
            EXPECT_GE(o.white, SHOWN) << "at " << o.seconds << " to " << o.after << " s";
        } else if (o.after < from - 0.1 || o.seconds > to + 0.1) {
            EXPECT_LE(o.white, ABSENT) << "at " << o.seconds << " to " << o.after << " s";
        }
    }
    EXPECT_GT(inside, 0) << "no picture inside the cue was seen";
}

// The subtitle, shown from `from` seconds on, is on screen by `by`: every
// screenshot taken once the picture on screen had reached `by` (while the
// cue, which ends at `to`, lasts) shows it, and watch() ends with one. However
// far apart a slow machine takes the shots, none of those may lack it.
void expect_shown_by(const std::vector<Observation> &seen, double from, double by, double to)
{
    bool shown = false;
    int late = 0;
    for (const Observation &o : seen) {
        if (o.seconds >= from && o.white >= SHOWN)
            shown = true;
        if (o.seconds >= by && o.after < to - 0.1) {
            late++;
            EXPECT_GE(o.white, SHOWN) << "no subtitle at " << o.seconds << " to " << o.after << " s";
        }
    }
    EXPECT_TRUE(shown) << "the subtitle never showed after " << from << " s";
    EXPECT_GT(late, 0) << "no picture after " << by << " s was seen";
}

struct Title {
    const char *name;
    ClipSpec first;           // the only item, or the first of two
    bool second_item = false; // a second item of another size carries the subtitle
    ClipSpec second;
    int comp_w, comp_h;       // the composition's video size
};

// The subtitle of a cue from 1.0 to 2.6 s of its clip shows on screen in its
// interval only.
TEST(SubtitleClock, ShownOverEveryPicture)
{
    const Title titles[] = {
        {"10-bit HEVC", grey_clip("hevc10", 320, 180, 4), false, {}, 320, 180},
        {"composed for 1920x1080 over 640x360", grey_clip("h264", 640, 360, 4), false, {}, 1920, 1080},
        {"after a size change", grey_clip("h264", 320, 180, 2), true, grey_clip("h264", 480, 270, 4), 480, 270},
        // The stamps wrap about a second into the clip, as the cue begins.
        {"across the 2^32 wrap", grey_clip("h264", 320, 180, 4, 47719.5), false, {}, 320, 180},
        {"across the 2^33 wrap", grey_clip("h264", 320, 180, 4, 95441.5), false, {}, 320, 180},
    };
    for (const Title &t : titles) {
        SCOPED_TRACE(t.name);
        TempDir dir;
        const std::string root = dir.path + "/disc";
        const std::string clip1 = encode_clip(t.first);
        MplsDesc desc = title_playlist(t.first, clip1, {0.0}, "00000");
        std::string sub_clip = root + "/BDMV/STREAM/00000.m2ts";
        double offset = 0;
        if (t.second_item) {
            desc.items.push_back(title_playlist(t.second, encode_clip(t.second), {}, "00001").items.at(0));
            sub_clip = root + "/BDMV/STREAM/00001.m2ts";
            offset = (desc.items[0].out - desc.items[0].in) / 45000.0;
        }
        make_disc(root, mpls_write(desc));
        add_clip(root, "00000", read_file(clip1));
        if (t.second_item)
            add_clip(root, "00001", read_file(encode_clip(t.second)));
        add_text_subtitles(sub_clip, t.comp_w, t.comp_h, {{"1 2", 1.0, 2.6}});

        VirtualDisplay display;
        Player p({"--extended", "--no-osd", root}, window_env(display));
        const std::vector<Observation> seen = watch(p, display, offset + 3.2);
        expect_cue(seen, offset + 1.0, offset + 2.6);
    }
}

// After a seek into a subtitle's interval the subtitle is on screen within
// half a second of the target, although its display set lies seconds before
// the key picture the decoding starts at; after a seek out of it, the
// subtitle of the place left is gone.
TEST(SubtitleClock, SeeksShowTheSubtitleOfTheNewPlace)
{
    TempDir dir;
    const std::string root = dir.path + "/disc";
    const ClipSpec spec = grey_clip("h264", 320, 180, 12);
    make_title(root, spec, {0.0});
    add_text_subtitles(root + "/BDMV/STREAM/00000.m2ts", 320, 180, {{"1 2", 1.0, 6.0}, {"3 4", 10.0, 11.0}});

    VirtualDisplay display;
    Player p({"--extended", "--no-osd", root}, window_env(display));
    watch(p, display, 0.5);
    ASSERT_TRUE(p.send("seek 4\n"));
    ASSERT_TRUE(p.wait_regex("^INFO: seek to ", 30));
    expect_shown_by(watch(p, display, 4.6), 4.0, 4.5, 6.0);

    ASSERT_TRUE(p.send("seek 2\n"));
    ASSERT_TRUE(p.wait_regex("^INFO: seek to ", 30));
    // The seek's place on screen (the picture before it lies later), then
    // played on inside the cue.
    ASSERT_TRUE(wait_until([&] {
        const double t = shown_seconds(p);
        return t >= 0 && t < 4.0;
    }, 60, 0.02));
    watch(p, display, 2.5);
    ASSERT_TRUE(p.send("seek 8\n"));
    ASSERT_TRUE(p.wait_regex("^INFO: seek to ", 30));
    const std::vector<Observation> seen = watch(p, display, 9.0);
    int after = 0;
    for (const Observation &o : seen)
        if (o.seconds >= 8.0 && o.after < 9.6) {
            after++;
            EXPECT_LE(o.white, ABSENT) << "at " << o.seconds << " s";
        }
    EXPECT_GT(after, 0);
}

// A play item whose in time lies hours before its clip's first stamp
// (past 2^31 ticks of the 90 kHz clock; the second row's stamps cross 2^33
// as the cue begins): the subtitle shows in its interval as the title
// plays, and after a seek into it within half a second.
TEST(SubtitleClock, HoursIntoTheItem)
{
    const struct {
        const char *name;
        double ts_offset;
        double hours_in;
    } rows[] = {{"7 h", 30000.0, 7}, {"12 h, across 2^33", 95441.5, 12}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string root = dir.path + "/disc";
        const ClipSpec spec = grey_clip("h264", 320, 180, 6, row.ts_offset);
        const std::string clip = encode_clip(spec);
        MplsDesc desc = title_playlist(spec, clip, {});
        const uint32_t hour = 3600 * 45000;
        desc.items[0].in -= uint32_t(row.hours_in * hour);
        desc.items[0].out = desc.items[0].in + 13 * hour;
        desc.marks = {{1, 0, desc.items[0].in, 0xffff, 0}};
        make_disc(root, mpls_write(desc));
        add_clip(root, "00000", read_file(clip));
        add_text_subtitles(root + "/BDMV/STREAM/00000.m2ts", 320, 180, {{"1 2", 1.0, 4.0}});
        const double far = row.hours_in * 3600;

        VirtualDisplay display;
        Player p({"--extended", "--no-osd", root}, window_env(display));
        expect_cue(watch(p, display, far + 4.5), far + 1.0, far + 4.0);

        char command[64];
        snprintf(command, sizeof command, "seek %.3f\n", far + 2.5);
        ASSERT_TRUE(p.send(command));
        ASSERT_TRUE(p.wait_regex("^INFO: seek to ", 30));
        // Back from the cue's end: until the seek's place is on screen.
        ASSERT_TRUE(wait_until([&] {
            const double t = shown_seconds(p);
            return t >= 0 && t <= far + 4.0;
        }, 60, 0.02)) << p.err_text();
        expect_shown_by(watch(p, display, far + 3.1), far + 2.5, far + 3.0, far + 4.0);
    }
}

}  // namespace
