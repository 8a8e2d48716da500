// Soak: the real program plays a generated title in a window on a virtual
// display, with its sound written by SDL's disk driver, while a seeded random
// stream of console commands keeps it seeking for a set time (environment
// KINORO_SOAK_SECONDS, default 60; KINORO_SOAK_SEED repeats a run).
//
// Throughout, every command must get exactly its one answer line, the right
// one, in order (how fast is printed, not checked: speed is the benchmarks'
// work); the process's resident memory and its open descriptors
// must not grow once playback has settled; and nothing may be left in /tmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "display.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "shown_log.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const char *const SOAK_CLIP = "60601";
// Answers later than this are counted in the summary line.
constexpr double ANSWER_LIMIT_MS = 100.0;
// An answer that has not come in this long is missing: long enough for a
// busy two-processor machine under the sanitizers.
constexpr double ANSWER_WAIT_S = 30.0;
constexpr uint16_t VIDEO_PID = 0x1011, AUDIO_PID = 0x1100;
constexpr int PID_COUNT = 8192, PID_NONE = 0xffff;
// The console keeps 1022 characters of a line before its newline.
constexpr size_t LINE_MAX_CHARS = 1022;
// Valid seeks go no later than this into the title: the walker may run a
// full picture ring (about 10.7 s) ahead of the screen, plus the gap to the
// next seek, and must not reach the end of the clip, which would end
// playback for good.
constexpr double SEEK_HORIZON_S = 50.0;
// The driver seeks to a valid place at least this often.
constexpr double SEEK_EVERY_S = 3.0;

ClipSpec soak_spec()
{
    ClipSpec s;
    s.width = 256;  // small pictures: decoding costs little, the ring is window-sized anyway
    s.height = 144;
    s.seconds = 75.0;
    return s;
}

const std::vector<double> SOAK_MARKS = {0, 10, 20, 30, 40, 50};

// What the commands are checked against.
struct Title {
    uint32_t in = 0, out = 0;
    std::vector<uint32_t> marks;
};

struct Command {
    std::string line;    // without its newline
    std::string answer;  // the exact answer line
};

using Rng = std::mt19937_64;

long long pick(Rng &rng, long long lo, long long hi)
{
    return std::uniform_int_distribution<long long>(lo, hi)(rng);
}

Command seek_to_mark(const Title &t, size_t mark)
{
    return {"mark " + std::to_string(mark), "INFO: seek to " + std::to_string(t.marks[mark])};
}

// A seek that succeeds, to a mark or a time in the first SEEK_HORIZON_S seconds.
Command valid_seek(Rng &rng, const Title &t)
{
    if (pick(rng, 0, 1))
        return seek_to_mark(t, static_cast<size_t>(pick(rng, 0, static_cast<long long>(t.marks.size()) - 1)));
    uint32_t time = static_cast<uint32_t>(t.in + pick(rng, 0, static_cast<long long>(SEEK_HORIZON_S * 45000)));
    return {"time " + std::to_string(time), "INFO: seek to " + std::to_string(time)};
}

// A number past what any command takes: past 64 bits, past 32 bits, or
// negative (beyond 64 bits too, sometimes).
std::string huge_number(Rng &rng)
{
    switch (pick(rng, 0, 2)) {
    case 0:
        return std::string(static_cast<size_t>(pick(rng, 20, 60)), '9');
    case 1:
        return std::to_string(pick(rng, 1LL << 32, LLONG_MAX));
    default:
        return "-" + std::to_string(pick(rng, 1, LLONG_MAX)) + std::string(static_cast<size_t>(pick(rng, 0, 1) * 20), '9');
    }
}

std::string random_chars(Rng &rng, size_t n)
{
    std::string s;
    for (size_t k = 0; k < n; k++) {
        char c;
        do
            c = static_cast<char>(pick(rng, 0, 255));
        while (c == '\n');
        s += c;
    }
    return s;
}

