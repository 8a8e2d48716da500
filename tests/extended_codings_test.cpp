// Extended mode playing every coding the ffmpeg tool encodes, in a window on a
// virtual display with its sound written by SDL's disk audio driver: the
// clip's pictures, every channel's tone without a jump, sound of any rate,
// channel count and sample format mixed to stereo at the
// stream's own rate, a TrueHD PID that also carries AC-3 frames, and a
// standard output with only answers and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "display.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "shown_log.h"
#include "testutil.h"

namespace {

struct PlayCase {
    const char *name;
    void (*spec)(ClipSpec &s);
    uint8_t video_coding;  // the playlist's, when not the encoder's own (0)
    int ac3_tone;          // AC-3 frames of this tone interleaved on the TrueHD PID (0: none)
    size_t truehd_payload; // TrueHD cut into PES payloads of this size (0: as encoded)
    int device_rate, device_channels;
    std::vector<double> tones;  // per device channel
    size_t unit_shift = 0;      // with one unit a payload: where each is cut, past its unit's start
};

void PrintTo(const PlayCase &c, std::ostream *os) { *os << c.name; }

class ExtendedPlays : public testing::TestWithParam<PlayCase> {};

TEST_P(ExtendedPlays, PicturesAndSound)
{
    const PlayCase &c = GetParam();
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 4;
    // Near the window's size, so that scaling hides no detail.
    spec.width = 1280;
    spec.height = 720;
    c.spec(spec);
    const std::string clip_path = encode_clip(spec);
    MplsDesc d = title_playlist(spec, clip_path, {0.0});
    if (c.video_coding)
        d.items[0].video[0].coding = c.video_coding;
    const std::string root = tmp.path + "/disc";
    make_disc(root, mpls_write(d));
    if (c.ac3_tone || c.truehd_payload)
        remux_truehd(clip_path, root + "/BDMV/STREAM/00000.m2ts", c.ac3_tone, 2, c.truehd_payload, c.unit_shift);
    else
        add_clip(root, "00000", read_file(clip_path));

    const std::vector<RgbImage> refs = reference_frames(clip_path, CMP_W, CMP_H);
    ASSERT_GT(refs.size(), 90u);

    VirtualDisplay display;
    const std::string sound_file = tmp.path + "/sound.raw", log = tmp.path + "/shown.log";
    PlayerEnv env = window_env(display, sound_file);
    env.push_back({"KINORO_SHOWN_LOG", log});
    Player p({"--extended", "--no-osd", root}, env);
    ASSERT_TRUE(wait_pictures_move(display, 60)) << p.err_text();
    // The start-up seek may land past the first key picture (a clip's first
    // units hold no PES header to bisect on), and the HEVC decoder, unlike
    // the H.264 one, shows the pictures that refer to it until the next key
    // picture, a second later. So the best of the screenshots from 1.2 s of
    // pictures on counts, taken until one matches or the clip is near its
    // end (its last picture then stays on screen).
    ASSERT_TRUE(wait_until([&] { return !read_shown(log).empty(); }, 60));
    const long long first_pts = read_shown(log).front().pts;
    const auto shown_for = [&](double seconds) { return read_shown(log).back().pts >= first_pts + seconds * 90000; };
    ASSERT_TRUE(wait_until([&] { return shown_for(1.2); }, 60, 0.01));
    std::pair<int, double> best{-1, 0.0};
    int shots = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         best.second < 30.0 && std::chrono::steady_clock::now() < until;) {
        const bool last_chance = shown_for(spec.seconds - 0.2);
        const auto match = best_match(screenshot(display.name), refs);
        shots++;
        if (match.second > best.second)
            best = match;
        if (last_chance)
            break;
    }
    EXPECT_GE(best.second, 30.0) << "best match picture " << best.first << " of " << shots << " screenshots";

    // The clock plays the clip out; the sound device runs on with silence.
    ASSERT_TRUE(p.wait_line("EVENT: end of title", 60)) << p.err_text();
    ASSERT_TRUE(wait_sound(sound_file, file_bytes(sound_file), 2.0, c.device_rate, c.device_channels));
    const Tone t = analyse_loud(read_file(sound_file), c.device_rate, c.device_channels);
    EXPECT_GT(t.seconds, spec.seconds - 1.0) << p.err_text();
    ASSERT_EQ(t.hz.size(), c.tones.size());
    for (size_t ch = 0; ch < c.tones.size(); ch++)
        EXPECT_NEAR(t.hz[ch], c.tones[ch], 3.0 + c.tones[ch] / 100) << "channel " << ch;
    const double highest = *std::max_element(c.tones.begin(), c.tones.end());
    EXPECT_LT(t.max_step, 1.5 * sine_step(t.amplitude, highest, c.device_rate)) << "amplitude " << t.amplitude;

    // Answers and events only; the libraries keep quiet without -v.
    // (The end of the clip is announced by the pipeline's own line.)
    const std::regex answer("^(INFO|ERROR|EVENT): ");
    for (const std::string &line : p.lines()) {
        if (line != "move to next stream") {
            EXPECT_TRUE(std::regex_search(line, answer)) << line;
        }
    }
    EXPECT_FALSE(std::regex_search(p.err_text(), std::regex(R"(\[[a-z0-9_]+ @ 0x)"))) << p.err_text();
    EXPECT_EQ(sanitizer_report(p.err_text()), "");
}

