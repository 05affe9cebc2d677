// A scratch directory per test for fixture files, removed afterwards.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes `bytes` to a file of that name in the directory; returns its path.
    std::string file(std::string_view name, std::string_view bytes) const;
    std::string path(std::string_view name) const;
    // The whole content of a file, or "<missing>".
    static std::string read(const std::string& path);
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
};

} // namespace testing_support
