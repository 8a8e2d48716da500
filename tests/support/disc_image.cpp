#include "disc_image.h"

#include <gcrypt.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t UNIT = 6144, PACKET = 192;
// The fixed initialisation vector of aligned unit encryption.
const uint8_t AACS_IV[16] = {0x0b, 0xa0, 0xf8, 0xdd, 0xfe, 0xa6, 0x1f, 0xb3,
                             0xd8, 0xdf, 0x9f, 0x56, 0x6a, 0x05, 0x0f, 0x78};

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Cipher {
    gcry_cipher_hd_t hd = nullptr;
    Cipher(int mode, const uint8_t *key)
    {
        if (!gcry_check_version(nullptr) || gcry_cipher_open(&hd, GCRY_CIPHER_AES128, mode, 0) != 0 ||
            gcry_cipher_setkey(hd, key, 16) != 0)
            throw std::runtime_error("libgcrypt: can't set up AES-128");
    }
    ~Cipher() { gcry_cipher_close(hd); }
    void encrypt(uint8_t *out, const uint8_t *in, size_t n)
    {
        if (gcry_cipher_encrypt(hd, out, n, in, n) != 0)
            throw std::runtime_error("libgcrypt: encryption failed");
    }
};

void encrypt_unit(uint8_t *unit, const AacsKey &unit_key)
{
    for (size_t p = 0; p < UNIT; p += PACKET)
        unit[p] |= 0xc0;
    uint8_t block_key[16];
    Cipher(GCRY_CIPHER_MODE_ECB, unit_key.data()).encrypt(block_key, unit, 16);
    for (int k = 0; k < 16; k++)
        block_key[k] ^= unit[k];
    Cipher cbc(GCRY_CIPHER_MODE_CBC, block_key);
    gcry_cipher_setiv(cbc.hd, AACS_IV, 16);
    std::vector<uint8_t> out(UNIT - 16);
    cbc.encrypt(out.data(), unit + 16, out.size());
    std::copy(out.begin(), out.end(), unit + 16);
}

std::string hex(const uint8_t *bytes, size_t n)
{
    std::string text;
    char two[3];
    for (size_t k = 0; k < n; k++) {
        snprintf(two, sizeof two, "%02X", bytes[k]);
        text += two;
    }
    return text;
}

void put16(std::vector<uint8_t> &b, size_t at, unsigned v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

}  // namespace

void make_udf_image(const std::string &root, const std::string &image)
{
    std::string out;
    if (run_command("genisoimage -quiet -udf -iso-level 3 -o " + quoted(image) + " " + quoted(root) + " 2>&1", &out) !=
        0)
        throw std::runtime_error("genisoimage failed: " + out);
}

void aacs_encrypt_tree(const std::string &root, const AacsKey &unit_key)
{
    // Header: application type 1 (BD-ROM), one BDMV folder; first play, top
    // menu and the one title in CPS unit 1; the key area at 48 holds one
    // (encrypted) unit key, 48 bytes after the count. The key file gives the
    // unit key itself, so the stored one is never used. Readers take files
    // of 2048 bytes or less for damaged ones: two sectors, as on discs.
    std::vector<uint8_t> inf(4096, 0);
    inf[3] = 48;
    inf[16] = 1;
    inf[17] = 1;
    put16(inf, 20, 1);
    put16(inf, 22, 1);
    put16(inf, 24, 1);
    put16(inf, 28, 1);
    put16(inf, 48, 1);
    for (size_t k = 0; k < 16; k++)
        inf[96 + k] = uint8_t(0xa5 ^ k);
    fs::create_directories(root + "/AACS");
    write_file(root + "/AACS/Unit_Key_RO.inf", inf);
    // The CPS unit's usage file: one basic copy control entry (type 0x0101,
    // version 0x0100, 0x84 bytes) saying "copy never", which marks the unit
    // encrypted (without the file, readers may take the disc for clear).
    std::vector<uint8_t> cci(4096, 0);
    put16(cci, 0, 1);
    put16(cci, 16, 0x0101);
    put16(cci, 18, 0x0100);
    put16(cci, 20, 0x84);
    cci[22] = 0x03;
    write_file(root + "/AACS/CPSUnit00001.cci", cci);
    // A media key block that no device key opens, as for a disc whose keys
    // the user lacks: records of type (1 byte) and length (3 bytes, the
    // header included) for the block's type and version, the media key's
    // check value, one subset-difference entry, one media key cipher value,
    // and the end.
    std::vector<uint8_t> mkb(8192, 0);
    const std::vector<uint8_t> records = {
        0x10, 0, 0, 12, 0x00, 0x03, 0x10, 0x03, 0, 0, 0, 1,  // type and version
        0x81, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // check value
        0x04, 0, 0, 12, 0x00, 0, 0, 0, 1, 0xc0, 0, 0,        // subset-difference entries
        0x05, 0, 0, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,  // cipher values
        0x02, 0, 0, 4};                                      // end
    std::copy(records.begin(), records.end(), mkb.begin());
    write_file(root + "/AACS/MKB_RO.inf", mkb);

    for (const auto &e : fs::directory_iterator(root + "/BDMV/STREAM")) {
        if (e.path().extension() != ".m2ts")
            continue;
        std::vector<uint8_t> clip = read_file(e.path().string());
        for (size_t at = 0; at + UNIT <= clip.size(); at += UNIT)
            encrypt_unit(&clip[at], unit_key);
        write_file(e.path().string(), clip);
    }
}

std::string aacs_disc_id(const std::string &root)
{
    const std::vector<uint8_t> inf = read_file(root + "/AACS/Unit_Key_RO.inf");
    uint8_t sha[20];
    gcry_md_hash_buffer(GCRY_MD_SHA1, sha, inf.data(), inf.size());
    return hex(sha, sizeof sha);
}

void write_keydb(const std::string &path, const std::string &disc_id, const AacsKey &unit_key)
{
    const std::string line = "0x" + disc_id + " = kinoro test disc | D | 2026-01-01 | U | 1-0x" +
                             hex(unit_key.data(), unit_key.size()) + "\n";
    write_file(path, std::vector<uint8_t>(line.begin(), line.end()));
}
