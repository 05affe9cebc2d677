#include "library/process.h"

#include <unistd.h>

namespace library {

void endProcess(int exitCode, ProcessEnd end)
{
    if (end != nullptr) end(exitCode);
    // Nothing is buffered in the process: every text has been written when
    // its call returned, so no flushing is owed.
    _exit(exitCode & 0xFF);
}

} // namespace library
