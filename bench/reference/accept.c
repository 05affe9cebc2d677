/* A stand-in checker for measuring checker-validator's own peak memory: it
 * writes an accepted result file (its fourth argument) and reads nothing. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    static const char result[] = ".Result Number = 0\r\n.Result Description = ok\r\n.Check Comments = \r\n";
    if (argc != 5) return 5;
    int descriptor = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (descriptor < 0 || write(descriptor, result, sizeof result - 1) != (ssize_t)(sizeof result - 1)) return 5;
    return close(descriptor) == 0 ? 0 : 5;
}
