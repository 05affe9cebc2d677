// From a judged test's verdict and console text to what a judge reads: the
// exit code, score.txt, judgemessage.txt and judgeerror.txt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "checker/outcome.h"
#include "judge/arguments.h"
#include "library/runframe.h"
#include "library/textreader.h"

namespace judge {

// Kattis-format judges and DOMjudge.
constexpr int acceptedCode = 42;
constexpr int rejectedCode = 43;
constexpr int failedCode = 1;
// ejudge, which also reads 1 as a wrong answer and 2 as a presentation
// error, and anything else as a failure of the checking.
constexpr int ejudgeAcceptedCode = 0;
constexpr int ejudgePresentationErrorCode = 4;
constexpr int ejudgeWrongAnswerCode = 5;
constexpr int ejudgeFailedCode = 6;
// The score of an accepted output: one point for each of the three categories.
constexpr int fullScore = 3;

struct Decision {
    int exitCode = failedCode;
    std::optional<int> score; // what score.txt holds, when it is written
};

// Pass-fail: accepted 42; wrong answer, presentation error, partially
// correct 43; never a score. Scoring: accepted 42 with fullScore, partially
// correct 42 with its points, wrong answer and presentation error 43 without
// a score. The numbers 3 to 5 are never recorded: nullopt, a failure.
std::optional<Decision> decide(int number, Mode mode);

// ejudge: accepted 0, presentation error 4, wrong answer and partially
// correct 5. Scoring adds the score for standard output: accepted
// `maxScore`, wrong answer 0, partially correct with n points n * maxScore / 3
// rounded down, a presentation error none (ejudge reads none there). A
// failure, as for decide: nullopt.
std::optional<Decision> decideForEjudge(int number, Mode mode, int maxScore);

// The exit code of a failure of the checking for the judge.
int failureCode(JudgeKind judge);

// The checker's console text for a judge's log: CR LF becomes LF, and the
// text ends with a line end unless it is empty.
std::string consoleForLog(std::string_view console);

// judgemessage.txt's head for a verdict: "number description" and the
// comment when there is one, each on a line; the texts are code page 866
// and written as UTF-8, a line end inside the comment as '?'.
std::string verdictMessage(int number, std::string_view description, std::string_view comment);

// Where the differences that decided the verdict lie, as lines of
// judgemessage.txt, one for each, e.g. "bits: строка 7 выходного файла,
// строка 6 верного ответа: ожидалось 16, выведено 17"; the answer's lines
// are found by reading `answer`'s file again. A line not known is left out.
std::string placesMessage(const checker::Places& places, const library::TextReader& answer);

// A judged test's feedback for a jury: the verdict's head, where the
// differences lie, what is pending in a journal, then the console text.
std::string verdictFeedback(const library::Settled& settled, const checker::Outcome& outcome,
                            const library::TextReader& answer, std::string_view pending, std::string_view console);

// A failure told in one text (ejudge's protocol, CMS's standard error):
// `why`, then the console text.
std::string failureMessage(std::string_view why, std::string_view console);

// A failure told in the two feedback files. judgeerror.txt says why, alone,
// as tools of the Kattis format read it; judgemessage.txt holds what the
// check showed before it. DOMjudge shows judgeerror.txt after
// judgemessage.txt, so the jury reads each once.
struct FailureFeedback {
    std::string judgeMessage;
    std::string judgeError;
};
FailureFeedback failureFeedback(std::string_view why, std::string_view console);

// The text with every byte that is not part of well-formed UTF-8 written as
// U+FFFD, so that a jury's file name in any encoding leaves a feedback file
// UTF-8.
std::string wellFormedUtf8(std::string_view text);

// Writes `content` to directory/name; false with errno set on any fault.
bool writeFeedbackFile(const std::string& directory, const char* name, std::string_view content);

} // namespace judge
