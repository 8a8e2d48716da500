// Fuzz target: bytes as a disc's button sound file into its reader.
#include <cstdlib>
#include <string>

#include "menu_sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BD_MenuSounds sounds;
    std::string why;
    if (!orva_parseMenuSounds(data, size, &sounds, &why)) {
        if (why.empty())
            abort();  // a refusal says why
        return 0;
    }
    // Whole frames of one or two channels; sounds may share their bytes, but
    // none holds more than the file.
    for (const BD_MenuSound &s : sounds.sounds)
        if ((s.channels != 1 && s.channels != 2) || s.samples.size() % size_t(s.channels) != 0 ||
            s.samples.size() * 2 > size)
            abort();
    return 0;
}
