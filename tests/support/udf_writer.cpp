#include "udf_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t BLOCK = 2048;
// Where the volume lies: the recognition sequence at 16, the main and
// reserve descriptor sequences at 32 and 48, the integrity sequence at 64,
// the anchor at 256 (and in the last block), the partition after it.
constexpr uint32_t VRS_AT = 16, MAIN_VDS_AT = 32, RESERVE_VDS_AT = 48, LVID_AT = 64, ANCHOR_AT = 256;
constexpr uint32_t PARTITION_AT = 288;
// Metadata content starts on an allocation unit of 32 blocks (64 KiB).
constexpr uint32_t UNIT_BLOCKS = 32;

// Descriptor tag identifiers.
enum : uint16_t {
    TAG_PVD = 1, TAG_AVDP = 2, TAG_IUVD = 4, TAG_PD = 5, TAG_LVD = 6, TAG_USD = 7, TAG_TD = 8, TAG_LVID = 9,
    TAG_FSD = 256, TAG_FID = 257, TAG_EFE = 266,
};
// File types of an ICB tag.
enum : uint8_t { FILE_DIR = 4, FILE_REGULAR = 5, FILE_METADATA = 250, FILE_METADATA_MIRROR = 251 };
// Allocation descriptor kinds in an ICB tag's flags.
enum : uint16_t { AD_SHORT = 0, AD_LONG = 1 };

using Bytes = std::vector<uint8_t>;

void le16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void le32(uint8_t *p, uint32_t v)
{
    for (int k = 0; k < 4; k++)
        p[k] = uint8_t(v >> (8 * k));
}

void le64(uint8_t *p, uint64_t v)
{
    for (int k = 0; k < 8; k++)
        p[k] = uint8_t(v >> (8 * k));
}

