// The result file on the file system: however the run ends, a regular result
// file is the old one unchanged (or absent), or the whole new content, for
// the new content is written beside it and renamed over it. What cannot be
// replaced so (a FIFO, a terminal, /dev/stdout) is written directly.
#pragma once

#include <string_view>

#include "library/textreader.h"

namespace library {

// What the result step asks of the run while it writes.
class ResultChecks {
public:
    // True when `identity` is one of the run's own files (by any name).
    virtual bool isRunFile(const FileIdentity& identity) const = 0;
    // A break that is pending ends the run now; otherwise returns.
    virtual void actOnPendingBreak() = 0;

protected:
    ~ResultChecks() = default;
};

// The file that `name` names now, its links followed; false when there is none.
bool identityOfName(const char* name, FileIdentity& identity);

// Makes `content` the whole of the file `name`. False, with nothing written,
// when the name is one of the run's files, a directory, a file that does not
// open for writing or a FIFO that nobody reads; false too when a write or the
// close fails, and then the result file is left empty: an earlier verdict in
// it must not pass for this run's.
//
// A regular file is replaced by a rename: the new content goes first into
// "<name>.checker-XXXXXX.tmp" beside it (the target of its links), which
// never stays behind, but for a kill (SIGKILL, a power cut) before the
// rename. Where the folder takes no new file or refuses the rename, and
// where the file has other names (hard links) that must see the verdict
// too, it is written in place as a device is: emptied first when it is
// longer than the content, so that a kill leaves it old, empty or new.
bool writeResultFile(const char* name, std::string_view content, ResultChecks& checks);

} // namespace library
