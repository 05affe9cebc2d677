// How a text reader's fault ends the run, and a Ctrl-C while the reader
// waits for a file. The reader names the verdict and the message; whoever it
// reports to (the run frame) shows, records and exits. Kept apart so that the
// reader and the run frame do not include each other.
#pragma once

#include <cstdlib>
#include <string_view>

#include "library/verdict.h"

namespace library {

class FaultReport {
public:
    // Ends the run with the verdict and the message. Never returns.
    [[noreturn]] void fault(Verdict verdict, std::string_view message)
    {
        endRun(verdict, message);
        std::abort(); // an `endRun` that returned would let the reader go on
    }
    // A Ctrl-C that is pending ends the run now, as at a console call.
    virtual void actOnPendingBreak() = 0;

protected:
    ~FaultReport() = default;

private:
    // Must not return.
    virtual void endRun(Verdict verdict, std::string_view message) = 0;
};

} // namespace library
