// The end of the process and the standard streams on Windows.
#include <windows.h>

#include "library/process.h"
#include "library/standardstreams.h"

namespace library {

void endProcess(int exitCode, ProcessEnd end)
{
    if (end != nullptr) end(exitCode);
    // Nothing is buffered in the process: every text has been written when
    // its call returned.
    ExitProcess(static_cast<UINT>(exitCode & 0xFF));
}

// A handle that the caller left closed is never handed to a file the program
// opens, as a POSIX descriptor would be: text for standard error is lost,
// and nothing else.
void keepStandardStreamsOpen() {}

} // namespace library