Command track_command(Rng &rng, const std::string &word)
{
    int valid = word == "video" ? VIDEO_PID : word == "audio" ? AUDIO_PID : -1;
    auto playable = [&](long long pid) {
        return word == "subtitle" ? (pid >= 0 && pid < PID_COUNT) || pid == PID_NONE : pid == valid;
    };
    switch (pick(rng, 0, 5)) {
    case 0:
        return {word + " " + (pick(rng, 0, 1) ? huge_number(rng) : std::to_string(pick(rng, 1LL << 31, 1LL << 32))),
                "ERROR: " + word + " track out of range"};
    case 1:
        return {word + " x" + std::to_string(pick(rng, 0, 99)), "ERROR: " + word + " needs a track number"};
    default: {
        // Subtitles may be taken from any PID, so the subtitle decoder also
        // gets the video's and the sound's payloads as segments.
        static const long long subtitle_pids[] = {0x1200, 0x1200, VIDEO_PID, AUDIO_PID};
        long long pid = word == "subtitle" ? (pick(rng, 0, 1) ? pick(rng, -2, 70000) : subtitle_pids[pick(rng, 0, 3)])
                                           : (pick(rng, 0, 1) ? valid : pick(rng, -2, 70000));
        if (pick(rng, 0, 4) == 0)
            pid = PID_NONE;
        std::string p = std::to_string(pid);
        return {word + " " + p, playable(pid) ? "INFO: " + word + " track changed to " + p
                                              : "ERROR: " + word + " track " + p + " can't be played"};
    }
    }
}

// One random command of any kind, with the answer it must get.
Command random_command(Rng &rng, const Title &t)
{
    const std::string too_many = "ERROR: mark out of range (the title has " + std::to_string(t.marks.size()) + " marks)";
    switch (pick(rng, 0, 15)) {
    case 0:
        return {"pause", "INFO: pause"};
    case 1:
    case 2:
        return {"playback", "INFO: playback"};
    case 3:
        return {"stop", "INFO: stop"};
    case 4:
    case 5:
        return valid_seek(rng, t);
    case 6:
        switch (pick(rng, 0, 3)) {
        case 0:
            return {"mark " + std::to_string(pick(rng, static_cast<long long>(t.marks.size()), 70000)), too_many};
        case 1:
            return {"mark " + (pick(rng, 0, 1) ? huge_number(rng) : std::to_string(pick(rng, 1LL << 31, 1LL << 32))),
                    too_many};
        case 2:
            return {"mark", "ERROR: unknown command"};
        default:
            return {"mark ?", "ERROR: mark needs a number"};
        }
    case 7: {
        // Times outside the play item: the seek fails and leaves the player paused.
        uint32_t time = pick(rng, 0, 1) ? static_cast<uint32_t>(pick(rng, 0, t.in - 1))
                                        : static_cast<uint32_t>(pick(rng, t.out, UINT32_MAX));
        if (pick(rng, 0, 2) == 0)
            return {"time " + huge_number(rng), "ERROR: time out of range (0 to 4294967295)"};
        return {"time " + std::to_string(time), "INFO: seek to " + std::to_string(time)};
    }
    case 8:
        return track_command(rng, "video");
    case 9:
    case 10:
        return track_command(rng, "audio");
    case 11:
        return track_command(rng, "subtitle");
    case 12: {
        // Garbage that begins like no command word.
        std::string g = random_chars(rng, static_cast<size_t>(pick(rng, 0, 200)));
        if (!g.empty() && std::string("mtvasp").find(g[0]) != std::string::npos)
            g[0] = '#';
        return {g, "ERROR: unknown command"};
    }
    case 13: {
        // Long lines around the console's limit, up to 5000 characters.
        size_t n = static_cast<size_t>(pick(rng, 0, 1) ? pick(rng, LINE_MAX_CHARS - 2, LINE_MAX_CHARS + 2)
                                                       : pick(rng, LINE_MAX_CHARS + 1, 5000));
        std::string g = "#" + random_chars(rng, n - 1);
        return {g, n > LINE_MAX_CHARS ? "ERROR: line too long" : "ERROR: unknown command"};
    }
    case 14: {
        // A valid seek padded with blanks up to or past the limit.
        Command c = seek_to_mark(t, static_cast<size_t>(pick(rng, 0, static_cast<long long>(t.marks.size()) - 1)));
        size_t n = static_cast<size_t>(pick(rng, LINE_MAX_CHARS - 3, LINE_MAX_CHARS + 3));
        c.line.resize(n, ' ');
        if (n > LINE_MAX_CHARS)
            c.answer = "ERROR: line too long";
        return c;
    }
    default:
        return {"pause\r", "ERROR: unknown command"};
    }
}

