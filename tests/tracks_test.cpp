// The start-up choice of tracks against a title's stream tables and its
// opened decoders (real FFmpeg decoders, opened as the title opening does).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velorum.h"

namespace {

BD_Lang lang(const char *code)
{
    return {code[0], code[1], code[2]};
}

// One play item: audio 0x1100 TrueHD (no decoder opened, as when a mode
// refuses it), 0x1101 AC-3 deu and 0x1102 AC-3 eng with decoders; subtitles
// 0x1200 text eng, 0x1201 PG fra, 0x1202 PG eng; two angles.
struct Title {
    std::unique_ptr<BD_MovieData> md = std::make_unique<BD_MovieData>();
    Title()
    {
        BD_PlayList &pl = md->pl;
        pl.playlength = 1;
        pl.multiangle = {1};
        pl.angleEntries = {2};
        pl.as_pid = {{0x1100, 0x1101, 0x1102}};
        pl.as_coding = {{0x83, 0x81, 0x81}};
        pl.as_lang = {{lang("eng"), lang("deu"), lang("eng")}};
        pl.pgtxs_pid = {{0x1200, 0x1201, 0x1202}};
        pl.pgtxs_coding = {{0x92, 0x90, 0x90}};
        pl.pgtxs_lang = {{lang("eng"), lang("fra"), lang("eng")}};
        md->pCodecCtx = new AVCodecContext *[BD_PID_COUNT]();
        const AVCodec *ac3 = avcodec_find_decoder(AV_CODEC_ID_AC3);
        for (int pid : {0x1101, 0x1102}) {
            md->pCodecCtx[pid] = avcodec_alloc_context3(ac3);
            EXPECT_EQ(avcodec_open2(md->pCodecCtx[pid], ac3, nullptr), 0);
        }
    }
    ~Title()
    {
        for (int pid = 0; pid < BD_PID_COUNT; pid++)
            avcodec_free_context(&md->pCodecCtx[pid]);
        delete[] md->pCodecCtx;
    }
};

BD_TrackChoice pid_choice(int pid)
{
    BD_TrackChoice c;
    c.kind = BD_CHOICE_PID;
    c.pid = pid;
    return c;
}

BD_TrackChoice lang_choice(const char *code)
{
    BD_TrackChoice c;
    c.kind = BD_CHOICE_LANG;
    c.lang = lang(code);
    return c;
}

BD_TrackChoice off_choice()
{
    BD_TrackChoice c;
    c.kind = BD_CHOICE_OFF;
    return c;
}

TEST(Tracks, ChoicesResolvedAgainstTheTitle)
{
    constexpr int REFUSED = -2;
    struct Case {
        const char *what;
        bool extended;
        char request;
        BD_TrackChoice choice;
        int pid;  // REFUSED: the choice is refused
    } cases[] = {
        // Without a choice the default player keeps its fixed PIDs, audio
        // only with an opened decoder on it; extended mode takes the first
        // stream it can play.
        {"default audio", false, BD_AUDIO_CHANGE, {}, BD_PID_NONE},
        {"default subtitles", false, BD_SUB_CHANGE, {}, 0x1200},
        {"extended audio", true, BD_AUDIO_CHANGE, {}, 0x1101},
        {"extended subtitles", true, BD_SUB_CHANGE, {}, 0x1201},
        {"audio PID", false, BD_AUDIO_CHANGE, pid_choice(0x1102), 0x1102},
        {"audio PID without decoder", true, BD_AUDIO_CHANGE, pid_choice(0x1100), REFUSED},
        {"audio PID the title lacks", false, BD_AUDIO_CHANGE, pid_choice(0x1103), REFUSED},
        {"video PID as audio", false, BD_AUDIO_CHANGE, pid_choice(0x1011), REFUSED},
        {"audio language: first playable", false, BD_AUDIO_CHANGE, lang_choice("eng"), 0x1102},
        {"audio language", true, BD_AUDIO_CHANGE, lang_choice("deu"), 0x1101},
        {"audio language the title lacks", true, BD_AUDIO_CHANGE, lang_choice("fra"), REFUSED},
        {"audio off", true, BD_AUDIO_CHANGE, off_choice(), BD_PID_NONE},
        {"subtitle PID", false, BD_SUB_CHANGE, pid_choice(0x1202), 0x1202},
        {"text subtitle PID", true, BD_SUB_CHANGE, pid_choice(0x1200), REFUSED},
        {"subtitle PID the title lacks", false, BD_SUB_CHANGE, pid_choice(0x1203), REFUSED},
        {"subtitle language: first PG", false, BD_SUB_CHANGE, lang_choice("eng"), 0x1202},
        {"subtitle language the title lacks", true, BD_SUB_CHANGE, lang_choice("deu"), REFUSED},
        {"subtitles off", false, BD_SUB_CHANGE, off_choice(), BD_PID_NONE},
    };
    Title t;
    for (const Case &c : cases) {
        t.md->opt.extended = c.extended;
        int pid = -1;
        std::string why;
        int result = orva_resolveTrack(t.md.get(), c.request, c.choice, &pid, &why);
        if (c.pid == REFUSED) {
            EXPECT_EQ(result, -1) << c.what;
            EXPECT_FALSE(why.empty()) << c.what;
        } else {
            EXPECT_EQ(result, 0) << c.what << ": " << why;
            EXPECT_EQ(pid, c.pid) << c.what;
        }
    }
}

TEST(Tracks, StartTracksAndAngles)
{
    Title t;
    t.md->opt.extended = true;
    t.md->opt.angle = 2;
    FILE *err = tmpfile();
    ASSERT_EQ(orva_chooseStartTracks(t.md.get(), err), 0);
    EXPECT_EQ(t.md->pids[0], 0x1011);
    EXPECT_EQ(t.md->pids[1], 0x1101);
    EXPECT_EQ(t.md->pids[2], 0x1201);
    EXPECT_EQ(t.md->pids[3], BD_PID_NONE);
    EXPECT_EQ(ftell(err), 0);

    // A refusal leaves the PIDs as they were and says which option.
    t.md->opt.angle = 3;
    EXPECT_EQ(orva_chooseStartTracks(t.md.get(), err), -1);
    t.md->opt.angle = 1;
    t.md->opt.audio = pid_choice(0x1100);
    EXPECT_EQ(orva_chooseStartTracks(t.md.get(), err), -1);
    EXPECT_EQ(t.md->pids[1], 0x1101);
    rewind(err);
    char line[256];
    ASSERT_TRUE(fgets(line, sizeof line, err));
    EXPECT_STREQ(line, "kinoro: --angle 3: the title has 2 angles\n");
    ASSERT_TRUE(fgets(line, sizeof line, err));
    EXPECT_STREQ(line, "kinoro: --audio 0x1100: audio stream 0x1100 has coding 0x83 (truehd), which kinoro can't play\n");
    fclose(err);
}

}  // namespace
