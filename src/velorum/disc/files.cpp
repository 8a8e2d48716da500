// Opening the disc's files for reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine.h"

FILE *orva_openRegular(const char *path, bool *not_regular)
{
    if (not_regular)
        *not_regular = false;
    // Non-blocking, so that opening a FIFO does not wait for a writer; the
    // type is then tested on the descriptor itself, so the name cannot be
    // swapped for another file between the test and the open.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE *fp = nullptr;
    if (fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode))
            fp = fdopen(fd, "rb");
        else if (not_regular)
            *not_regular = true;
    }
    if (!fp)
        close(fd);
    return fp;
}
