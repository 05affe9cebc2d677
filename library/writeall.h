// Writing a whole buffer to a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace library {

// Writes all of `bytes`, retrying after an interruption; `interrupted` is
// called before each retry (the run frame acts on a pending Ctrl-C there).
// False with errno set on any other fault. Safe in a signal handler when
// `interrupted` is.
template <class Interrupted>
bool writeAll(int descriptor, std::string_view bytes, Interrupted interrupted)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno != EINTR) return false;
            interrupted();
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

inline bool writeAll(int descriptor, std::string_view bytes)
{
    return writeAll(descriptor, bytes, [] {});
}

} // namespace library
