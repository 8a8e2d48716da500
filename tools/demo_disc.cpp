// Writes the demo disc (H.264 test picture, AC-3 tones, chapter marks and a
// subtitle naming each chapter) to the folder given as the only argument.
#include <cstdio>
#include <exception>

#include "demo_disc.h"

int main(int argc, char **argv)
{
    // A folder name starting with '-' is taken for an option (--help), so it
    // prints the usage instead of writing a disc by that name.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    try {
        make_demo_disc(argv[1]);
    } catch (const std::exception &e) {
        fprintf(stderr, "ERROR: can't make the demo disc in %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
