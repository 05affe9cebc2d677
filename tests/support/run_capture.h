// Runs a piece of the program until it ends the process, in-process: the end
// of the process becomes an exception that carries the exit code. The run's
// own state lives in the `library::Run` (or `library::Console`) that each
// test makes with `endByThrowing` as its end.
#pragma once

#include <functional>
#include <string>

#include "support/fake_terminal.h"

namespace testing_support {

struct RunEnded {
    int exitCode;
};

struct RunResult {
    bool ended = false; // false: the code returned without ending the run
    int exitCode = -1;
};

// The end of the process for a console or run under test: throws `RunEnded`.
[[noreturn]] void endByThrowing(int exitCode);

// Runs `body`; when it ends the process, the result says with which code.
RunResult runUntilEnd(const std::function<void()>& body);

} // namespace testing_support
