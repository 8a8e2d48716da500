// Button sounds: the sound file's reader against the writer and damaged
// files, and the mix into device blocks of other rates and layouts.
#include "menu_sound.h"
#include "present.h"
#include "sound_writer.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(MenuSoundFile, ReadsWhatTheWriterWrote)
{
    // The three sounds cover both channel counts, the two ends of the 16-bit range, where a lost
    // sign or swapped bytes would show, and a sound without samples. Stereo samples lie
    // interleaved, so {5, 6, 7, 8} is two frames.
    const std::vector<SoundDesc> want = {{1, {1, -2, 32767, -32768}}, {2, {5, 6, 7, 8}}, {1, {}}};
    const Bytes file = sound_file_write(want);
    BD_MenuSounds got;
    std::string why;
    ASSERT_TRUE(orva_parseMenuSounds(file.data(), file.size(), &got, &why)) << why;
    // A wrong count stops the test here, because the loop below indexes both lists up to
    // want.size().
    ASSERT_EQ(got.sounds.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) {
        EXPECT_EQ(got.sounds[k].channels, want[k].channels);
        EXPECT_EQ(got.sounds[k].samples, want[k].samples);
    }
}

TEST(MenuSoundFile, DamagedFilesAreRefusedWithTheirReason)
{
    const Bytes good = sound_file_write({{1, {1, 2, 3}}, {2, {1, 2, 3, 4}}});
    // Start of the second sound's entry, ten bytes after the first. The messages number sounds
    // from 0, so damage here is reported for sound 1. Its four samples take 8 bytes: a length of 6
    // still fits in the file but holds one and a half stereo frames of 4 bytes.
    const size_t second = SOUND_ENTRIES_AT + 10;
    struct Case {
        const char *name;
        std::vector<std::pair<size_t, uint8_t>> bytes;  // changed bytes
        size_t cut;                                      // the file's length kept (0: whole)
        const char *why;
    } cases[] = {
        {"magic", {{0, 'X'}}, 0, "wrong magic"},
        {"short", {}, 44, "too short for a sound file"},
        {"table past the end", {{40, 0x7f}}, 0, "the table of sounds runs past the end of the file"},
        {"more entries than the table", {{45, 3}}, 0, "the table of sounds is shorter than its 3 entries"},
        {"five channels", {{second, 0x41}}, 0, "sound 1 is neither mono nor stereo"},
        {"96 kHz", {{second, 0x34}}, 0, "sound 1 is not sampled at 48 kHz"},
        {"24-bit", {{second + 1, 0xc0}}, 0, "sound 1 does not have 16-bit samples"},
        {"sound cut off", {}, good.size() - 1, "sound 1 runs past the end of the file"},
        {"sound starting past the end", {{second + 2, 0xff}}, 0, "sound 1 runs past the end of the file"},
        {"half a stereo frame", {{second + 9, 6}}, 0, "sound 1 ends inside a sample frame"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = good;
        // Bytes are changed before the cut and without a bounds check, so an offset in the table
        // must lie inside the undamaged file.
        for (auto [at, v] : c.bytes)
            b[at] = v;
        if (c.cut)
            b.resize(c.cut);
        BD_MenuSounds got;
        std::string why;
        EXPECT_FALSE(orva_parseMenuSounds(b.data(), b.size(), &got, &why));
        EXPECT_EQ(why, c.why);
    }
}

// A block of frames frames of channels channels, every sample at level.
std::vector<int16_t> block(size_t frames, int channels, int16_t level)
{
    return std::vector<int16_t>(frames * size_t(channels), level);
}

// The mix runs on the device callback in the player; here the test is that
// thread. One bank per process: loaded once from a disc tree.
TEST(MenuSoundMix, TheCuedSoundIsAddedOnceAtTheLevel)
{
    TempDir disc;
    std::filesystem::create_directories(disc.path + "/BDMV/AUXDATA");
    const std::vector<int16_t> ramp = {1000, 2000, 3000, 4000, 5000};
    write_file(disc.path + "/BDMV/AUXDATA/sound.bdmv",
               sound_file_write({{1, ramp}, {2, {100, -100, 200, -200}}}));
    orva_menuSoundsLoad(disc.path.c_str());

    std::vector<int16_t> b = block(4, 2, 10);
    orva_menuSoundMix(b.data(), 4, 48000, 2);
    EXPECT_EQ(b, block(4, 2, 10)) << "nothing cued, nothing added";

    struct Case {
        const char *name;
        uint8_t cue;  // 0xfe: none (the sound goes on)
        size_t frames;
        int rate, channels;
        int16_t level;
        std::vector<int16_t> want;
    } cases[] = {
        {"mono on stereo", 0, 3, 48000, 2, 10, {1010, 1010, 2010, 2010, 3010, 3010}},
        {"goes on, then ends", 0xfe, 4, 48000, 2, 0, {4000, 4000, 5000, 5000, 0, 0, 0, 0}},
        {"ended stays ended", 0xfe, 2, 48000, 2, 7, {7, 7, 7, 7}},
        {"cued again starts over", 0, 2, 48000, 1, 0, {1000, 2000}},
        {"twice the rate: each sample twice", 0, 4, 96000, 1, 0, {1000, 1000, 2000, 2000}},
        {"stereo on mono: the left", 1, 3, 48000, 1, 0, {100, 200, 0}},
        {"stereo on 6 channels", 1, 1, 48000, 6, 1, {101, -99, 1, 1, 1, 1}},
        {"saturates", 0, 2, 48000, 1, 32000, {32767, 32767}},
        {"no such sound", 9, 2, 48000, 1, 3, {3, 3}},
    };
    // The order of the cases matters, because the place in a sound is kept between calls. The
    // first case uses three samples of the ramp, so the second goes on with 4000 and 5000. A cue
    // replaces what still sounds: sound 1 is cued when 3000 is next in the ramp, yet gives 100 and
    // not 3100. Cueing the missing sound 9 silences the ramp in the same way.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cue != 0xfe)
            orva_menuSoundCue(c.cue);
        // The mix adds in place, so the block is filled anew with the case's level. In the
        // saturating case 32000 + 1000 would be 33000 and is held at 32767.
        b = block(c.frames, c.channels, c.level);
        orva_menuSoundMix(b.data(), c.frames, c.rate, c.channels);
        EXPECT_EQ(b, c.want);
    }

    // The volume is changed after the table, whose numbers expect the full level. At 50 the ramp's
    // 1000 and 2000 become 500 and 1000.
    orva_setVolume(50);
    orva_menuSoundCue(0);
    b = block(2, 1, 0);
    orva_menuSoundMix(b.data(), 2, 48000, 1);
    EXPECT_EQ(b, (std::vector<int16_t>{500, 1000})) << "at the volume set";
    orva_setMuted(true);
    orva_menuSoundCue(0);
    b = block(2, 1, 0);
    orva_menuSoundMix(b.data(), 2, 48000, 1);
    EXPECT_EQ(b, block(2, 1, 0)) << "muted";
}

}  // namespace
