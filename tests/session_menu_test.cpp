// Menus in extended mode's one-process session: the Top Menu suspends a
// resumable title and a Resume button brings it back at its place with its
// tracks; a title without the resume flag ends on the menu call; a pop-up
// button's SetStream changes the sound that plays under the menu.
#include "demo_disc.h"
#include "display.h"
#include "media.h"
#include "nav_writer.h"
#include "player.h"
#include "screen_sound.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Generous for a busy two-processor machine under the sanitizers.
constexpr double PATIENCE = 60;
constexpr int RATE = 48000, CHANNELS = 2;
constexpr size_t FRAME_BYTES = 2 * CHANNELS;
constexpr long TICKS = 45000;  // of the playlist clock, a second

NavCmd resume() { return nav_branch(1, 4); }
// SetStream: primary audio stream number 2.
NavCmd set_audio_stream_2() { return nav_set(1, 1, {imm(0x80020000), imm(0)}); }

// The feature disc: title 1 plays a 20 s clip (long enough that nothing ends
// during a test) with two audio streams and subtitles. The Top Menu's
// button 1 resumes; the pop-up menu's button 1 sets audio stream 2.
MenuDiscDesc feature_disc(bool resumable)
{
    MenuDiscDesc d;
    d.seconds = 20.0;
    d.title_resume = resumable;
    d.feature_audio_streams = 2;
    d.feature_subtitles = {{"1", 0.5, 6.0}, {"2", 7.0, 12.0}, {"3", 13.0, 19.0}};
    d.commands = {{1, {resume()}}};
    d.popup_commands = {{1, {set_audio_stream_2()}}};
    return d;
}

// What a status answer says.
struct Status {
    std::string state;
    long item = -1, time = -1;  // -1: no picture shown
    long title_ms = -1;         // the title's clock
    std::string audio, subtitle;
    std::string rest;  // what follows the tracks: volume, title, menu
};

std::optional<Status> parse_status(const std::string &line)
{
    static const std::regex form(
        "^INFO: status (\\S+) item (\\d+|none) time (\\d+|none)(?: (\\d+):(\\d+):(\\d+)\\.(\\d+))? video \\S+ "
        "audio (\\S+) subtitle (\\S+)(.*)$");
    std::smatch m;
    if (!std::regex_match(line, m, form))
        return std::nullopt;
    Status s;
    s.state = m[1];
    if (m[2] != "none") {
        s.item = std::stol(m[2]);
        s.time = std::stol(m[3]);
        s.title_ms = ((std::stol(m[4]) * 60 + std::stol(m[5])) * 60 + std::stol(m[6])) * 1000 + std::stol(m[7]);
    }
    s.audio = m[8];
    s.subtitle = m[9];
    s.rest = m[10];
    return s;
}

std::string all_lines(const Player &p)
{
    std::string text;
    for (const std::string &line : p.lines())
        text += line + "\n";
    return text;
}

// Waits until the program's standard output holds these lines in this
// order (others between them): events come from the walker, in their own
// order with respect to the console's answers.
bool saw_in_order(const Player &p, const std::vector<std::string> &want, double timeout = PATIENCE)
{
    return wait_until(
        [&] {
            size_t k = 0;
            for (const std::string &line : p.lines())
                if (k < want.size() && line == want[k])
                    k++;
            return k == want.size();
        },
        timeout);
}