long open_fds(pid_t pid)
{
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        n++;
    return ec ? -1 : n;
}

double env_number(const char *name, double fallback)
{
    const char *v = getenv(name);
    return v && *v ? std::strtod(v, nullptr) : fallback;
}

struct Sample {
    double at = 0;
    long rss_kb = 0, fds = 0;
};

// Resident memory and open descriptors at the end against their settled values.
void check_growth(const Sample &settled, const Sample &last)
{
    ASSERT_GT(settled.at, 0) << "no settled sample was taken";
    // The tolerance covers allocator noise; a leak of a unit, a picture or a
    // sample block per seek would pass it within a few hundred seeks.
    long slack_kb = 24 * 1024 + settled.rss_kb / 50;
#ifdef __SANITIZE_ADDRESS__
    // Freed memory waits in the address sanitizer's quarantine (256 MB) first.
    slack_kb += 300 * 1024;
#endif
    EXPECT_LE(last.rss_kb, settled.rss_kb + slack_kb) << "resident memory grew";
    EXPECT_LE(last.fds, settled.fds) << "open descriptors grew (a stream left open per seek?)";
}

// The track a run last changed to, per kind, in the form status prints it.
struct AskedTracks {
    std::string video, audio, subtitle;

    void note(const std::string &answer)
    {
        for (auto [word, track] : {std::pair{"video", &video}, {"audio", &audio}, {"subtitle", &subtitle}}) {
            const std::string prefix = std::string("INFO: ") + word + " track changed to ";
            if (answer.rfind(prefix, 0) != 0)
                continue;
            const long pid = std::stol(answer.substr(prefix.size()));
            char text[16];
            snprintf(text, sizeof text, "0x%04lx", pid);
            *track = pid == PID_NONE ? "off" : text;
        }
    }
};

// The default player, and the player with control that answers at once.
class Soak : public testing::TestWithParam<bool> {};

