#include "support/run_capture.h"

namespace testing_support {

void endByThrowing(int exitCode) { throw RunEnded{exitCode}; }

RunResult runUntilEnd(const std::function<void()>& body)
{
    try {
        body();
    } catch (const RunEnded& end) {
        return {true, end.exitCode};
    }
    return {};
}

} // namespace testing_support
