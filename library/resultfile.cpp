#include "library/resultfile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "library/signalstate.h"
#include "library/writeall.h"

namespace library {
namespace {

constexpr char temporaryTail[] = ".checker-XXXXXX.tmp";
constexpr int temporarySuffixLength = 4; // ".tmp", after the random part
// The form of a temporary name where the result's own name leaves no room.
constexpr char shortTemporaryName[] = "checker-XXXXXX.tmp";

FileIdentity identityOf(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true};
}

bool same(const FileIdentity& a, const FileIdentity& b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// The name whose directory entry holds the file that `name` names: its
// symbolic links followed one by one (a dangling one to where it points).
// False where that cannot be told by name.
bool entryOf(const char* name, std::string& entry)
{
    entry = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0) return errno == ENOENT;
        if (!S_ISLNK(status.st_mode)) return true;
        char link[PATH_MAX];
        ssize_t length = ::readlink(entry.c_str(), link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof link) return false;
        std::string next(link, static_cast<std::size_t>(length));
        if (next.front() != '/') {
            std::size_t slash = entry.rfind('/');
            next = (slash == std::string::npos ? std::string() : entry.substr(0, slash + 1)) + next;
        }
        entry = std::move(next);
    }
    return false;
}

// Holds off every signal that would end the process from outside while a
// temporary file exists, so that only a kill can leave it behind. Faults of
// the program itself stay deliverable.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        sigset_t set;
        sigfillset(&set);
        // Ctrl-C only marks a break, which is looked at before the rename.
        for (int letIn : {SIGINT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&set, letIn);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

int openRetrying(const char* name, int flags, ResultChecks& checks)
{
    for (;;) {
        int descriptor = ::open(name, flags | O_NOCTTY | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EINTR) return descriptor;
        checks.actOnPendingBreak();
    }
}

bool writeWhole(int descriptor, std::string_view content, ResultChecks& checks)
{
    // A Ctrl-C while the write waits (a FIFO whose reader is slow) is a
    // break; any other interruption is retried.
    return writeAll(descriptor, content, [&checks] { checks.actOnPendingBreak(); });
}

// Written where it is: a FIFO, a device, or a regular file that cannot be
// replaced. A FIFO that nobody reads fails at once instead of waiting for
// a reader. The content goes in one write, which an ending process does not
// split. A regular file longer than it is emptied first, on a handle of its
// own: ext4 flushes a file on the close that follows its truncation to
// zero, and that close has nothing to flush. A FIFO is opened once: its
// reader would take the first close for the end of the result.
bool writeInPlace(const char* name, std::string_view content, ResultChecks& checks)
{
    struct stat existing {};
    const bool exists = ::stat(name, &existing) == 0;
    const bool regular = !exists || S_ISREG(existing.st_mode);
    if (exists && regular && existing.st_size > static_cast<off_t>(content.size())) {
        int emptied = openRetrying(name, O_WRONLY | O_TRUNC, checks);
        if (emptied < 0) return false;
        if (::close(emptied) != 0) return false;
    }
    int descriptor = openRetrying(name, O_WRONLY | O_CREAT | (regular ? 0 : O_NONBLOCK), checks);
    if (descriptor < 0) return false;
    // Opened without waiting; the writes may wait for a slow reader.
    if (!regular) ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    bool written = writeWhole(descriptor, content, checks);
    // A failed write (a full disk, a file size limit) may have left the old
    // content, or new over part of it: nothing of either may stay.
    if (!written && regular) {
        [[maybe_unused]] int emptied = ::ftruncate(descriptor, 0);
    }
    bool closed = ::close(descriptor) == 0;
    return written && closed;
}

// A new file beside `entry`, named after it; -1 when the folder takes none.
int createTemporary(const std::string& entry, std::string& temporary)
{
    std::size_t slash = entry.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : entry.substr(0, slash + 1);
    temporary = entry + temporaryTail;
    int descriptor = ::mkostemps(temporary.data(), temporarySuffixLength, O_CLOEXEC);
    if (descriptor < 0 && errno == ENAMETOOLONG) {
        temporary = folder + shortTemporaryName;
        descriptor = ::mkostemps(temporary.data(), temporarySuffixLength, O_CLOEXEC);
    }
    return descriptor;
}

enum class Replacement : std::uint8_t {
    Written,
    Emptied, // the content failed: the result is an empty file now
    Failed,  // the content failed and nothing was replaced
    Refused, // the folder took no new file, or refused the rename
    Broken,  // a break came: nothing was replaced
};

// The file at `entry` replaced by a new one that holds `content`, made
// beside it and renamed over it; `existing` is the old file, if any.
Replacement replaceBeside(const std::string& entry, std::string_view content, const struct stat* existing)
{
    EndingSignalsHeld held;
    std::string temporary;
    int descriptor = createTemporary(entry, temporary);
    if (descriptor < 0) return Replacement::Refused;
    // The new file looks as the old one did; a new one as open(2) makes it.
    if (existing != nullptr) {
        [[maybe_unused]] int owned = ::fchown(descriptor, existing->st_uid, existing->st_gid);
        ::fchmod(descriptor, existing->st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(descriptor, 0666 & ~mask);
    }
    const bool written = writeAll(descriptor, content);
    const bool closed = ::close(descriptor) == 0;
    const bool whole = written && closed;
    // A failed write (a full disk, a file size limit) or close: the result
    // becomes empty, so that no earlier verdict passes for this run's.
    const bool empty = !whole && ::truncate(temporary.c_str(), 0) == 0;
    // Ctrl-C is let in: one that came by now keeps the result as it was.
    if (breakSignalled || (!whole && !empty) || ::rename(temporary.c_str(), entry.c_str()) != 0) {
        ::unlink(temporary.c_str());
        if (breakSignalled) return Replacement::Broken;
        return whole ? Replacement::Refused : Replacement::Failed;
    }
    return whole ? Replacement::Written : Replacement::Emptied;
}

} // namespace

bool identityOfName(const char* name, FileIdentity& identity)
{
    struct stat status {};
    if (::stat(name, &status) != 0) return false;
    identity = identityOf(status);
    return true;
}

bool writeResultFile(const char* name, std::string_view content, ResultChecks& checks)
{
    struct stat existing {};
    const bool exists = ::stat(name, &existing) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && checks.isRunFile(identityOf(existing))) return false;
    if (exists && S_ISDIR(existing.st_mode)) return false;
    if (exists && !S_ISREG(existing.st_mode)) return writeInPlace(name, content, checks);
    // The entry to replace must hold this very file: a name that reaches it
    // otherwise (/proc/self/fd/1) is written through as it is, and so is a
    // file with other names.
    std::string entry;
    struct stat found {};
    const bool replaceable =
        entryOf(name, entry) &&
        (exists ? ::lstat(entry.c_str(), &found) == 0 && same(identityOf(found), identityOf(existing)) &&
                      existing.st_nlink == 1
                : ::lstat(entry.c_str(), &found) != 0);
    if (!replaceable) return writeInPlace(name, content, checks);
    // An old file that cannot be written is not replaced either; kept open
    // to empty it where the new content fails.
    int old = -1;
    if (exists && (old = openRetrying(name, O_WRONLY, checks)) < 0) return false;
    const Replacement replacement = replaceBeside(entry, content, exists ? &existing : nullptr);
    if (replacement == Replacement::Failed && old >= 0) {
        [[maybe_unused]] int emptied = ::ftruncate(old, 0);
    }
    if (old >= 0) ::close(old);
    checks.actOnPendingBreak();
    switch (replacement) {
    case Replacement::Written: return true;
    case Replacement::Refused: return exists && writeInPlace(name, content, checks);
    case Replacement::Emptied:
    case Replacement::Failed:
    case Replacement::Broken: break;
    }
    return false;
}

} // namespace library
