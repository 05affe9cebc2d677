#include "library/process.h"

#include <signal.h>
#include <unistd.h>

namespace library {

void endProcess(int exitCode, ProcessEnd end)
{
    if (end != nullptr) end(exitCode);
    // Nothing is buffered in the process: every text has been written when
    // its call returned, so no flushing is owed.
    _exit(exitCode & 0xFF);
}

void actByDefault(int number)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(number, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    raise(number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
}

} // namespace library
