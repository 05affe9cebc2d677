// Where a text reader's bytes come from: an open file in the program, a
// memory buffer in tests. A source only reads; the reader above it keeps the
// buffer and the look-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/files.h"

namespace library {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `capacity` bytes into `into`: their count, 0 at the end of the
    // data, negative when reading failed. The end and a failure stay apart.
    virtual long read(unsigned char* into, std::size_t capacity) = 0;
    // Bytes delivered so far; -1 where that is not known.
    virtual std::int64_t delivered() const { return -1; }
};

// An open file descriptor, read from its current offset. A read that waits
// for data (a pipe or FIFO whose writer is slow) ends when a Ctrl-C arrives,
// with `interrupted`, so that the caller acts on the break and, if it
// returns, reads again. The source owns the descriptor from `reset` until
// `close`.
class FileSource final : public ByteSource {
public:
    static constexpr long interrupted = -2;

    void reset(FileHandle descriptor);
    FileHandle descriptor() const { return descriptor_; }
    void close();
    long read(unsigned char* into, std::size_t capacity) override;

private:
    FileHandle descriptor_ = noFile;
    bool mayWait_ = false; // not a regular file: read without blocking, wait apart
};

// Bytes held in memory (not copied: they must outlive the source). A read
// fails once `failAt` bytes have been delivered, to stand for a read error
// of the operating system; by default none fails.
class MemorySource final : public ByteSource {
public:
    static constexpr std::size_t neverFails = static_cast<std::size_t>(-1);

    explicit MemorySource(std::string_view bytes, std::size_t failAt = neverFails) : bytes_(bytes), failAt_(failAt) {}
    long read(unsigned char* into, std::size_t capacity) override;
    std::int64_t delivered() const override { return static_cast<std::int64_t>(at_); }

private:
    std::string_view bytes_;
    std::size_t failAt_;
    std::size_t at_ = 0;
};

} // namespace library
