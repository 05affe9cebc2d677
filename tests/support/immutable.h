// Puts the immutable flag on a file for a test's lifetime, so that it opens
// for reading but not for reading and writing, even for root; the flag comes
// off again however the test ends.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

namespace testing_support {

class Immutable {
public:
    explicit Immutable(std::string path) : path_(std::move(path))
    {
        set_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable()
    {
        if (set_) std::system(("chattr -i '" + path_ + "' 2>/dev/null").c_str());
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    // False when the flag could not be set (no chattr, or no right to it).
    bool set() const { return set_; }

private:
    std::string path_;
    bool set_ = false;
};

} // namespace testing_support
