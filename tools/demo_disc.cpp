// Writes a small demo disc (H.264 test picture, AC-3 tones, chapter marks)
// to the folder given as the only argument.
#include <cstdio>
#include <exception>

#include "media.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        ClipSpec spec;
        spec.width = 1280;
        spec.height = 720;
        spec.seconds = 40.0;
        make_title(argv[1], spec, {0.0, 10.0, 20.0, 30.0});
    } catch (const std::exception &e) {
        fprintf(stderr, "ERROR: can't make the demo disc in %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
