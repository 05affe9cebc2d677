#include "library/bytesource.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "library/signals.h"
#include "library/signalstate.h"
#endif

namespace library {

#if !defined(_WIN32)
// The Windows file source lives with the other Windows files.
void FileSource::close()
{
    closeFile(descriptor_);
    descriptor_ = noFile;
}

void FileSource::reset(FileHandle file)
{
    descriptor_ = file;
    const int descriptor = static_cast<int>(file);
    // A blocking read cannot tell a break that comes just before it from
    // one that never comes: where data may be slow, the read does not block
    // and the wait is one that a break ends.
    struct stat status {};
    mayWait_ = fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode) &&
               fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK) == 0;
}

long FileSource::read(unsigned char* into, std::size_t capacity)
{
    for (;;) {
        ssize_t got = ::read(static_cast<int>(descriptor_), into, capacity);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EAGAIN && mayWait_) waitReadable(static_cast<int>(descriptor_));
        else if (errno != EINTR) return -1;
        if (breakSignalled) return interrupted;
    }
}
#endif

long MemorySource::read(unsigned char* into, std::size_t capacity)
{
    if (at_ >= failAt_) return -1;
    std::size_t count = bytes_.size() - at_;
    if (count > capacity) count = capacity;
    if (failAt_ != neverFails && count > failAt_ - at_) count = failAt_ - at_;
    for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<unsigned char>(bytes_[at_ + i]);
    at_ += count;
    return static_cast<long>(count);
}

} // namespace library
