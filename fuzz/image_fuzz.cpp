// Fuzz target: bytes taken as a disc image (or any file given as the disc
// root). Whatever the file holds, the disc layer must open it or say why,
// and every file it lists must read within its size: the title listing, the
// playlist reader and the clip reads go through it as the player's do.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disc/disc.h"
#include "m2ts.h"
#include "velorum.h"

namespace {

FILE *sink;
std::string image;

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "image invariant broken: %s\n", what);
        abort();
    }
}

// Reads every file of folder path of the disc, and of its subfolders.
void read_all(const char *root, const std::string &path, int depth)
{
    std::vector<std::string> names;
    if (depth > 4 || !orva_discList(root, path.c_str(), &names))
        return;
    for (const std::string &name : names) {
        const std::string p = path.empty() ? name : path + "/" + name;
        if (orva_discIsFolder(root, p.c_str())) {
            read_all(root, p, depth + 1);
            continue;
        }
        std::vector<unsigned char> bytes;
        const long long size = orva_discFileSize(root, p.c_str());
        if (orva_discReadFile(root, p.c_str(), 1 << 20, &bytes) == BD_DISC_FILE_OK)
            require(static_cast<long long>(bytes.size()) == size, "a whole file has the size its entry gives");
        if (FILE *fp = orva_discOpen(root, p.c_str())) {
            unsigned char unit[M2TS_UNIT_SIZE];
            for (int k = 0; k < 8 && m2tsReadUnit(fp, k, unit) == 0; k++)
                ;
            fclose(fp);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (!sink) {
        sink = fopen("/dev/null", "w");
        const char *dir = getenv("KINORO_FUZZ_TMP");
        image = std::string(dir ? dir : "/tmp") + "/fuzz-image-" + std::to_string(getpid()) + ".iso";
    }
    FILE *f = fopen(image.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    const char *root = image.c_str();
    const BD_DiscInfo info = orva_discInfo(root);
    if (info.state != BD_DISC_READY)
        require(orva_discExplain(sink, root, true), "a disc that cannot be read says why");
    read_all(root, "", 0);
    BD_Options opt;
    orva_printTitles(sink, sink, root, opt);
    orva_explainOpenFailure(sink, root, 0, true);
    orva_discRelease(root);
    unlink(root);
    return 0;
}
