// Discs as users keep them: UDF images, bare clips and AACS-encrypted copies,
// made at test time from a generated title and read by the real libraries
// (libudfread, libaacs) and the real binary.
#include "disc/disc.h"
#include "disc_image.h"
#include "m2ts.h"
#include "media.h"
#include "player.h"
#include "screen_sound.h"
#include "shown_log.h"
#include "testutil.h"
#include "ts_writer.h"
#include "udf_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Deadline for a state to come, meant for a busy two-processor machine under
// the sanitizers; it costs nothing when things go well.
constexpr double PATIENCE = 60;

const AacsKey test_key = {0x4b, 0x69, 0x6e, 0x6f, 0x72, 0x6f, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x6b, 0x65, 0x79, 0x31};

// A short title with sound: 3 s of H.264 and AC-3, three marks.
std::string make_clear_title(const std::string &root)
{
    ClipSpec spec;
    make_title(root, spec);
    return root + "/BDMV/STREAM/00000.m2ts";
}

// The units of a clip as a reader of the disc at root gets them.
std::vector<uint8_t> units_read(const std::string &root, const std::string &clip)
{
    FILE *fp = orva_discOpen(root.c_str(), clip.c_str());
    if (!fp)
        return {};
    std::vector<uint8_t> all;
    unsigned char unit[M2TS_UNIT_SIZE];
    for (int k = 0; m2tsReadUnit(fp, k, unit) == 0; k++)
        all.insert(all.end(), unit, unit + M2TS_UNIT_SIZE);
    fclose(fp);
    return all;
}

// The clip with the copy-permission bits of every packet cleared, as a
// decrypting reader hands it out.
std::vector<uint8_t> without_permission_bits(std::vector<uint8_t> clip)
{
    for (size_t at = 0; at < clip.size(); at += M2TS_PACKET_SIZE)
        clip[at] &= 0x3f;
    return clip;
}

TEST(EncryptedDisc, LibaacsDecryptsEveryUnitWithTheKeyFromTheKeyFile)
{
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    const std::vector<uint8_t> clear = read_file(make_clear_title(root));
    aacs_encrypt_tree(root, test_key);
    ASSERT_NE(read_file(root + "/BDMV/STREAM/00000.m2ts"), clear);
    write_keydb(tmp.path + "/KEYDB.cfg", aacs_disc_id(root), test_key);
    orva_discSetKeyFile((tmp.path + "/KEYDB.cfg").c_str());

    const BD_DiscInfo info = orva_discInfo(root.c_str());
    EXPECT_TRUE(info.encrypted);
    EXPECT_EQ(info.state, BD_DISC_READY) << info.library_error;
    EXPECT_EQ(info.disc_id, aacs_disc_id(root));
    const std::vector<uint8_t> got = units_read(root, "BDMV/STREAM/00000.m2ts");
    ASSERT_EQ(got.size(), clear.size() / M2TS_UNIT_SIZE * M2TS_UNIT_SIZE);
    EXPECT_TRUE(without_permission_bits(got) == without_permission_bits({clear.begin(), clear.begin() + long(got.size())}));
    orva_discSetKeyFile(nullptr);
}

// What the player showed and sounded playing a title to its end in
// extended mode: the shown log (item and time stamp of each picture) and
// the tone of its sound.
struct Played {
    std::vector<std::string> shown;
    Tone tone;
    std::string err;
};

Played play_to_end(const std::vector<std::string> &args, const PlayerEnv &more = {})
{
    TempDir tmp;
    const std::string log = tmp.path + "/shown.log", sound = tmp.path + "/sound.raw";
    PlayerEnv env = {{"KINORO_SHOWN_LOG", log}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound}};
    env.insert(env.end(), more.begin(), more.end());
    std::vector<std::string> all = {"--extended"};
    all.insert(all.end(), args.begin(), args.end());
    Player p(all, env);
    Played played;
    EXPECT_TRUE(p.wait_line("EVENT: end of title", PATIENCE)) << p.err_text();
    // The last pictures play out after the title's end is read: the status
    // says ended once the ring is empty. The clock keeps to the sound
    // device, so by then the sound has played to the last picture; a second
    // more of it written (silence once the title's sound is out) holds the
    // rest of the title's.
    EXPECT_TRUE(played_out(p, PATIENCE)) << p.err_text();
    EXPECT_TRUE(wait_sound(sound, file_bytes(sound), 1.0));
    p.send("quit\n");
    p.wait_exit(PATIENCE);
    std::ifstream in(log);
    // A picture the clock drops to keep to the sound (a loaded machine)
    // was still decoded from the same bytes: it counts as reached.
    for (std::string line; std::getline(in, line);)
        played.shown.push_back(line.substr(0, line.find(" dropped")));
    if (fs::exists(sound))
        played.tone = analyse_loud(read_file(sound), 48000, 2);
    played.err = p.err_text();
    return played;
}

