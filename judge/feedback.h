// From the checker's result file and console text to what a judge reads: the
// exit code, score.txt, judgemessage.txt and judgeerror.txt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "judge/arguments.h"

namespace judge {

constexpr int acceptedCode = 42;
constexpr int rejectedCode = 43;
constexpr int failedCode = 1;
// The score of an accepted output: one point for each of the three categories.
constexpr int fullScore = 3;

// The three lines of a result file, texts still in code page 866.
struct Result {
    int number = 0;
    std::string description;
    std::string comment;
};

// The lines ".Result Number = ", ".Result Description = " and
// ".Check Comments = ", each ended by CR LF, and nothing else.
std::optional<Result> parseResult(std::string_view content);

struct Decision {
    int exitCode = failedCode;
    std::optional<int> score; // what score.txt holds, when it is written
};

// Pass-fail: accepted 42; wrong answer, presentation error, partially
// correct 43; never a score. Scoring: accepted 42 with fullScore, partially
// correct 42 with its points, wrong answer and presentation error 43 without
// a score. The numbers 3 to 5 are never recorded: nullopt, a failure.
std::optional<Decision> decide(int number, Mode mode);

// The checker's console text for a judge's log: CR LF becomes LF, and the
// text ends with a line end unless it is empty.
std::string consoleForLog(std::string_view console);

// judgemessage.txt of a recorded verdict: "number description", the comment
// when there is one, then the console text; UTF-8, ending with a line end.
std::string verdictMessage(const Result& result, std::string_view console);

// judgemessage.txt and judgeerror.txt of a failure: `why`, then the console text.
std::string failureMessage(std::string_view why, std::string_view console);

// Writes `content` to directory/name; false with errno set on any fault.
bool writeFeedbackFile(const std::string& directory, const char* name, std::string_view content);

} // namespace judge