// Multi-channel tones: the front pair 440 and 880 Hz, the centre and the
// low-frequency channel silent, every further pair as the front one, so that
// a mix down to stereo keeps 440 Hz on the left and 880 Hz on the right.
const std::vector<int> surround_tones = {440, 880, 0, 0, 440, 880, 440, 880};

INSTANTIATE_TEST_SUITE_P(
    Codings, ExtendedPlays,
    testing::Values(
        PlayCase{"Hevc10TrueHd96k",
                 [](ClipSpec &s) {
                     s.video = "hevc10";
                     s.audio = {"truehd"};
                     s.audio_formats = {AudioFormat{96000, 2, "", {}}};
                 },
                 0, 0, 0, 96000, 2, {440, 880}},
        PlayCase{"HevcEac3At44k1Surround",
                 [](ClipSpec &s) {
                     s.video = "hevc";
                     s.audio = {"eac3"};
                     s.audio_formats = {AudioFormat{44100, 6, "", surround_tones}};
                 },
                 0, 0, 0, 44100, 2, {440, 880}},
        PlayCase{"Mpeg1DtsMono",
                 [](ClipSpec &s) {
                     s.video = "mpeg1video";
                     s.audio = {"dca"};
                     s.audio_formats = {AudioFormat{48000, 1, "", {440}}};
                 },
                 0, 0, 0, 48000, 2, {440, 440}},
        // 16-bit: FFmpeg 5.1's LPCM encoder and decoder disagree on 24-bit 7.1.
        PlayCase{"MvcLpcmAt192k71",
                 [](ClipSpec &s) {
                     s.audio = {"pcm_bluray"};
                     s.audio_formats = {AudioFormat{192000, 8, "", surround_tones}};
                 },
                 0x20, 0, 0, 192000, 2, {440, 880}},
        // A decoder fed the AC-3 frames too would break the sound; one that
        // played them would give 1000 Hz.
        PlayCase{"TrueHdWithAc3Frames", [](ClipSpec &s) { s.audio = {"truehd"}; }, 0, 1000, 0, 48000, 2, {440, 880}},
        // Access units cut across PES packets, with and without AC-3 frames
        // between them.
        PlayCase{"TrueHdCutAcrossPackets", [](ClipSpec &s) { s.audio = {"truehd"}; }, 0, 0, 1000, 48000, 2,
                 {440, 880}},
        PlayCase{"TrueHdCutAcrossPacketsWithAc3Frames", [](ClipSpec &s) { s.audio = {"truehd"}; }, 0, 1000, 1000,
                 48000, 2, {440, 880}},
        // One access unit a packet, without AC-3 frames: the parser finds its
        // first major sync at a packet's start. Then cut inside each unit's
        // header, so that the major sync straddles two packets.
        PlayCase{"TrueHdOneUnitAPacket", [](ClipSpec &s) { s.audio = {"truehd"}; }, 0, 0, TRUEHD_UNIT_PAYLOADS,
                 48000, 2, {440, 880}},
        PlayCase{"TrueHdUnitHeadersAcrossPackets", [](ClipSpec &s) { s.audio = {"truehd"}; }, 0, 0,
                 TRUEHD_UNIT_PAYLOADS, 48000, 2, {440, 880}, 3}),
    [](const testing::TestParamInfo<PlayCase> &i) { return std::string(i.param.name); });

}  // namespace

// A title whose video cannot be decoded opens for its sound, and playback
// then says at once on standard output why nothing plays; standard error
// names the skipped stream. With -v the probe's marks and dump are on
// standard error, never on standard output.
TEST(ExtendedSkips, TitleWithoutPlayableVideo)
{
    TempDir tmp;
    ClipSpec spec;
    spec.seconds = 2;
    const std::string clip_path = encode_clip(spec);
    MplsDesc d = title_playlist(spec, clip_path, {0.0});
    d.items[0].video[0].coding = 0xea;  // VC-1, on an H.264 stream
    make_disc(tmp.path, mpls_write(d));
    add_clip(tmp.path, "00000", read_file(clip_path));

    for (bool verbose : {false, true}) {
        std::vector<std::string> args = {"--extended", tmp.path};
        if (verbose)
            args.insert(args.begin(), "-v");
        Player p(args);
        ASSERT_TRUE(p.wait_line("EVENT: no video decoder for PID 0x1011: nothing to play", 60)) << p.err_text();
        EXPECT_EQ(p.lines(), std::vector<std::string>{"EVENT: no video decoder for PID 0x1011: nothing to play"});
        // Standard error comes through a pipe of its own: the notice written
        // before the event may be collected after it.
        const std::string skipped =
            "kinoro: skipped video stream 0x1011, coding 0xea (vc1): its decoder refuses the stream\n";
        EXPECT_TRUE(wait_until([&] { return p.err_text().find(skipped) != std::string::npos; }, 30)) << p.err_text();
        const std::string err = p.err_text();
        // FFmpeg's notices of the probe may come between the marks.
        EXPECT_EQ(err.rfind("a\n", 0) == 0 && err.find("\nb\n") != std::string::npos, verbose) << err;
        EXPECT_EQ(err.find("Input #0, mpegts") != std::string::npos, verbose) << err;
    }
}