// args after the mode's option ("" for the default player).
std::vector<std::string> in_mode(const char *mode, std::vector<std::string> args)
{
    if (*mode)
        args.insert(args.begin(), mode);
    return args;
}

// The player's own lines of a standard error, without the libraries'.
std::vector<std::string> own_lines(const std::string &err)
{
    std::vector<std::string> lines;
    const std::regex own("^kinoro: .*$", std::regex::multiline);
    for (auto m = std::sregex_iterator(err.begin(), err.end(), own); m != std::sregex_iterator(); ++m)
        lines.push_back(m->str());
    return lines;
}

// Waits until a picture of the start, or of the seek just answered, is on
// screen: the status says playing (no longer seeking) at a place.
bool picture_shown(Player &p)
{
    return p.wait_status("^INFO: status playing item [0-9]+ time [0-9]+ ", PATIENCE).has_value();
}

// Seconds into the title of the first picture of a seek's place, shown
// after the first `before` pictures of the log (those of the start and of the
// place the seek left may come after them); first_pts is the title's first
// picture. The place's first picture is where the pictures stop following
// each other a frame apart (23.976 Hz: 3753 or 3754 ticks); -1 when none does.
double seek_landing(const std::vector<Shown> &shown, size_t before, long long first_pts)
{
    for (size_t k = std::max<size_t>(before, 1); k < shown.size(); k++) {
        const long long step = shown[k].pts - shown[k - 1].pts;
        if (step != 3753 && step != 3754)
            return double(shown[k].pts - first_pts) / 90000;
    }
    return -1;
}

}  // namespace

// The clear title and its encrypted copy, decrypted by libaacs with the key
// from --keydb, play the same pictures and the same sound.
TEST(EncryptedDisc, PlaysAsTheClearDiscDoes)
{
    TempDir tmp;
    const std::string clear = tmp.path + "/clear", encrypted = tmp.path + "/encrypted";
    make_clear_title(clear);
    fs::copy(clear, encrypted, fs::copy_options::recursive);
    aacs_encrypt_tree(encrypted, test_key);
    const std::string keydb = tmp.path + "/KEYDB.cfg";
    write_keydb(keydb, aacs_disc_id(encrypted), test_key);

    const std::string image = tmp.path + "/encrypted.iso", split = tmp.path + "/encrypted-2.50.iso";
    make_udf_image(encrypted, image);
    write_udf_image(encrypted, split, UdfWriterOptions{0x0250, 64 * 1024, true});

    const Played want = play_to_end({clear});
    ASSERT_GT(want.shown.size(), 60u) << want.err;
    // The folder and images of it decrypt alike, also where the clip lies in
    // extents apart from each other.
    for (const std::string &root : {encrypted, image, split}) {
        const Played got = play_to_end({"--keydb", keydb, root});
        EXPECT_EQ(got.shown, want.shown) << root << got.err;
        ASSERT_GT(got.tone.seconds, 2.0) << root << got.err;
        EXPECT_NEAR(got.tone.seconds, want.tone.seconds, 0.2);
        EXPECT_NEAR(got.tone.hz.at(0), want.tone.hz.at(0), 1.0);
        EXPECT_NEAR(got.tone.hz.at(1), want.tone.hz.at(1), 1.0);
        EXPECT_EQ(sanitizer_report(got.err), "");
    }
}