// CRC-CCITT (polynomial 0x1021, initial value 0), as descriptor tags use.
uint16_t crc_ccitt(const uint8_t *p, size_t n)
{
    uint16_t crc = 0;
    for (size_t k = 0; k < n; k++) {
        crc ^= uint16_t(p[k] << 8);
        for (int b = 0; b < 8; b++)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Fills the 16-byte tag at the start of a descriptor of size bytes, last:
// its CRC covers the bytes after the tag, its checksum the tag itself.
void tag(uint8_t *d, uint16_t id, uint32_t location, size_t size)
{
    le16(d, id);
    le16(d + 2, 3);  // descriptor version of NSR03 volumes
    le16(d + 6, 1);  // serial number
    le16(d + 8, crc_ccitt(d + 16, size - 16));
    le16(d + 10, uint32_t(size - 16));
    le32(d + 12, location);
    uint8_t sum = 0;
    for (int k = 0; k < 16; k++)
        sum = uint8_t(sum + (k == 4 ? 0 : d[k]));
    d[4] = sum;
}

// An ASCII name in OSTA compressed Unicode (8 bits a character).
Bytes d_characters(const std::string &s)
{
    Bytes out = {8};
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            throw std::runtime_error("UDF writer: not an ASCII name: " + s);
        out.push_back(uint8_t(c));
    }
    return out;
}

// A fixed-size dstring: the characters, then their count in the last byte.
void dstring(uint8_t *p, size_t size, const std::string &s)
{
    const Bytes chars = d_characters(s);
    if (chars.size() > size - 1)
        throw std::runtime_error("UDF writer: name too long: " + s);
    std::copy(chars.begin(), chars.end(), p);
    p[size - 1] = uint8_t(chars.size());
}

void charspec(uint8_t *p)
{
    p[0] = 0;  // CS0
    memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

// An entity identifier; suffix: the UDF revision for domain and UDF ids.
void regid(uint8_t *p, const char *id, uint16_t revision = 0)
{
    memcpy(p + 1, id, strlen(id));
    if (revision)
        le16(p + 24, revision);
}

void timestamp(uint8_t *p)
{
    le16(p, 0x1000);  // local time, UTC
    le16(p + 2, 2026);
    p[4] = 1;
    p[5] = 1;
}

// A long allocation descriptor: length, block, partition reference.
void long_ad(uint8_t *p, uint32_t length, uint32_t block, uint16_t partition)
{
    le32(p, length);
    le32(p + 4, block);
    le16(p + 8, partition);
}

struct Extent {
    uint32_t length;  // bytes
    uint32_t block;   // in the physical partition
};

// One file or folder of the tree, with where its entry and data go.
struct Node {
    fs::path path;
    std::string name;
    bool dir = false;
    uint64_t size = 0;          // bytes of data (a folder: of its identifiers)
    std::vector<size_t> kids;   // folders: indexes of the entries inside
    size_t parent = 0;
    uint32_t icb = 0;           // block of the entry, in the metadata partition
    uint32_t data_block = 0;    // folder: its identifiers, in the metadata partition
    std::vector<Extent> extents;  // file: its data
    uint64_t unique_id = 0;
};

size_t fid_size(const std::string &name)
{
    const size_t n = 38 + (name.empty() ? 0 : d_characters(name).size());
    return (n + 3) / 4 * 4;
}

uint32_t blocks_of(uint64_t bytes)
{
    return uint32_t((bytes + BLOCK - 1) / BLOCK);
}

// Adds the folder at path (and what it holds, by name) to nodes.
void walk(std::vector<Node> &nodes, size_t at)
{
    std::vector<fs::path> entries;
    for (const auto &e : fs::directory_iterator(nodes[at].path))
        entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path &p : entries) {
        Node n;
        n.path = p;
        n.name = p.filename().string();
        n.dir = fs::is_directory(p);
        n.size = n.dir ? 0 : fs::file_size(p);
        n.parent = at;
        nodes.push_back(n);
        const size_t k = nodes.size() - 1;
        nodes[at].kids.push_back(k);
        if (nodes[k].dir)
            walk(nodes, k);
    }
}

// A folder's file identifiers: its parent first, then its entries.
// first_block: where the folder's data begins in the metadata partition.
Bytes identifiers(const std::vector<Node> &nodes, const Node &dir, uint32_t first_block)
{
    Bytes out;
    auto add = [&](const std::string &name, const Node &target, bool parent) {
        const size_t at = out.size();
        out.resize(at + fid_size(name), 0);
        uint8_t *f = &out[at];
        le16(f + 16, 1);  // file version
        f[18] = uint8_t((target.dir ? 0x02 : 0) | (parent ? 0x08 : 0));
        const Bytes chars = name.empty() ? Bytes{} : d_characters(name);
        if (chars.size() > 255)
            throw std::runtime_error("UDF writer: name too long: " + name);
        f[19] = uint8_t(chars.size());
        long_ad(f + 20, BLOCK, target.icb, 1);
        std::copy(chars.begin(), chars.end(), f + 38);
        tag(f, TAG_FID, first_block + uint32_t(at / BLOCK), fid_size(name));
    };
    add("", nodes[dir.parent], true);
    for (size_t k : dir.kids)
        add(nodes[k].name, nodes[k], false);
    return out;
}

// An extended file entry with its allocation descriptors.
Bytes file_entry(uint8_t file_type, uint16_t ad_kind, uint64_t size, uint32_t blocks, uint64_t unique_id,
                 const Bytes &ads, uint32_t location)
{
    Bytes e(216 + ads.size(), 0);
    uint8_t *d = e.data();
    le16(d + 16 + 4, 4);  // strategy 4: one direct entry
    le16(d + 16 + 8, 1);
    d[16 + 11] = file_type;
    le16(d + 16 + 18, ad_kind);
    le32(d + 36, 0xffffffff);  // no owner
    le32(d + 40, 0xffffffff);
    // Read for everyone; folders may also be searched.
    le32(d + 44, file_type == FILE_DIR ? 0x14a5 : 0x1084);
    le16(d + 48, 1);  // links
    le64(d + 56, size);
    le64(d + 64, size);
    le64(d + 72, blocks);
    for (int t : {80, 92, 104, 116})
        timestamp(d + t);
    le32(d + 128, 1);  // checkpoint
    regid(d + 168, "*kinoro test writer");
    le64(d + 200, unique_id);
    le32(d + 212, uint32_t(ads.size()));
    std::copy(ads.begin(), ads.end(), d + 216);
    tag(d, TAG_EFE, location, e.size());
    return e;
}

// The volume descriptor sequence from its first block at.
void volume_descriptors(Bytes &image, uint32_t at, uint16_t rev, uint32_t partition_blocks)
{
    uint32_t seq = 0;
    auto next = [&](uint16_t id, size_t size, auto fill) {
        uint8_t *d = &image[size_t(at) * BLOCK];
        le32(d + 16, seq++);
        fill(d);
        tag(d, id, at, size);
        at++;
    };
    next(TAG_PVD, 512, [&](uint8_t *d) {
        dstring(d + 24, 32, "KINORO_TEST");
        le16(d + 56, 1);
        le16(d + 58, 1);
        le16(d + 60, 2);
        le16(d + 62, 3);
        le32(d + 64, 1);
        le32(d + 68, 1);
        dstring(d + 72, 128, "0000000000000001 kinoro");
        charspec(d + 200);
        charspec(d + 264);
        timestamp(d + 376);
        regid(d + 388, "*kinoro test writer");
    });
    next(TAG_IUVD, 512, [&](uint8_t *d) {
        regid(d + 20, "*UDF LV Info", rev);
        charspec(d + 52);
        dstring(d + 116, 128, "KINORO_TEST");
        regid(d + 352, "*kinoro test writer");
    });
    next(TAG_PD, 512, [&](uint8_t *d) {
        le16(d + 20, 1);  // allocated
        le16(d + 22, 0);  // partition number
        regid(d + 24, "+NSR03");
        le32(d + 184, 1);  // read-only
        le32(d + 188, PARTITION_AT);
        le32(d + 192, partition_blocks);
        regid(d + 196, "*kinoro test writer");
    });
    next(TAG_LVD, 440 + 6 + 64, [&](uint8_t *d) {
        charspec(d + 20);
        dstring(d + 84, 128, "KINORO_TEST");
        le32(d + 212, BLOCK);
        regid(d + 216, "*OSTA UDF Compliant", rev);
        long_ad(d + 248, BLOCK, 0, 1);  // the file set, block 0 of the metadata partition
        le32(d + 264, 6 + 64);
        le32(d + 268, 2);
        regid(d + 272, "*kinoro test writer");
        le32(d + 432, 2 * BLOCK);  // the integrity sequence
        le32(d + 436, LVID_AT);
        // Map 0: the physical partition.
        uint8_t *m = d + 440;
        m[0] = 1;
        m[1] = 6;
        le16(m + 2, 1);
        le16(m + 4, 0);
        // Map 1: the metadata partition inside it.
        m += 6;
        m[0] = 2;
        m[1] = 64;
        regid(m + 4, "*UDF Metadata Partition", rev);
        le16(m + 36, 1);
        le16(m + 38, 0);
        le32(m + 40, 0);  // the metadata file's entry
        le32(m + 44, 1);  // the mirror's entry
        le32(m + 48, 0xffffffff);  // no bitmap on read-only media
        le32(m + 52, UNIT_BLOCKS);
        le16(m + 56, UNIT_BLOCKS);
    });
    next(TAG_USD, 24, [](uint8_t *) {});
    next(TAG_TD, 512, [](uint8_t *) {});
}

}  // namespace

