// The end of the process. Every end passes through the console, which puts
// the terminal back first; fuzzing and unit tests replace the final step.
#pragma once

namespace library {

// A final step in place of the real end of the process; it must not return.
using ProcessEnd = void (*)(int exitCode);

// Ends the process with the exit code, through `end` when one is given.
[[noreturn]] void endProcess(int exitCode, ProcessEnd end);

// For a signal handler that has done its part: the signal raised again under
// its default action and let through, so that it does what it would have
// done without the handler (ends the process, or stops it). When that
// returns (a stop that was continued), the signal is blocked again, as it is
// inside its handler. Only async-signal-safe calls.
void actByDefault(int number);

} // namespace library
