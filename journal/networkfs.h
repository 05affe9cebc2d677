// Whether a journal file would sit on a network filesystem, where SQLite's
// locks do not hold between machines and a shared journal would be corrupted.
#pragma once

#include <optional>
#include <string>

namespace journal {

// The name of the network filesystem kind with this statfs type, if it is one.
std::optional<std::string> networkFilesystemName(long type);
// The network filesystem that holds `path`, or its folder when the file does
// not exist yet; nullopt for a local one or when neither can be examined.
std::optional<std::string> networkFilesystemOf(const std::string& path);

} // namespace journal
