// checker-cms: the checker's judging as the `checker` manager of a CMS Batch
// task,
//
//     checker-cms INPUT CORRECT_OUTPUT CONTESTANT_OUTPUT
//
// with CMS's convention fixed in the program, since CMS passes no setting:
// the score on standard output (1.0 accepted, n/3 for n points, 0.0 a wrong
// answer or a presentation error), then on standard error CMS's message for
// the contestant and the jury's feedback as ADMIN_MESSAGE: lines. A failure
// of the checking exits 1, its reason on standard error. CMS runs it in a
// sandbox with nobody to ask and no lasting place to keep a journal: a pair
// of lines that differ is refused.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "checker/driver.h"
#include "judge/cms.h"
#include "judge/feedback.h"
#include "judge/judging.h"
#include "judge/texts.h"
#include "library/codepage.h"
#include "library/standardstreams.h"
#include "library/writeall.h"

namespace {

using namespace judge;

constexpr int evaluationFailed = 1;

constexpr std::string_view usage =
    "usage: checker-cms INPUT CORRECT_OUTPUT CONTESTANT_OUTPUT\n"
    "       checker-cms -h | --help | --version\n"
    "\n"
    "Judges CONTESTANT_OUTPUT by the checker's rules as the checker manager of a CMS\n"
    "Batch task: the score on standard output (1.0 accepted, 0.333... and 0.666...\n"
    "partially correct, 0.0 a wrong answer or a presentation error); on standard error\n"
    "translate:success, translate:partial or translate:wrong, then the feedback for\n"
    "the jury as ADMIN_MESSAGE: lines. Exit 0; 1 when the checking itself failed, the\n"
    "reason on standard error. A pair of lines that differ is refused.\n";

// Standard error is what CMS keeps; a closed one changes nothing.
void tell(std::string_view text) { library::writeAll(STDERR_FILENO, text); }

[[noreturn]] void failEvaluation(std::string_view why, std::string_view console)
{
    tell(wellFormedUtf8(failureMessage(why, console)));
    _exit(evaluationFailed);
}

class CmsEvaluation final : public Finish {
public:
    void finish(Judging& judging, const checker::Outcome& outcome) override
    {
        const library::Settled settled = library::settle(outcome.verdict, outcome.comment.view());
        if (settled.verdict == library::Verdict::Fail)
            failEvaluation(library::utf8FromCp866(settled.comment.view()), judging.screen().text());
        if (library::lookOf(settled.verdict).kind == library::VerdictKind::Partial)
            checker::showCategories(judging.console(), outcome);
        const int number = static_cast<std::int8_t>(settled.verdict);
        // Without the score CMS has no evaluation: a failure, not a silent zero.
        if (!library::writeAll(STDOUT_FILENO, cmsScore(number) + "\n"))
            failEvaluation(std::string(texts::cannotWriteScore) + std::strerror(errno), judging.screen().text());
        tell(cmsStandardError(number,
                              verdictFeedback(settled, outcome, judging.answerReader(), {}, judging.screen().text())));
        _exit(0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    library::keepStandardStreamsOpen();
    // A closed pipe or a file-size limit must fail a write, not end the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() == 1 && (words[0] == "-h" || words[0] == "--help"))
        return library::writeAll(STDOUT_FILENO, usage) ? 0 : evaluationFailed;
    if (words.size() == 1 && words[0] == "--version")
        return library::writeAll(STDOUT_FILENO, std::string("checker-cms ") + CHECKER_VERSION + "\n")
                   ? 0
                   : evaluationFailed;
    if (words.size() != 3) {
        tell(usage);
        return evaluationFailed;
    }
    Judging judging;
    RefusingOperator nobody(judging);
    CmsEvaluation evaluation;
    // A missing contestant output is the contestant's presentation error, as
    // the checker has it.
    judging.judge({words[0], words[1], words[2]}, nobody, evaluation);
}
