// The end of the process. Every end passes through the console, which puts
// the terminal back first; fuzzing and unit tests replace the final step.
#pragma once

namespace library {

// A final step in place of the real end of the process; it must not return.
using ProcessEnd = void (*)(int exitCode);

// Ends the process with the exit code, through `end` when one is given.
[[noreturn]] void endProcess(int exitCode, ProcessEnd end);

} // namespace library
