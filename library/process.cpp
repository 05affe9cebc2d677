#include "library/process.h"

#include <unistd.h>

#include "library/console.h"

namespace library {
namespace {
ProcessEnd processEnd = nullptr;
}

void endProcess(int exitCode)
{
    restoreConsole();
    if (processEnd != nullptr) processEnd(exitCode);
    // Nothing is buffered in the process: every text has been written when
    // its call returned, so no flushing is owed.
    _exit(exitCode & 0xFF);
}

void setProcessEnd(ProcessEnd end) { processEnd = end; }

} // namespace library
