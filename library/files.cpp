#include "library/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace library {
namespace {

bool notThereByName(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENAMETOOLONG:
    case ELOOP:
    case ENXIO:
    case ENODEV:
        return true;
    default:
        return false;
    }
}

} // namespace

FileHandle openFile(const char* name, bool readWrite, FaultReport& faults, OpenFault& fault)
{
    for (;;) {
        int descriptor = ::open(name, (readWrite ? O_RDWR : O_RDONLY) | O_NOCTTY | O_CLOEXEC);
        if (descriptor >= 0) return descriptor;
        if (errno != EINTR) break;
        faults.actOnPendingBreak();
    }
    fault = notThereByName(errno) ? OpenFault::NotThere : OpenFault::Machine;
    return noFile;
}

void closeFile(FileHandle file)
{
    if (file != noFile) ::close(static_cast<int>(file));
}

bool fileFacts(FileHandle file, std::int64_t& size, FileIdentity& identity)
{
    struct stat status {};
    if (fstat(static_cast<int>(file), &status) != 0) return false;
    size = static_cast<std::int64_t>(status.st_size);
    identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true};
    return true;
}

std::int64_t fileOffset(FileHandle file) { return lseek(static_cast<int>(file), 0, SEEK_CUR); }

long readFileAt(FileHandle file, unsigned char* into, std::size_t count, std::int64_t offset)
{
    for (;;) {
        ssize_t got = pread(static_cast<int>(file), into, count, offset);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

} // namespace library
