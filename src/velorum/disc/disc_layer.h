// What the files of the disc layer share (not used outside it).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "disc.h"

struct udfread;
struct BD_Aacs;
struct BD_Bdplus;

// An aligned unit (32 source packets of 192 bytes), the unit of encryption.
constexpr int BD_DISC_UNIT = 6144;
constexpr int BD_DISC_PACKET = 192;

// One opened root. Made once and freed only by orva_discRelease (streams of
// it may be open on any thread). Every field is set while the registry's
// lock is held, before the record is handed out, and read-only afterwards,
// except the two counters; udf and aacs are used under their own locks.
struct BD_DiscRecord {
    std::string root;
    // The root's identity when opened: a changed file is opened anew.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    BD_DiscInfo info;
    int fd = -1;               // image, device or clip file
    udfread *udf = nullptr;    // image and device
    // libudfread's handle is not made for use from several threads at once.
    std::mutex udf_lock;
    std::vector<unsigned char> clip_playlist;  // clip: the title made for it
    BD_Aacs *aacs = nullptr;                   // encrypted: libaacs's handle
    BD_Bdplus *bdplus = nullptr;               // BD+: libbdplus's handle
    // Encrypted units read so far that decrypted and that did not. Written
    // and read (relaxed) by any thread reading a clip; only their being zero
    // or not matters.
    std::atomic<unsigned> units_decrypted{0};
    std::atomic<unsigned> units_failed{0};
};


// ---- raw reads (disc.cpp) ---------------------------------------------------
// A file of the disc, read at any offset without decryption.
struct BD_DiscFile {
    BD_DiscRecord *disc = nullptr;
    int fd = -1;                              // a folder's file, or the clip file
    struct udfread_file *udf_file = nullptr;  // a file in an image
    const std::vector<unsigned char> *memory = nullptr;  // a file made in memory
    long long size = 0;
};
// Opens path of disc; false with errno set (ENOENT, EISDIR, ...).
bool orva_discFileOpen(BD_DiscRecord *disc, const char *path, BD_DiscFile *file);
void orva_discFileClose(BD_DiscFile *file);
// Up to n bytes at offset at; fewer at the end, -1 on a read error.
long long orva_discFileRead(BD_DiscFile *file, void *to, size_t n, long long at);
// The whole file when it holds at most cap bytes.
BD_DiscFileResult orva_discFileSlurp(BD_DiscFile *file, size_t cap, std::vector<unsigned char> *bytes);

// ---- AACS (aacs.cpp) --------------------------------------------------------
// Opens libaacs for the disc (which has AACS/Unit_Key_RO.inf) and sets
// disc->info's state, disc ID and library_error; disc->aacs on success.
// key_file: --keydb, or null.
void orva_aacsOpen(BD_DiscRecord *disc, const char *key_file);
// Closes libaacs's handle of the disc, if any.
void orva_aacsClose(BD_DiscRecord *disc);
// Decrypts one unit in place. False, with the unit zeroed, when it does not
// decrypt to transport packets; counts either outcome on the disc.
bool orva_aacsDecryptUnit(BD_DiscRecord *disc, unsigned char *unit);
// The disc's volume ID and media key as libaacs found them; null when it
// could not (BD+ needs the first).
const uint8_t *orva_aacsVolumeId(BD_DiscRecord *disc);
const uint8_t *orva_aacsMediaKey(BD_DiscRecord *disc);
// Where libaacs looks for keys, for the user: key_file, or its own search.
std::string orva_aacsKeyPlaces(const char *key_file);
// The user's configuration folder: $XDG_CONFIG_HOME, or ~/.config.
std::string orva_userConfigFolder();
// Places joined by " and ", the home folder written as ~.
std::string orva_placesForUser(const std::vector<std::string> &places);

// ---- BD+ (bdplus.cpp) -------------------------------------------------------
// Starts libbdplus for an AACS disc that holds BD+ programs (BDSVM), after
// libaacs opened it; sets disc->info.state, and disc->bdplus on success.
void orva_bdplusOpen(BD_DiscRecord *disc);
void orva_bdplusClose(BD_DiscRecord *disc);
// Where libbdplus looks for its virtual machine's configuration.
std::string orva_bdplusConfigPlaces();
// The library file tried for BD+: $KINORO_LIBBDPLUS, or libbdplus.so.0.
const char *orva_bdplusLibraryName();
// One clip's fix-ups: opened for clip number clip, null when the disc has
// no BD+ or libbdplus refuses the clip.
struct BD_BdplusClip;
BD_BdplusClip *orva_bdplusClipOpen(BD_DiscRecord *disc, unsigned clip);
void orva_bdplusClipClose(BD_BdplusClip *clip);
// Applies the fix-ups to a decrypted unit at byte offset at of the clip.
void orva_bdplusFixUnit(BD_BdplusClip *clip, long long at, unsigned char *unit);

// ---- a bare clip (clip.cpp) -------------------------------------------------
// Whether the start of a file looks like source packets (sync bytes in the
// first packets).
bool orva_looksLikeClip(const unsigned char *start, size_t n);
// The movie playlist of a one-item title for the clip read through file: its
// streams from the clip's program map table, from its first to its last time
// stamp, no marks. Empty when the clip holds no time stamp.
std::vector<unsigned char> orva_clipPlaylist(BD_DiscFile *file);
