// The demo disc carries what its playlist advertises: subtitles on PID 0x1200
// that the player's own decoder shows and hides once per chapter.
#include <gtest/gtest.h>

#include <cstring>

#include "demo_disc.h"
#include "engine.h"
#include "m2ts.h"
#include "testutil.h"

namespace {

TEST(DemoDisc, EachChapterShowsAndHidesItsSubtitle)
{
    TempDir dir;
    make_demo_disc(dir.path + "/disc");
    const std::vector<uint8_t> clip = read_file(dir.path + "/disc/BDMV/STREAM/00000.m2ts");
    ASSERT_EQ(clip.size() % M2TS_UNIT_SIZE, 0u);
    // Other readers find the subtitle stream by the program's tables.
    std::string streams;
    ASSERT_EQ(run_command("ffprobe -v error -show_entries stream=id,codec_name -of csv=p=0 " + dir.path +
                              "/disc/BDMV/STREAM/00000.m2ts",
                          &streams),
              0);
    EXPECT_NE(streams.find("hdmv_pgs_subtitle,0x1200"), std::string::npos) << streams;

    ASSERT_EQ(m2tsInitialize(), 0);
    ASSERT_EQ(orva_subInit(1280, 720), 0);
    const int pids[4] = {BD_PID_NONE, BD_PID_NONE, 0x1200, BD_PID_NONE};
    struct Shown {
        double at;   // share of the clip's bytes before it
        int white;   // opaque white overlay pixels (the letters)
    };
    std::vector<Shown> shown;
    int hidden = 0;
    char state = sub.nullpict;
    for (size_t at = 0; at < clip.size(); at += M2TS_PACKET_SIZE) {
        int pid = 0;
        int32_t length = 0;
        int r = m2tsSet192Data(clip.data() + at, &pid, &length, pids);
        if (r == M2TS_ENDED)
            at -= M2TS_PACKET_SIZE;
        if (r != M2TS_COMPLETE && r != M2TS_ENDED)
            continue;
        unsigned char *stream = get_m2tsStreamData(pid, &length);
        orva_subSegment(stream, length);
        if (sub.nullpict == state)
            continue;
        state = sub.nullpict;
        if (state == 0) {
            int white = 0;
            for (long p = 0; p < long(sub.subpict_width) * sub.subpict_height; ++p)
                white += sub.subpict_data[p * 4] == 235 && sub.subpict_data[p * 4 + 3] == 255;
            shown.push_back({double(at) / double(clip.size()), white});
        } else if (state == 2 && !shown.empty()) {
            hidden++;
        }
    }
    ASSERT_EQ(shown.size(), demo_marks.size());
    EXPECT_EQ(hidden, int(demo_marks.size()));
    for (size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "chapter " << k + 1);
        EXPECT_GT(shown[k].white, 1000);
        // In the clip, about where its chapter begins (the clip is 40 s).
        EXPECT_NEAR(shown[k].at, (demo_marks[k] + DEMO_SUB_FROM) / 40.0, 0.05);
    }
}

}  // namespace