TEST_P(Soak, RandomCommandsWhilePlaying)
{
    const bool extended = GetParam();
    const double seconds = env_number("KINORO_SOAK_SECONDS", 60);
    const uint64_t seed = getenv("KINORO_SOAK_SEED") ? std::strtoull(getenv("KINORO_SOAK_SEED"), nullptr, 10)
                                                     : std::random_device{}();
    printf("soak: %.0f s, seed %llu (KINORO_SOAK_SEED=%llu repeats it)\n", seconds,
           static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    Rng rng(seed);

    const ClipSpec spec = soak_spec();
    const std::string clip_path = encode_clip(spec);
    const MplsDesc desc = title_playlist(spec, clip_path, SOAK_MARKS, SOAK_CLIP);
    Title title{desc.items[0].in, desc.items[0].out, {}};
    for (const MplsMark &m : desc.marks)
        title.marks.push_back(m.time);
    ASSERT_GT(title.in, 0u) << "the time cases below the in time need one";

    TempDir tmp;
    make_title(tmp.path, spec, SOAK_MARKS, SOAK_CLIP);
    VirtualDisplay display;
    std::vector<std::string> args = {tmp.path};
    if (extended)
        args.insert(args.begin(), "--extended");
    const std::string sound_file = tmp.path + "/sound.raw", log = tmp.path + "/shown.log";
    Player player(args, {{"DISPLAY", display.name},
                         {"SDL_VIDEODRIVER", "x11"},
                         {"SDL_AUDIODRIVER", "disk"},
                         {"SDL_DISKAUDIOFILE", sound_file},
                         {"KINORO_SHOWN_LOG", log}});
    // Extended mode prints none of the probe's lines: the first pictures tell.
    if (extended)
        ASSERT_TRUE(wait_pictures_move(display, 20)) << player.err_text();
    else
        ASSERT_TRUE(player.wait_line("b", 20)) << player.err_text();
    AskedTracks asked;

    // Memory and descriptors are compared from the point where playback has
    // settled to the end: the picture ring fills in the first seconds, at the
    // pace the sound lets the walker go. A run too short to settle is not
    // compared.
    const double settle_at = std::clamp(seconds / 3, 20.0, 60.0);
    const bool compare_memory = seconds >= settle_at + 10;
    Sample first, settled, last;
    first = {0, proc_status_kb(player.pid(), "VmRSS"), open_fds(player.pid())};

    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    long sent = 0, late = 0, bursts = 0;
    double worst_ms = 0;
    std::string worst_line;
    std::vector<std::string> wrong;
    double last_seek = 0;
    bool settled_taken = false;

    while (elapsed() < seconds) {
        // A burst of commands written at once, faster than the walker serves
        // the requests among them; most bursts are a single command.
        std::vector<Command> burst;
        size_t n = pick(rng, 0, 3) ? 1 : static_cast<size_t>(pick(rng, 2, 8));
        for (size_t k = 0; k < n; k++)
            burst.push_back(random_command(rng, title));
        if (elapsed() - last_seek > SEEK_EVERY_S) {
            burst.push_back(valid_seek(rng, title));
            last_seek = elapsed();
        }
        std::string text;
        for (const Command &c : burst)
            text += c.line + "\n";
        auto sent_at = Clock::now();
        ASSERT_TRUE(player.send(text)) << "the program stopped reading";
        sent += static_cast<long>(burst.size());
        bursts++;

        for (const Command &c : burst) {
            auto line = player.next_line(ANSWER_WAIT_S, "^(INFO|ERROR):");
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent_at).count();
            ASSERT_TRUE(line) << "no answer to \"" << c.line.substr(0, 80) << "\" (seed " << seed << ")\n"
                              << player.err_text();
            if (ms > worst_ms) {
                worst_ms = ms;
                worst_line = c.line.substr(0, 40);
                for (char &ch : worst_line)
                    if (ch < ' ' || ch > '~')
                        ch = '?';
            }
            late += ms > ANSWER_LIMIT_MS;
            asked.note(c.answer);
            if (*line != c.answer && wrong.size() < 10)
                wrong.push_back("\"" + c.line.substr(0, 60) + "\" got \"" + *line + "\", not \"" + c.answer + "\"");
        }
        if (!settled_taken && elapsed() >= settle_at) {
            settled = {elapsed(), proc_status_kb(player.pid(), "VmRSS"), open_fds(player.pid())};
            settled_taken = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(rng, 0, 150)));
    }
    // A last seek, so the end is measured while playing: extended mode's
    // seeks keep a pause, so playback is asked for first.
    ASSERT_TRUE(player.send("playback\n"));
    sent++;
    EXPECT_EQ(player.next_line(ANSWER_WAIT_S, "^(INFO|ERROR):").value_or("(none)"), "INFO: playback");
    Command final_seek = seek_to_mark(title, 1);
    ASSERT_TRUE(player.send(final_seek.line + "\n"));
    sent++;
    auto final_answer = player.next_line(ANSWER_WAIT_S, "^(INFO|ERROR):");
    EXPECT_EQ(final_answer.value_or("(none)"), final_seek.answer);
    // Every track change that was answered was carried out: in extended
    // mode once the walker has served it, which may come after the seek's
    // answer (a subtitle change waits for the walker's next packet).
    const auto named = [&](const std::string &status, const char *word, const std::string &track) {
        return track.empty() ||
               status.find(std::string(" ") + word + " " + track + (word[0] == 's' ? "" : " ")) != std::string::npos;
    };
    std::string status;
    wait_until(
        [&] {
            if (!player.send("status\n"))
                return true;
            sent++;
            status = player.next_line(ANSWER_WAIT_S, "^(INFO|ERROR):").value_or("(none)");
            return named(status, "video", asked.video) && named(status, "audio", asked.audio) &&
                   named(status, "subtitle", asked.subtitle);
        },
        60, 0.1);
    for (auto [word, track] : {std::pair{"video", &asked.video}, {"audio", &asked.audio},
                               {"subtitle", &asked.subtitle}})
        EXPECT_TRUE(named(status, word, *track)) << status << ": not " << word << " " << *track;
    // A second of the device's time, in which the seek has landed and
    // playing goes on.
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 1.0));
    last = {elapsed(), proc_status_kb(player.pid(), "VmRSS"), open_fds(player.pid())};
    // Two screenshots ten pictures apart, as the clock counts them.
    RgbImage a = screenshot(display.name);
    const size_t shown_at = read_shown(log).size();
    const bool moving = wait_until([&] { return read_shown(log).size() >= shown_at + 10; }, 60, 0.01);
    RgbImage b = screenshot(display.name);
    ASSERT_TRUE(player.alive()) << player.err_text();

    // Every line is in once the answer to a last command has come: exactly
    // one answer per command, nothing else.
    ASSERT_TRUE(player.send("status\n"));
    sent++;
    EXPECT_TRUE(player.next_line(ANSWER_WAIT_S, "^(INFO|ERROR):").has_value());
    long answers = 0;
    bool ended = false;
    std::vector<std::string> stray;
    for (const std::string &l : player.lines()) {
        answers += l.rfind("INFO:", 0) == 0 || l.rfind("ERROR:", 0) == 0;
        ended |= l == "move to next stream" || l == "EVENT: end of title";
        // Besides answers, only the probe's marks (default player) and the
        // end of the clip: a notice of the sound buffer changing under the
        // device's callback, or any other line, is a fault.
        if (l.rfind("INFO:", 0) != 0 && l.rfind("ERROR:", 0) != 0 && l != "a" && l != "b" &&
            l != "move to next stream" && l != "EVENT: end of title" && l.rfind("EVENT: end of playlist ", 0) != 0)
            stray.push_back(l);
    }

    printf("soak: %.1f s, %ld commands in %ld bursts, worst answer %.1f ms (\"%s\"), %ld later than %.0f ms\n",
           last.at, sent, bursts, worst_ms, worst_line.c_str(), late, ANSWER_LIMIT_MS);
    printf("soak: VmRSS %ld kB at start, %ld kB at %.0f s, %ld kB at the end; fds %ld, %ld, %ld\n", first.rss_kb,
           settled.rss_kb, settled.at, last.rss_kb, first.fds, settled.fds, last.fds);

    for (const std::string &w : wrong)
        ADD_FAILURE() << "wrong answer: " << w;
    EXPECT_EQ(answers, sent) << "answer lines and commands differ";
    EXPECT_FALSE(ended) << "the walker reached the end of the clip; the seeks should have kept it inside";
    EXPECT_EQ(stray, std::vector<std::string>{}) << "lines that are no answers";
    EXPECT_TRUE(moving) << "the clock shows no pictures at the end";
    EXPECT_LT(psnr(a, b), 60.0) << "the pictures do not move at the end";

    if (compare_memory)
        check_growth(settled, last);
    else
        printf("soak: too short to compare memory (it settles at %.0f s)\n", settle_at);

    for (const char *report : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(player.err_text().find(report), std::string::npos) << player.err_text();
    for (const std::string &p : probe_files_in_tmp())
        EXPECT_EQ(p.find(std::string("temp_") + SOAK_CLIP), std::string::npos) << "probe file left: " << p;
}

INSTANTIATE_TEST_SUITE_P(Modes, Soak, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Extended" : "Default"; });

}  // namespace