// Without the key, or with a wrong one, the player refuses the disc with
// one line that says so, in either mode; the playlists, which are not
// encrypted, still list.
TEST(EncryptedDisc, NoKeyAndWrongKeyAreNamed)
{
    TempDir tmp;
    const std::string root = tmp.path + "/disc", home = tmp.path + "/home";
    make_clear_title(root);
    aacs_encrypt_tree(root, test_key);
    fs::create_directories(home);
    const std::string id = aacs_disc_id(root);
    AacsKey wrong = test_key;
    wrong[0] ^= 1;
    const std::string wrong_keydb = tmp.path + "/wrong.cfg";
    write_keydb(wrong_keydb, id, wrong);
    // A key file for another disc in the user's configuration folder.
    fs::create_directories(home + "/.config/aacs");
    write_keydb(home + "/.config/aacs/KEYDB.cfg", std::string(40, '0'), test_key);

    auto no_key = [&](const std::string &r) {
        return "kinoro: " + r + " is encrypted (AACS) and no key for it was found (disc ID 0x" + id +
               "; keys searched in ~/.config/aacs/KEYDB.cfg and /etc/xdg/aacs/KEYDB.cfg)";
    };
    // Without the files that mark its unit encrypted and hold its media key
    // block, libaacs opens the disc as if clear; its units still do not
    // decrypt, and no key file names it.
    const std::string bare = tmp.path + "/bare";
    fs::copy(root, bare, fs::copy_options::recursive);
    fs::remove(bare + "/AACS/CPSUnit00001.cci");
    fs::remove(bare + "/AACS/MKB_RO.inf");
    const std::string bad_key = "kinoro: " + root + " is encrypted (AACS): the key for this disc does not decrypt it";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{root}, no_key(root)},
        {{"--extended", root}, no_key(root)},
        {{bare}, no_key(bare)},
        {{"--keydb", wrong_keydb, root}, bad_key},
        {{"--extended", "--keydb", wrong_keydb, root}, bad_key},
    };
    for (const Case &c : cases) {
        Player p(c.args, {{"HOME", home}, {"XDG_CONFIG_HOME", ""}});
        ASSERT_EQ(p.wait_exit(PATIENCE), 1) << c.err;
        EXPECT_TRUE(p.wait_line("ERROR: can't initialize", 1)) << c.err;
        const std::string err = p.err_text();
        const std::vector<std::string> ours = own_lines(err);
        EXPECT_EQ(ours.size(), 1u) << err;
        EXPECT_EQ(err.find(c.err), ours.empty() ? 0 : err.find(ours[0])) << err;
        // Extended mode leaves the libraries' notices to -v: the line is all.
        if (c.args[0] == "--extended") {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        EXPECT_EQ(p.lines().back(), "ERROR: can't initialize");
    }
    PlayerRun titles = run_player({"--titles", root}, PATIENCE);
    EXPECT_EQ(titles.status, 0) << titles.err;
    ASSERT_EQ(titles.out.size(), 1u);
    EXPECT_EQ(titles.out[0].rfind("00000.mpls  0:00:0", 0), 0u) << titles.out[0];
}