bool has_line_with(const Player &p, const std::string &part)
{
    for (const std::string &line : p.lines())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// Sends status until an answer parses and satisfies done; the last answer
// parsed otherwise (empty when none did).
std::optional<Status> status_until(Player &p, const std::function<bool(const Status &)> &done,
                                   double timeout = PATIENCE)
{
    std::optional<Status> last;
    wait_until(
        [&] {
            p.send("status\n");
            const std::optional<std::string> line = p.next_line(PATIENCE, "^INFO: status ");
            if (!line)
                return true;  // no answer: give up, last says what was seen
            last = parse_status(*line);
            return last && done(*last);
        },
        timeout, 0.02);
    if (last && !done(*last))
        return std::nullopt;
    return last;
}

std::string cmdline(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The answer line to a query.
std::string ask(Player &p, const std::string &command, const std::string &answer_pattern)
{
    if (!p.send(command + "\n"))
        return "(could not send " + command + ")";
    return p.next_line(PATIENCE, answer_pattern).value_or("(no answer to " + command + ")");
}

struct MenuCallCase {
    const char *name;
    bool resumable;
    const char *leaves;  // the event that ends title 1's playing on the menu call
};

// Title 1 with audio 0x1101 and no subtitles chosen (the player's own
// choice would be 0x1100 and 0x1200), the Top Menu over it, and the Top
// Menu's Resume button.
void top_menu_and_resume(const MenuCallCase &c)
{
    TempDir tmp;
    make_menu_disc(tmp.path, feature_disc(c.resumable));
    Player p({"--extended", tmp.path});
    ASSERT_TRUE(p.wait_line("EVENT: title 1 plays 00011.mpls", PATIENCE)) << p.err_text();
    const std::string started = cmdline(p.pid());
    // The menu stream read: the menu call goes through the disc's navigation.
    ASSERT_TRUE(p.wait_status(" title 1 menu hidden$", PATIENCE)) << p.err_text();
    p.send("audio 0x1101\n");
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353", PATIENCE)) << all_lines(p);
    p.send("subtitle 65535\n");
    ASSERT_TRUE(p.wait_line("INFO: subtitle track changed to 65535", PATIENCE)) << all_lines(p);
    // Served, and far enough into the feature that a start from the
    // beginning is not mistaken for the place.
    ASSERT_TRUE(status_until(p, [](const Status &s) {
        return s.state == "playing" && s.item >= 0 && s.title_ms >= 4000 && s.audio == "0x1101" &&
               s.subtitle == "off" && s.rest.find(" title 1 menu ") != std::string::npos;
    })) << all_lines(p) << p.err_text();

    // The place just before the call: both lines in one write, so the
    // console takes the call right after the answer.
    p.send("status\nmenu\n");
    const std::optional<std::string> line = p.next_line(PATIENCE, "^INFO: status ");
    ASSERT_TRUE(line) << all_lines(p);
    const std::optional<Status> before = parse_status(*line);
    ASSERT_TRUE(before && before->item >= 0 && before->audio == "0x1101" && before->subtitle == "off") << *line;
    ASSERT_TRUE(p.wait_line("INFO: Top Menu", PATIENCE)) << all_lines(p) << p.err_text();
    ASSERT_TRUE(saw_in_order(p, {c.leaves, "EVENT: the Top Menu plays 00000.mpls"})) << all_lines(p) << p.err_text();
    ASSERT_TRUE(p.wait_status(" the Top Menu menu shown button 1$", PATIENCE)) << all_lines(p) << p.err_text();
    p.send("ok\n");
    ASSERT_TRUE(p.wait_line("INFO: menu activated button 1", PATIENCE)) << all_lines(p) << p.err_text();

    if (c.resumable) {
        ASSERT_TRUE(saw_in_order(p, {c.leaves, "EVENT: the Top Menu plays 00000.mpls",
                                     "EVENT: title 1 resumes 00011.mpls"}))
            << all_lines(p) << p.err_text();
        // While it seeks to the place the picture on screen is still the Top
        // Menu's last (a slow machine shows it): the place once it plays.
        const std::optional<Status> after = status_until(p, [](const Status &s) {
            return s.state == "playing" && s.item >= 0 && s.rest.find(" title 1 menu ") != std::string::npos;
        });
        ASSERT_TRUE(after) << all_lines(p) << p.err_text();
        EXPECT_NEAR(double(after->time), double(before->time), double(TICKS))
            << "left at " << before->time << ", back at " << after->time;
        EXPECT_EQ(after->audio, before->audio);
        EXPECT_EQ(after->subtitle, before->subtitle);
        // A suspended title has not ended.
        EXPECT_FALSE(has_line_with(p, "EVENT: end of title")) << all_lines(p);
    } else {
        // The Resume command is skipped with its reason ...
        ASSERT_TRUE(wait_until(
            [&] { return p.err_text().find("resumes with no object suspended: skipped") != std::string::npos; },
            PATIENCE))
            << p.err_text();
        EXPECT_NE(p.err_text().find("kinoro: menu button 1 command 0 "), std::string::npos) << p.err_text();
        // ... and the Top Menu's playlist plays on, a second past it.
        const std::optional<Status> now = status_until(p, [](const Status &s) { return s.item >= 0; });
        ASSERT_TRUE(now) << all_lines(p);
        const std::optional<Status> later =
            status_until(p, [&](const Status &s) { return s.item >= 0 && s.time >= now->time + TICKS; });
        ASSERT_TRUE(later) << all_lines(p);
        EXPECT_NE(later->rest.find(" the Top Menu menu "), std::string::npos) << later->rest;
        EXPECT_FALSE(has_line_with(p, "title 1 resumes")) << all_lines(p);
        EXPECT_FALSE(has_line_with(p, "suspended")) << all_lines(p);
    }
    // One process throughout: not started again with a saved state.
    EXPECT_EQ(cmdline(p.pid()), started);
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
}

// The Top Menu and the Resume on it: a resumable title is suspended and
// comes back where it was, with the tracks chosen; another ends on the menu
// call, and the Resume then has nothing to resume.
TEST(SessionMenu, TopMenuAndResume)
{
    const MenuCallCase cases[] = {
        {"resumable", true, "EVENT: title 1 suspended"},
        {"not resumable", false, "EVENT: end of title"},
    };
    for (const MenuCallCase &c : cases) {
        SCOPED_TRACE(c.name);
        top_menu_and_resume(c);
    }
}

// Bytes first .. last - 1 of a file (fewer at its end).
std::vector<uint8_t> file_range(const std::string &path, uintmax_t first, uintmax_t last)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(first));
    std::vector<uint8_t> bytes(size_t(last - first));
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// How loud audio stream `stream` (from 0) of the feature is in the sound,
// at its weaker channel: each stream has a tone of its own on each channel.
double stream_level(const std::vector<uint8_t> &raw, int stream)
{
    const std::vector<int> tones = ClipSpec{}.tones;
    const size_t frames = raw.size() / FRAME_BYTES;
    double level = 1e9;
    for (int ch = 0; ch < CHANNELS; ch++)
        level = std::min(level, tone_level(raw, RATE, CHANNELS, ch, 0, frames,
                                           tones[size_t(ch) % tones.size()] + 110 * stream));
    return level;
}

// The tones are an eighth of full scale: a stream played is far above this,
// one not played far below.
constexpr double HEARD = 1500, UNHEARD = 500;

// The feature as FFmpeg reads it: the streams the tests rely on are in the
// clip's tables, each audio stream carries its own tones, and each cue is a
// display set of its own time.
TEST(SessionMenu, TheFeatureAsFfprobeReadsIt)
{
    TempDir tmp;
    make_menu_disc(tmp.path, feature_disc(true));
    const std::string clip = tmp.path + "/BDMV/STREAM/00001.m2ts";
    std::string streams;
    ASSERT_EQ(run_command("ffprobe -v error -show_entries stream=id,codec_name -of csv=p=0 " + clip + " 2>/dev/null",
                          &streams),
              0);
    for (const char *s : {"ac3,0x1100", "ac3,0x1101", "hdmv_pgs_subtitle,0x1200"})
        EXPECT_NE(streams.find(s), std::string::npos) << s << " in\n" << streams;
    for (int stream : {0, 1}) {
        SCOPED_TRACE(stream);
        const std::string raw = tmp.path + "/a" + std::to_string(stream) + ".raw";
        ASSERT_EQ(run_command("ffmpeg -v error -i " + clip + " -map 0:a:" + std::to_string(stream) +
                              " -t 1 -f s16le -ac 2 -ar 48000 -y " + raw + " 2>/dev/null"),
                  0);
        const std::vector<uint8_t> sound = read_file(raw);
        EXPECT_GT(stream_level(sound, stream), HEARD);
        EXPECT_LT(stream_level(sound, 1 - stream), UNHEARD);
    }
    std::string times;
    ASSERT_EQ(run_command("ffprobe -v error -select_streams s -show_entries packet=pts -of csv=p=0 " + clip +
                              " 2>/dev/null",
                          &times),
              0);
    std::vector<std::string> distinct;
    std::istringstream lines(times);
    for (std::string t; std::getline(lines, t);)
        if (!t.empty() && std::find(distinct.begin(), distinct.end(), t) == distinct.end())
            distinct.push_back(t);
    // A set that shows each cue and one that clears it.
    EXPECT_EQ(distinct.size(), 2 * feature_disc(true).feature_subtitles.size()) << times;
}

// A pop-up button's SetStream while the feature plays: the sound device
// plays audio stream 2 within half a second of its time, the status and PSR 1
// name it; the user's own choice afterwards is PSR 1's too.
TEST(SessionMenu, SetStreamFromAPopupButton)
{
    TempDir tmp;
    make_menu_disc(tmp.path, feature_disc(true));
    VirtualDisplay display;
    const std::string sound = tmp.path + "/sound.raw";
    Player p({"--extended", "--no-osd", tmp.path}, window_env(display, sound));
    ASSERT_TRUE(p.wait_line("EVENT: title 1 plays 00011.mpls", PATIENCE)) << p.err_text();
    ASSERT_TRUE(p.wait_status(" audio 0x1100 .* title 1 menu hidden$", PATIENCE)) << p.err_text();
    // Stream 1 is heard first: the tones tell the streams apart.
    constexpr uintmax_t WINDOW = RATE / 10 * FRAME_BYTES;
    std::vector<uint8_t> tail;
    ASSERT_TRUE(wait_until(
        [&] {
            const uintmax_t end = file_bytes(sound) / FRAME_BYTES * FRAME_BYTES;
            if (end < WINDOW)
                return false;
            tail = file_range(sound, end - WINDOW, end);
            return stream_level(tail, 0) > HEARD && stream_level(tail, 1) < UNHEARD;
        },
        PATIENCE))
        << "stream 1 " << stream_level(tail, 0) << ", stream 2 " << stream_level(tail, 1) << "\n"
        << p.err_text();

    p.send("popup\n");
    ASSERT_TRUE(p.wait_line("INFO: menu popup on", PATIENCE)) << all_lines(p) << p.err_text();
    p.send("ok\n");
    ASSERT_TRUE(p.wait_line("INFO: menu activated button 1", PATIENCE)) << all_lines(p) << p.err_text();
    const uintmax_t at = file_bytes(sound) / FRAME_BYTES * FRAME_BYTES;
    // Half a second of the device's time on, and a tenth to listen to.
    const uintmax_t from = at + RATE / 2 * FRAME_BYTES;
    ASSERT_TRUE(wait_sound(sound, from, 0.1)) << p.err_text();
    const std::vector<uint8_t> heard = file_range(sound, from, from + WINDOW);
    EXPECT_GT(stream_level(heard, 1), HEARD) << "stream 2 not heard half a second on";
    EXPECT_LT(stream_level(heard, 0), UNHEARD) << "stream 1 still heard half a second on";

    EXPECT_TRUE(p.wait_status(" audio 0x1101 .* title 1 menu ", PATIENCE)) << all_lines(p) << p.err_text();
    EXPECT_EQ(ask(p, "psr 1", "^(INFO: psr|ERROR:) "), "INFO: psr 1 2");
    // The user's own choice is the register's too once it is served.
    p.send("audio 0x1100\n");
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4352", PATIENCE)) << all_lines(p);
    EXPECT_TRUE(p.wait_status(" audio 0x1100 .* title 1 menu ", PATIENCE)) << all_lines(p) << p.err_text();
    EXPECT_EQ(ask(p, "psr 1", "^(INFO: psr|ERROR:) "), "INFO: psr 1 1");
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
}

// The user's track goes on into the playlist a button plays: the stream
// registers follow the user's change before the machine runs.
TEST(SessionMenu, TheUsersTrackGoesOnIntoTheNextPlaylist)
{
    TempDir tmp;
    MenuDiscDesc d = feature_disc(false);
    d.popup_commands = {{1, {nav_play(12)}}};
    make_menu_disc(tmp.path, d);
    Player p({"--extended", tmp.path});
    ASSERT_TRUE(p.wait_line("EVENT: title 1 plays 00011.mpls", PATIENCE)) << p.err_text();
    ASSERT_TRUE(p.wait_status(" audio 0x1100 .* title 1 menu hidden$", PATIENCE)) << p.err_text();
    p.send("audio 0x1101\n");
    ASSERT_TRUE(p.wait_line("INFO: audio track changed to 4353", PATIENCE)) << all_lines(p);
    ASSERT_TRUE(p.wait_status(" audio 0x1101 .* title 1 menu hidden$", PATIENCE)) << all_lines(p);
    p.send("popup\nok\n");
    ASSERT_TRUE(p.wait_line("INFO: menu activated button 1", PATIENCE)) << all_lines(p) << p.err_text();
    ASSERT_TRUE(p.wait_line("EVENT: title 1 plays 00012.mpls", PATIENCE)) << all_lines(p) << p.err_text();
    EXPECT_TRUE(p.wait_status("^INFO: status playing item 0 .* audio 0x1101 .* title 1 menu ", PATIENCE))
        << all_lines(p) << p.err_text();
    EXPECT_EQ(ask(p, "psr 1", "^(INFO: psr|ERROR:) "), "INFO: psr 1 2");
    p.send("quit\n");
    EXPECT_EQ(p.wait_exit(10), 0);
}

}  // namespace
