// Whole reads and writes on file descriptors, retried after interruptions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace judge {

// Writes all of `bytes`; false with errno set on a fault.
bool writeAll(int descriptor, std::string_view bytes);

// Copies everything from `from` to `to`; false with errno set on a fault.
bool copyAll(int from, int to);

// The whole content of a file; nullopt with errno set when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

} // namespace judge