// A BD+ disc (an AACS disc with a BDSVM folder) whose key libaacs finds
// is refused with the one piece that is missing named, in either mode:
// libbdplus itself, its virtual machine's configuration, the volume ID
// libaacs could not give, or a folder for libbdplus to read the program
// from. A decrypted copy that kept its BDSVM folder is read as clear.
TEST(BdplusDisc, TheMissingPieceIsNamed)
{
    TempDir tmp;
    const std::string root = tmp.path + "/disc", home = tmp.path + "/home", clear = tmp.path + "/clear";
    make_clear_title(root);
    fs::copy(root, clear, fs::copy_options::recursive);
    aacs_encrypt_tree(root, test_key);
    const std::string keydb = tmp.path + "/KEYDB.cfg";
    write_keydb(keydb, aacs_disc_id(root), test_key);
    for (const std::string &r : {root, clear}) {
        fs::create_directories(r + "/BDSVM");
        write_file(r + "/BDSVM/00000.svm", {'B', 'D', 'S', 'V', 'M', '_', 'C', 'C', 0, 0, 0, 0});
    }
    const std::string image = tmp.path + "/disc.iso";
    write_udf_image(root, image);
    const std::string missing_library = tmp.path + "/none/libbdplus.so.0";
    const std::string config = home + "/.config/bdplus/vm0";
    fs::create_directories(home);

    const std::string bdplus = " is encrypted (AACS and BD+) and ";
    struct Case {
        std::string root, library, reason;
        bool config;
    } cases[] = {
        {root, missing_library, "libbdplus, which BD+ needs, can't be loaded (tried " + missing_library + ")", false},
        {root, "", "libbdplus's virtual machine configuration was not found (memory.map searched in "
                   "~/.config/bdplus/vm0 and /etc/xdg/bdplus/vm0)", false},
        {root, "", "libaacs can't give the volume ID that BD+ needs (disc ID 0x" + aacs_disc_id(root) + ")", true},
        {image, "", "libbdplus reads BD+ programs from a folder only", true},
    };
    for (const Case &c : cases) {
        if (c.config) {
            fs::create_directories(config);
            write_file(config + "/memory.map", {});
        } else {
            fs::remove_all(home + "/.config");
        }
        for (const char *mode : {"", "--extended"}) {
            SCOPED_TRACE(c.reason + " " + mode);
            Player p(in_mode(mode, {"--keydb", keydb, c.root}),
                     {{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"KINORO_LIBBDPLUS", c.library}});
            ASSERT_EQ(p.wait_exit(PATIENCE), 1);
            EXPECT_EQ(p.lines().back(), "ERROR: can't initialize");
            const std::string err = p.err_text();
            const std::vector<std::string> ours = own_lines(err);
            ASSERT_EQ(ours.size(), 1u) << err;
            EXPECT_EQ(ours[0].rfind("kinoro: " + c.root + bdplus + c.reason, 0), 0u) << err;
            if (*mode) {
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            }
        }
    }
    const BD_DiscInfo info = orva_discInfo(clear.c_str());
    EXPECT_FALSE(info.encrypted);
    EXPECT_EQ(info.state, BD_DISC_READY);
}

// The kinds of image users keep: UDF 1.02 made by a real tool, and UDF
// 2.50 and 2.60 with the metadata partition of Blu-ray discs, the last
// with its clip in many extents that do not follow each other.
struct ImageKind {
    const char *name;
    void (*make)(const std::string &root, const std::string &image);
};
const ImageKind image_kinds[] = {
    {"UDF 1.02", make_udf_image},
    {"UDF 2.50", [](const std::string &root, const std::string &image) { write_udf_image(root, image); }},
    {"UDF 2.60, extents of 64 KiB",
     [](const std::string &root, const std::string &image) {
         write_udf_image(root, image, UdfWriterOptions{0x0260, 64 * 1024, true});
     }},
};

// An image of the tree is a disc root like the folder: the same title
// list, the clip's bytes, and the title plays from it with seeks.
TEST(DiscImage, ListsAndPlaysAsTheFolderDoes)
{
    TempDir tmp;
    const std::string root = tmp.path + "/disc";
    const std::vector<uint8_t> clip = read_file(make_clear_title(root));
    ASSERT_GT(clip.size(), 2u * 64 * 1024);
    fs::copy_file(root + "/BDMV/PLAYLIST/00000.mpls", root + "/BDMV/PLAYLIST/00003.mpls");
    PlayerRun list_folder = run_player({"--list", root}, PATIENCE);

    for (const ImageKind &kind : image_kinds) {
        SCOPED_TRACE(kind.name);
        const std::string image = tmp.path + "/movie.iso";
        kind.make(root, image);
        const BD_DiscInfo info = orva_discInfo(image.c_str());
        ASSERT_EQ(info.kind, BD_DISC_IMAGE);
        ASSERT_EQ(info.state, BD_DISC_READY);
        const std::vector<uint8_t> units = units_read(image, "BDMV/STREAM/00000.m2ts");
        ASSERT_EQ(units.size(), clip.size() / M2TS_UNIT_SIZE * M2TS_UNIT_SIZE);
        EXPECT_TRUE(std::equal(units.begin(), units.end(), clip.begin()));
        orva_discRelease(image.c_str());

        for (const char *mode : {"", "--extended"}) {
            PlayerRun folder = run_player(in_mode(mode, {"--titles", root}), PATIENCE);
            PlayerRun from_image = run_player(in_mode(mode, {"--titles", image}), PATIENCE);
            EXPECT_EQ(from_image.status, 0) << from_image.err;
            EXPECT_EQ(from_image.out.size(), 2u);
            EXPECT_EQ(from_image.out, folder.out) << mode;
        }
        EXPECT_EQ(run_player({"--list", image}, PATIENCE).out, list_folder.out);

        // Seeks forth and back while playing, each landing where it was
        // asked to (its first picture, from the shown log); the title is 3 s
        // long.
        const std::string log = tmp.path + "/shown.log";
        std::remove(log.c_str());
        Player p({"--extended", image}, {{"KINORO_SHOWN_LOG", log}});
        ASSERT_TRUE(picture_shown(p)) << p.err_text();
        ASSERT_TRUE(wait_until([&] { return !read_shown(log).empty(); }, PATIENCE));
        const long long first_pts = read_shown(log).front().pts;
        for (double target : {2.0, 0.5}) {
            const size_t before = read_shown(log).size();
            char line[32];
            snprintf(line, sizeof line, "seek %.1f\n", target);
            p.send(line);
            ASSERT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$", PATIENCE)) << p.err_text();
            ASSERT_TRUE(picture_shown(p)) << p.err_text();
            const double at = seek_landing(read_shown(log), before, first_pts);
            EXPECT_GE(at, target - 0.05) << p.err_text();
            EXPECT_LT(at, target + 0.5);
        }
        p.send("quit\n");
        EXPECT_EQ(p.wait_exit(PATIENCE), 0);
        EXPECT_EQ(sanitizer_report(p.err_text()), "");
    }
}

