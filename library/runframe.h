// The run frame: start-up from the command line, the three standard readers,
// and `quit`, the one orderly end of a run, which shows or records the
// verdict and chooses the exit code.
#pragma once

#include <cstdint>
#include <string_view>

#include "library/textreader.h"
#include "library/verdict.h"

namespace library {

// Library state, process-wide.
// The result file's name, viewing command-line argument 4 whole; empty when
// no result file is to be written.
extern std::string_view resultFileName;
extern TextReader inputReader;
extern TextReader outputReader;
extern TextReader answerReader;

// Process start-up: floating-point mode, console, then `initChecker` on the
// command line given.
void startUp(int argc, char** argv);

// Sets round to nearest with 64-bit significands for all floating-point work.
void prepareFloatingPoint();

// Checks for 3 or 4 arguments (else `Fail` with the usage text), takes the
// result file name and opens the input, output and answer readers.
void initChecker();
// The command line that `initChecker` reads; `startUp` sets it.
void setCommandLine(int argc, char** argv);

// Ends the run with the verdict and comment: the status text and comment on
// the console, or the result file; then the exit code. Never returns.
[[noreturn]] void quit(Verdict verdict, std::string_view comment);
// `quit` with the verdict 6 + points, wrapped to 8 bits.
[[noreturn]] void quitPartial(std::int16_t points, std::string_view comment);

} // namespace library
