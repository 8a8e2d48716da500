// Reading a small disc file whole, for the navigation readers.
#include "nav.h"

#include <cstring>

#include "disc/byte_reader.h"
#include "disc/disc.h"

// Translates the disc layer's read outcome into the BD_NavResult that the navigation readers
// share. orva_navHead then checks the magic and takes the version from the bytes read, and
// orva_navReason words whichever result comes back.
BD_NavResult orva_readDiscFile(const char *disc_root, const char *name, size_t max_size,
                               std::vector<unsigned char> *bytes)
{
    switch (orva_discReadFile(disc_root, name, max_size, bytes)) {
    case BD_DISC_FILE_OK:
        return BD_NAV_OK;
    case BD_DISC_FILE_NOT_REGULAR:
        return BD_NAV_NOT_A_FILE;
    case BD_DISC_FILE_TOO_LARGE:
        return BD_NAV_TOO_LARGE;
    // A missing file and a failed read both leave the switch and end as BD_NAV_CANT_OPEN.
    case BD_DISC_FILE_MISSING:
    case BD_DISC_FILE_READ_ERROR:
        break;
    }
    return BD_NAV_CANT_OPEN;
}

const char *orva_navReason(BD_NavResult result)
{
    switch (result) {
    case BD_NAV_OK:
        return "read";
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

BD_NavResult orva_navHead(BD_ByteReader &r, const char *magic, BD_Chars4 *version)
{
    // Must come first, since memcmp reads r.data directly: a 7-byte file is too short even when
    // its magic matches.
    if (!r.has(0, 8))
        return BD_NAV_TOO_SHORT;
    if (memcmp(r.data, magic, 4) != 0)
        return BD_NAV_WRONG_MAGIC;
    r.bytes(4, version->data(), 4);
    // orva_parseIndex tests this result as a condition, so BD_NAV_OK has to stay zero.
    return BD_NAV_OK;
}
