// Discs as users keep them: UDF images, bare clips and AACS-encrypted copies,
// made at test time from a generated title and read by the real libraries
// (libudfread, libaacs) and the real binary.
#include "disc/disc.h"
#include "disc_image.h"
#include "m2ts.h"
#include "media.h"
#include "player.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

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

}  // namespace