// Every disc or first clip kinoro refuses gets its reason: one line on
// standard error, the fixed line on standard output, status 1.
TEST(Refusals, EachHasItsReason)
{
    TempDir tmp;
    const std::string good = tmp.path + "/good";
    const std::string clip_path = make_clear_title(good);
    const std::vector<uint8_t> clip = read_file(clip_path);
    const std::string image = tmp.path + "/good.iso";
    make_udf_image(good, image);
    const std::vector<uint8_t> image_bytes = read_file(image);

    // A copy of the good tree with another first clip.
    auto with_clip = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        const std::string root = tmp.path + "/" + name;
        fs::copy(good, root, fs::copy_options::recursive);
        write_file(root + "/BDMV/STREAM/00000.m2ts", bytes);
        return root;
    };
    auto file = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        write_file(tmp.path + "/" + name, bytes);
        return tmp.path + "/" + name;
    };
    std::vector<uint8_t> noise(40 * M2TS_UNIT_SIZE);
    for (size_t k = 0; k < noise.size(); k++)
        noise[k] = uint8_t((k * 2654435761u) >> 13) == 0x47 ? 0 : uint8_t((k * 2654435761u) >> 13);
    // Source packets, all of them null packets: nothing for the probe.
    const std::vector<uint8_t> unannounced = ts_rising_clip(40, 0x1fff, 90000, 3003);
    // The clip with its tables (PAT on PID 0, PMT on 0x1000) made null packets.
    std::vector<uint8_t> no_tables = clip;
    for (size_t at = 0; at < no_tables.size(); at += M2TS_PACKET_SIZE) {
        const int pid = (no_tables[at + 5] & 0x1f) << 8 | no_tables[at + 6];
        if (pid == 0 || pid == 0x1000) {
            no_tables[at + 5] |= 0x1f;
            no_tables[at + 6] = 0xff;
        }
    }
    // The image cut where the clip's data begins: its entry points past the end.
    const size_t clip_at = size_t(std::search(image_bytes.begin(), image_bytes.end(), clip.begin(),
                                              clip.begin() + M2TS_UNIT_SIZE) - image_bytes.begin());
    ASSERT_LT(clip_at, image_bytes.size());

    // A UDF 2.50 image whose metadata file and mirror (the entries in the
    // first two blocks of its partition, at block 288) are both damaged.
    write_udf_image(good, tmp.path + "/metadata.iso");
    std::vector<uint8_t> no_metadata = read_file(tmp.path + "/metadata.iso");
    for (size_t at = 288 * 2048; at < 290 * 2048; at++)
        no_metadata[at] ^= 0x5a;

    // A FIFO as the root: opening it must not wait for a writer.
    const std::string fifo = tmp.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string root, reason;
        // Extended mode names each stream it skips on a line of its own.
        bool one_line_in_extended = true;
    } cases[] = {
        {with_clip("empty", {}), "the title's first clip is empty"},
        {with_clip("short", {clip.begin(), clip.begin() + 1000}),
         "the title's first clip is shorter than one aligned unit (6144 bytes)"},
        {with_clip("noise", noise), "the title's first clip holds no transport packets"},
        {with_clip("unannounced", unannounced), "not found in the first units of the clip", false},
        {file("cut.iso", {image_bytes.begin(), image_bytes.begin() + 65536}),
         "a UDF disc image whose file system can't be read"},
        {file("no-metadata.iso", no_metadata), "a UDF disc image whose file system can't be read"},
        {file("past-the-end.iso", {image_bytes.begin(), image_bytes.begin() + long(clip_at)}),
         "the title's first clip can't be read"},
        {file("no-tables.m2ts", no_tables), "a clip without a program map table"},
        {fifo, "not a folder, a UDF disc image or a clip"},
        {file("notes.txt", {'n', 'o', 't', 'e', 's', '\n'}), "not a folder, a UDF disc image or a clip"},
    };
    for (const Case &c : cases) {
        for (const char *mode : {"", "--extended"}) {
            PlayerRun r = run_player(in_mode(mode, {c.root}), PATIENCE);
            EXPECT_EQ(r.status, 1) << c.root << " " << mode;
            ASSERT_FALSE(r.out.empty());
            EXPECT_EQ(r.out.back(), "ERROR: can't initialize") << c.root;
            const std::vector<std::string> ours = own_lines(r.err);
            ASSERT_FALSE(ours.empty()) << c.root << " " << mode << ": " << r.err;
            if (!*mode || c.one_line_in_extended) {
                EXPECT_EQ(ours.size(), 1u) << c.root << " " << mode << ": " << r.err;
            }
            EXPECT_NE(ours[0].find(c.reason), std::string::npos) << ours[0];
            EXPECT_EQ(sanitizer_report(r.err), "");
        }
    }
}

