// The console forms extended mode adds (seek m:ss, chapter alone, volume),
// next to the default player's answers to the same lines, and --audio and
// --subtitles as preferences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media.h"
#include "player.h"
#include "testutil.h"

namespace {

std::string answer(Player &p)
{
    auto line = p.next_line(30.0, "^(INFO|ERROR): ");
    return line ? *line : "(no answer)";
}

TEST(ConsoleForms, ShortFormsInExtendedModeOnly)
{
    TempDir dir;
    ClipSpec spec;
    spec.seconds = 8;
    make_title(dir.path, spec, {0.0, 4.0});
    const MplsDesc desc = title_playlist(spec, encode_clip(spec), {0.0, 4.0});
    const std::string at5 = "INFO: seek to " + std::to_string(desc.items[0].in + 5 * 45000);
    struct Case {
        const char *line, *extended, *default_mode;
    } cases[] = {
        {"seek 0:05", at5.c_str(), "ERROR: seek needs a time: seconds or h:mm:ss[.mmm] from the start, or +S or -S"},
        {"seek 0:00:05", at5.c_str(), at5.c_str()},
        {"seek 0:5", "ERROR: seek needs a time: seconds or h:mm:ss[.mmm] from the start, or +S or -S",
         "ERROR: seek needs a time: seconds or h:mm:ss[.mmm] from the start, or +S or -S"},
        {"chapter", "ERROR: chapter needs a number from 1", "ERROR: unknown command"},
        {"volume 20", "INFO: volume 20", "ERROR: unknown command"},
        {"volume", "ERROR: unknown command", "ERROR: unknown command"},
        {"mute", "INFO: mute on", "ERROR: unknown command"},
    };
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "default");
        std::vector<std::string> args = {dir.path};
        if (extended)
            args.insert(args.begin(), "--extended");
        Player p(args);
        for (const Case &c : cases) {
            ASSERT_TRUE(p.send(std::string(c.line) + "\n"));
            EXPECT_EQ(answer(p), extended ? c.extended : c.default_mode) << c.line;
        }
    }
}

// A language the title lacks is a preference: a note, and the default track
// plays; in a comma list the first that the title has wins.
TEST(ConsoleForms, TrackChoicesArePreferences)
{
    TempDir dir;
    ClipSpec spec;
    spec.seconds = 4;
    spec.audio = {"ac3", "ac3"};
    MplsDesc desc = title_playlist(spec, encode_clip(spec), {0.0});
    desc.items[0].audio[1].lang = "deu";
    make_disc(dir.path, mpls_write(desc));
    add_clip(dir.path, "00000", read_file(encode_clip(spec)));
    struct Case {
        std::vector<std::string> args;
        const char *audio;  // in status
        bool note;
    } cases[] = {
        {{"--audio", "fra"}, "0x1100", true},
        {{"--audio", "fra,deu"}, "0x1101", false},
        {{"--audio", "deu,eng"}, "0x1101", false},
        {{"--subtitles", "fra,off", "--audio", "0x1101"}, "0x1101", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"--extended", dir.path};
        args.insert(args.begin(), c.args.begin(), c.args.end());
        Player p(args);
        ASSERT_TRUE(p.send("status\n"));
        const std::string st = answer(p);
        EXPECT_NE(st.find(std::string(" audio ") + c.audio + " "), std::string::npos) << st << p.err_text();
        EXPECT_EQ(p.err_text().find("none of these") != std::string::npos, c.note) << p.err_text();
    }
    // The default player refuses a list as before.
    Player refused({"--audio", "fra,deu", dir.path});
    EXPECT_EQ(refused.wait_exit(10), 2);
}

}  // namespace
