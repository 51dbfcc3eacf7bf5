// A library that another user could have built and named as the ODBC driver of a data link:
// loading it runs its constructor, which appends a line to the file NV_PLANTED_MARK names. The
// tests of the start's owner check show with it that a refused run loads nothing.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_driver_loaded() {
    const char *mark = getenv("NV_PLANTED_MARK");
    if (!mark)
        return;
    const int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, "loaded\n", 7) != 7) {
        // Nothing to say from a library's constructor: the test sees the line missing.
    }
    close(fd);
}