// A clip file given as the disc root plays as a title of its own: one play
// item over the clip's time stamps, its streams from the clip, no marks.
TEST(BareClip, PlaysAsAOneItemTitle)
{
    TempDir tmp;
    const std::string clip = make_clear_title(tmp.path + "/disc");
    PlayerRun list = run_player({"--list", clip}, PATIENCE);
    ASSERT_EQ(list.status, 0) << list.err;
    ASSERT_EQ(list.out.size(), 4u);
    EXPECT_EQ(list.out[0], "playlist 00000.mpls version 0200: 1 play items, 0 sub-paths, 0 marks");
    EXPECT_TRUE(std::regex_match(list.out[1], std::regex("item 0 clip 00000 in [0-9]+ out [0-9]+ angles 1")));
    EXPECT_EQ(list.out[2], "  video 0x1011 coding 0x1b (h264) format 0 rate 1");
    EXPECT_EQ(list.out[3].rfind("  audio 0x1100 coding 0x81 (ac3)", 0), 0u) << list.out[3];
    // The item spans the clip, as ffprobe measures it, to a frame.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(list.out[1], m, std::regex("in ([0-9]+) out ([0-9]+)")));
    const double start = clip_start_seconds(clip), length = clip_duration_seconds(clip);
    EXPECT_NEAR(std::stod(m[1]) / 45000.0, start, 0.05);
    EXPECT_NEAR((std::stod(m[2]) - std::stod(m[1])) / 45000.0, length, 0.1);

    for (const char *mode : {"", "--extended"}) {
        Player p(in_mode(mode, {clip}));
        EXPECT_TRUE(picture_shown(p)) << mode << p.err_text();
        p.send("chapter 1\n");
        EXPECT_TRUE(p.wait_line("ERROR: chapter out of range (the title has 0 chapters)", PATIENCE)) << mode;
        p.send("seek 1.5\n");
        EXPECT_TRUE(p.wait_regex("^INFO: seek to [0-9]+$", PATIENCE)) << mode;
        p.send("quit\n");
        EXPECT_EQ(p.wait_exit(PATIENCE), 0) << mode;
    }
}