void write_udf_image(const std::string &root, const std::string &image, const UdfWriterOptions &options)
{
    if (options.extent_bytes == 0 || options.extent_bytes % BLOCK || options.extent_bytes >= (1u << 30))
        throw std::runtime_error("UDF writer: extent size not a multiple of 2048 below 1 GiB");
    const uint16_t rev = options.revision;
    std::vector<Node> nodes(1);
    nodes[0].path = root;
    nodes[0].dir = true;
    walk(nodes, 0);

    // The metadata partition: the file set and its terminator, then each
    // entry's block, each folder followed by its identifiers.
    uint32_t meta = 2;
    uint64_t next_id = 16;  // unique IDs 1 to 15 are reserved
    for (Node &n : nodes) {
        n.icb = meta++;
        n.unique_id = &n == &nodes[0] ? 0 : next_id++;
    }
    for (Node &n : nodes) {
        if (!n.dir)
            continue;
        n.size = fid_size("");
        for (size_t k : n.kids)
            n.size += fid_size(nodes[k].name);
        n.data_block = meta;
        meta += blocks_of(n.size);
    }
    const uint32_t meta_blocks = (meta + UNIT_BLOCKS - 1) / UNIT_BLOCKS * UNIT_BLOCKS;
    // In the physical partition: the metadata file's entry (block 0) and
    // its mirror's (block 1), then the metadata and its copy, then the files.
    const uint32_t meta_at = UNIT_BLOCKS, mirror_at = meta_at + meta_blocks;
    uint32_t phys = mirror_at + meta_blocks;
    for (Node &n : nodes) {
        if (n.dir)
            continue;
        for (uint64_t done = 0; done < n.size;) {
            const uint32_t len = uint32_t(std::min<uint64_t>(options.extent_bytes, n.size - done));
            n.extents.push_back({len, phys});
            phys += blocks_of(len) + (options.gap_between_extents ? 1 : 0);
            done += len;
        }
    }
    const uint32_t partition_blocks = phys;
    const uint32_t total = PARTITION_AT + partition_blocks + 1;
    Bytes img(size_t(total) * BLOCK, 0);

    // Volume recognition: beginning, NSR03, end.
    const char *vrs[] = {"BEA01", "NSR03", "TEA01"};
    for (int k = 0; k < 3; k++) {
        uint8_t *d = &img[size_t(VRS_AT + k) * BLOCK];
        memcpy(d + 1, vrs[k], 5);
        d[6] = 1;
    }
    volume_descriptors(img, MAIN_VDS_AT, rev, partition_blocks);
    volume_descriptors(img, RESERVE_VDS_AT, rev, partition_blocks);

    // The integrity descriptor: a closed volume of two partitions.
    {
        uint8_t *d = &img[size_t(LVID_AT) * BLOCK];
        const size_t size = 80 + 2 * 8 + 46;
        timestamp(d + 16);
        le32(d + 28, 1);
        le64(d + 40, next_id);
        le32(d + 72, 2);
        le32(d + 76, 46);
        le32(d + 80, 0);  // free blocks, both partitions
        le32(d + 84, 0);
        le32(d + 88, partition_blocks);
        le32(d + 92, meta_blocks);
        uint8_t *iu = d + 96;
        regid(iu, "*kinoro test writer");
        size_t files = 0;
        for (const Node &n : nodes)
            files += !n.dir;
        le32(iu + 32, uint32_t(files));
        le32(iu + 36, uint32_t(nodes.size() - files));
        le16(iu + 40, rev);
        le16(iu + 42, rev);
        le16(iu + 44, rev);
        tag(d, TAG_LVID, LVID_AT, size);
        tag(&img[size_t(LVID_AT + 1) * BLOCK], TAG_TD, LVID_AT + 1, 512);
    }

    // The anchors, at 256 and in the last block.
    for (uint32_t at : {ANCHOR_AT, total - 1}) {
        uint8_t *d = &img[size_t(at) * BLOCK];
        le32(d + 16, 16 * BLOCK);
        le32(d + 20, MAIN_VDS_AT);
        le32(d + 24, 16 * BLOCK);
        le32(d + 28, RESERVE_VDS_AT);
        tag(d, TAG_AVDP, at, 512);
    }

    // The metadata partition's content, built once and written twice.
    Bytes meta_bytes(size_t(meta_blocks) * BLOCK, 0);
    {
        uint8_t *d = meta_bytes.data();
        timestamp(d + 16);
        le16(d + 28, 3);
        le16(d + 30, 3);
        le32(d + 32, 1);
        le32(d + 36, 1);
        charspec(d + 48);
        dstring(d + 112, 128, "KINORO_TEST");
        charspec(d + 240);
        dstring(d + 304, 32, "KINORO_TEST");
        long_ad(d + 400, BLOCK, nodes[0].icb, 1);
        regid(d + 416, "*OSTA UDF Compliant", rev);
        tag(d, TAG_FSD, 0, 512);
        tag(d + BLOCK, TAG_TD, 1, 512);
    }
    for (const Node &n : nodes) {
        Bytes ads, entry;
        if (n.dir) {
            const Bytes fids = identifiers(nodes, n, n.data_block);
            std::copy(fids.begin(), fids.end(), meta_bytes.begin() + long(size_t(n.data_block) * BLOCK));
            ads.resize(8);
            le32(ads.data(), uint32_t(n.size));
            le32(ads.data() + 4, n.data_block);
            entry = file_entry(FILE_DIR, AD_SHORT, n.size, blocks_of(n.size), n.unique_id, ads, n.icb);
        } else {
            uint32_t blocks = 0;
            for (const Extent &x : n.extents) {
                ads.resize(ads.size() + 16);
                long_ad(&ads[ads.size() - 16], x.length, x.block, 0);
                blocks += blocks_of(x.length);
            }
            entry = file_entry(FILE_REGULAR, AD_LONG, n.size, blocks, n.unique_id, ads, n.icb);
        }
        if (entry.size() > BLOCK)
            throw std::runtime_error("UDF writer: too many extents for one entry: " + n.path.string());
        std::copy(entry.begin(), entry.end(), meta_bytes.begin() + long(size_t(n.icb) * BLOCK));
    }
    for (uint32_t at : {meta_at, mirror_at})
        std::copy(meta_bytes.begin(), meta_bytes.end(), img.begin() + long(size_t(PARTITION_AT + at) * BLOCK));

    // The metadata file's and its mirror's entries, in the physical partition.
    for (uint32_t k : {0u, 1u}) {
        Bytes ads(8);
        le32(ads.data(), meta_blocks * BLOCK);
        le32(ads.data() + 4, k == 0 ? meta_at : mirror_at);
        const Bytes e = file_entry(k == 0 ? FILE_METADATA : FILE_METADATA_MIRROR, AD_SHORT,
                                   uint64_t(meta_blocks) * BLOCK, meta_blocks, 0, ads, k);
        std::copy(e.begin(), e.end(), img.begin() + long(size_t(PARTITION_AT + k) * BLOCK));
    }

    // The files' data.
    for (const Node &n : nodes) {
        if (n.dir || n.size == 0)
            continue;
        const Bytes data = read_file(n.path.string());
        if (data.size() != n.size)
            throw std::runtime_error("UDF writer: file changed while written: " + n.path.string());
        size_t done = 0;
        for (const Extent &x : n.extents) {
            std::copy(data.begin() + long(done), data.begin() + long(done + x.length),
                      img.begin() + long(size_t(PARTITION_AT + x.block) * BLOCK));
            done += x.length;
        }
    }
    write_file(image, img);
}
