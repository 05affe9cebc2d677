// Runs a piece of the program until it ends the process, in-process: the end
// of the process becomes an exception that carries the exit code, and the
// library and checker state is put back to that of a fresh process.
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

// Fresh library and checker state, the fake terminal bound, and the end of
// the process caught. Call once per test, before the code under test.
void resetRun(FakeTerminal& terminal);

// Runs `body`; when it ends the process, the result says with which code.
RunResult runUntilEnd(const std::function<void()>& body);

} // namespace testing_support
