/* The floor for one run: open the three files of a check and read each to
 * the end with 64 KiB requests, and nothing else. Built static. A fourth
 * argument (the result file) is accepted and ignored, so both programs take
 * the checker's command line. */
#include <fcntl.h>
#include <unistd.h>

#ifndef REQUEST
#define REQUEST 65536
#endif

static unsigned char buffer[REQUEST];

int main(int argc, char **argv)
{
    if (argc < 4) return 5;
    for (int i = 1; i <= 3; ++i) {
        int fd = open(argv[i], O_RDONLY);
        if (fd < 0) return 5;
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        }
        close(fd);
        if (got < 0) return 5;
    }
    return 0;
}
