/*
 * Moves whole contents through file descriptors, carrying on after short reads and interruptions
 * until the end of the file or a real fault.
 */
#include "judge/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "library/writeall.h"

namespace judge {

bool writeAll(int descriptor, std::string_view bytes) { return library::writeAll(descriptor, bytes); }

bool copyAll(int from, int to)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A fault here leaves what was already copied in `to`, and the bytes read from `from` are
        // gone, so the call cannot simply be repeated.
        if (!writeAll(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return false;
    }
}

std::optional<std::string> readFile(const std::string& path)
{
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // Kept across close, which may overwrite the read's errno.
            int saved = errno;
            close(descriptor);
            errno = saved;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(descriptor);
    return content;
}

} // namespace judge
