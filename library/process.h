// The end of the process. Every end passes here, so that the terminal is
// restored first; fuzzing and unit tests replace the final step.
#pragma once

namespace library {

[[noreturn]] void endProcess(int exitCode);

// The step after the terminal is restored; it must not return. Null puts
// back the real end of the process.
using ProcessEnd = void (*)(int exitCode);
void setProcessEnd(ProcessEnd end);

} // namespace library
