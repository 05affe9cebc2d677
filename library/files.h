// Named files as the text reader opens them, on the platform's own calls:
// descriptors on POSIX, handles on Windows. What a failed open means for the
// run (whose file, whose fault) stays with the reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "library/readfault.h"

namespace library {

// An open file: a descriptor, or a Windows handle.
using FileHandle = std::intptr_t;
inline constexpr FileHandle noFile = -1;

// Which file an opened name is (device and inode, or volume and file index),
// kept so that later tests for the same file need no system call.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;
};

// Why an open failed: the file is not there by that name (missing, no
// permission, a bad or over-long name), or the machine failed (no
// descriptors, no memory, an I/O error).
enum class OpenFault : std::uint8_t { NotThere, Machine };

// Opens `name` for reading, and for writing too with `readWrite` (nothing is
// written). An open interrupted by a signal is retried, after
// `faults.actOnPendingBreak()`: a Ctrl-C while the open waits (a FIFO
// without a writer) ends the run. `noFile`, with `fault` set, on failure.
FileHandle openFile(const char* name, bool readWrite, FaultReport& faults, OpenFault& fault);
void closeFile(FileHandle file);
// The length in bytes and the identity of an open file; false when the
// system cannot tell them.
bool fileFacts(FileHandle file, std::int64_t& size, FileIdentity& identity);
// Where the next read of `file` starts; -1 where that is not known.
std::int64_t fileOffset(FileHandle file);
// Up to `count` bytes from `offset`, without moving the file's own offset:
// their count, 0 at the end, negative on failure.
long readFileAt(FileHandle file, unsigned char* into, std::size_t count, std::int64_t offset);

} // namespace library
