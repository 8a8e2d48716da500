// Reading a small disc file whole, for the navigation readers.
#include "nav.h"

#include "engine.h"

BD_NavResult orva_readDiscFile(const char *disc_root, const char *name, size_t max_size,
                               std::vector<unsigned char> *bytes)
{
    char path[512];
    int n = snprintf(path, sizeof path, "%s/%s", disc_root, name);
    if (n < 0 || size_t(n) >= sizeof path)
        return BD_NAV_PATH_TOO_LONG;
    bool not_regular = false;
    FILE *fp = orva_openRegular(path, &not_regular);
    if (!fp)
        return not_regular ? BD_NAV_NOT_A_FILE : BD_NAV_CANT_OPEN;
    BD_NavResult result = BD_NAV_OK;
    long long size = -1;
    if (fseeko(fp, 0, SEEK_END) == 0)
        size = ftello(fp);
    if (size < 0 || fseeko(fp, 0, SEEK_SET) != 0)
        result = BD_NAV_CANT_OPEN;
    else if (size_t(size) > max_size)
        result = BD_NAV_TOO_LARGE;
    if (result == BD_NAV_OK) {
        bytes->resize(size_t(size));
        // Only the bytes that arrived are parsed: a short read leaves a
        // shorter file, which the readers then find damaged.
        bytes->resize(fread(bytes->data(), 1, size_t(size), fp));
    }
    fclose(fp);
    return result;
}

const char *orva_navReason(BD_NavResult result)
{
    switch (result) {
    case BD_NAV_OK:
        return "read";
    case BD_NAV_PATH_TOO_LONG:
        return "path too long";
    case BD_NAV_CANT_OPEN:
        return "can't open the file";
    case BD_NAV_NOT_A_FILE:
        return "not a regular file";
    case BD_NAV_TOO_LARGE:
        return "too large for a navigation file";
    case BD_NAV_TOO_SHORT:
        return "too short for a navigation file";
    case BD_NAV_WRONG_MAGIC:
        return "wrong magic";
    case BD_NAV_DAMAGED:
        return "damaged (data past the end of the file)";
    }
    return "unknown failure";
}
