// checker-validator: the checker's judging behind the output-validator
// interface of today's judges,
//
//     checker-validator INPUT ANSWER FEEDBACK_DIR [ARGUMENTS...] < OUTPUT
//     EJUDGE=1 checker-validator INPUT OUTPUT ANSWER
//
// It judges in its own process by the checker's rules: INPUT and ANSWER are
// read where they are (read-only data is enough), the output from standard
// input as it comes (or from OUTPUT under ejudge). The verdict becomes the
// exit code (42 accepted, 43 rejected, 1 when the checking failed) and
// FEEDBACK_DIR/judgemessage.txt tells the verdict, the comment, where the
// differences lie and the console's text in UTF-8. With the argument `score`
// a partially correct output is accepted with its points in score.txt.
//
// Nobody is at a terminal here: a pair of lines that differ is refused. With
// the argument decisions=PATH the decisions journal at PATH decides instead
// (judge/journaloperator.h); a pair nobody has decided yet is recorded there as
// pending and refused.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checker/driver.h"
#include "journal/journal.h"
#include "judge/arguments.h"
#include "judge/feedback.h"
#include "judge/journaloperator.h"
#include "judge/judging.h"
#include "judge/texts.h"
#include "library/codepage.h"
#include "library/standardstreams.h"
#include "library/writeall.h"

namespace {

using namespace judge;

// Standard error is for people watching; a closed or full one changes nothing.
void tell(const std::string& text)
{
    if (!text.empty()) library::writeAll(STDERR_FILENO, wellFormedUtf8(text));
}

// Where the feedback goes: DOMjudge and Kattis-format tools read the feedback
// directory (and DOMjudge adds standard error to judgemessage.txt, so nothing
// said there goes to standard error too); ejudge keeps standard error in its
// protocol and reads a score from standard output.
class Reporter {
public:
    explicit Reporter(const Arguments& arguments) : arguments_(arguments) {}

    // A failure of the checking: the message told; the exit code.
    int fail(const std::string& why, const std::string& console = {}) const
    {
        if (arguments_.judge == JudgeKind::Ejudge) {
            tell(failureMessage(why, console));
            return ejudgeFailedCode;
        }
        const FailureFeedback files = failureFeedback(wellFormedUtf8(why), wellFormedUtf8(console));
        const std::string& feedback = arguments_.feedback;
        bool written = writeFeedbackFile(feedback, "judgemessage.txt", files.judgeMessage);
        written = writeFeedbackFile(feedback, "judgeerror.txt", files.judgeError) && written;
        if (!written)
            tell(std::string(texts::cannotWriteFeedback) + feedback + ": " + std::strerror(errno) + "\n" +
                 failureMessage(why, console));
        return failedCode;
    }

    // A verdict with its feedback text: the exit code, and perhaps a score.
    int verdict(const std::string& text, const Decision& decision) const
    {
        const std::string message = wellFormedUtf8(text);
        if (arguments_.judge == JudgeKind::Ejudge) {
            tell(message);
            if (decision.score && !library::writeAll(STDOUT_FILENO, std::to_string(*decision.score) + "\n"))
                return fail(std::string(texts::cannotWriteScore) + std::strerror(errno));
            return decision.exitCode;
        }
        const std::string& feedback = arguments_.feedback;
        if (!writeFeedbackFile(feedback, "judgemessage.txt", message))
            return fail(std::string(texts::cannotWrite) + feedback + "/judgemessage.txt: " + std::strerror(errno));
        if (decision.score && !writeFeedbackFile(feedback, "score.txt", std::to_string(*decision.score) + "\n"))
            return fail(std::string(texts::cannotWrite) + feedback + "/score.txt: " + std::strerror(errno));
        return decision.exitCode;
    }

private:
    const Arguments& arguments_;
};

bool isDirectory(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// What the judge tells of the run, for the journal: ejudge's run and test
// numbers, or the feedback folder, which DOMjudge and Kattis-format tools
// make for each run (as an absolute path: DOMjudge names it relatively).
std::string runOf(const Arguments& arguments)
{
    if (arguments.judge == JudgeKind::Ejudge) return ejudgeRun(processEnvironment());
    char* absolute = realpath(arguments.feedback.c_str(), nullptr);
    if (absolute == nullptr) return arguments.feedback;
    std::string run = absolute;
    std::free(absolute);
    return run;
}

// A journal file whose folder does not exist: which folder, and what to
// create; empty otherwise (a server's journal, or a folder that is there).
std::string missingFolderAdvice(const std::string& decisions)
{
    if (decisions.starts_with("mariadb://")) return {};
    const std::size_t slash = decisions.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : decisions.substr(0, slash);
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0 || errno != ENOENT) return {};
    return std::string(texts::noJournalFolder) + folder + std::string(texts::createJournalFolder) + folder +
           std::string(texts::createJournalFolderEnd);
}

std::string versionText() { return std::string("checker-validator ") + CHECKER_VERSION + "\n"; }

// The run's end, told to the judge: the journal's decisions first, when
// there is a journal, then the verdict's feedback and exit code.
class Validation final : public Finish {
public:
    Validation(const Arguments& arguments, const Reporter& reporter, std::unique_ptr<journal::Journal> journal,
               JournalOperator* decisions)
        : arguments_(arguments), reporter_(reporter), journal_(std::move(journal)), decisions_(decisions)
    {
    }

    void finish(Judging& judging, const checker::Outcome& outcome) override
    {
        const int code = report(judging, outcome);
        // Closed before the end: the journal's side files go with it.
        journal_.reset();
        _exit(code);
    }

private:
    int report(Judging& judging, const checker::Outcome& ended)
    {
        checker::Outcome outcome = ended;
        std::string pending;
        if (decisions_ != nullptr) {
            JournalOperator::Conclusion conclusion = decisions_->conclude(ended);
            if (!conclusion.error.empty()) return reporter_.fail(conclusion.error, judging.screen().text());
            outcome = conclusion.outcome;
            pending = std::move(conclusion.pending);
        }
        const library::Settled settled = library::settle(outcome.verdict, outcome.comment.view());
        // The check's own failure: its comment says why, the console what came before.
        if (settled.verdict == library::Verdict::Fail)
            return reporter_.fail(library::utf8FromCp866(settled.comment.view()), judging.screen().text());
        if (library::lookOf(settled.verdict).kind == library::VerdictKind::Partial)
            checker::showCategories(judging.console(), outcome);
        const int number = static_cast<std::int8_t>(settled.verdict);
        const std::optional<Decision> decision = arguments_.judge == JudgeKind::Ejudge
                                                     ? decideForEjudge(number, arguments_.mode, arguments_.maxScore)
                                                     : decide(number, arguments_.mode);
        return reporter_.verdict(
            verdictFeedback(settled, outcome, judging.answerReader(), pending, judging.screen().text()), *decision);
    }

    const Arguments& arguments_;
    const Reporter& reporter_;
    std::unique_ptr<journal::Journal> journal_;
    JournalOperator* decisions_;
};

} // namespace

int main(int argc, char** argv)
{
    library::keepStandardStreamsOpen();
    // A feedback file or standard error on a closed pipe must fail a write,
    // not end the process; so must a write beyond a file-size limit.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    Parsed parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc), processEnvironment());
    const Arguments& arguments = parsed.arguments;
    const bool ejudge = arguments.judge == JudgeKind::Ejudge;
    switch (parsed.kind) {
    case Parsed::Kind::Help:
        return library::writeAll(STDOUT_FILENO, usageText()) ? 0 : failureCode(arguments.judge);
    case Parsed::Kind::Version:
        return library::writeAll(STDOUT_FILENO, versionText()) ? 0 : failureCode(arguments.judge);
    case Parsed::Kind::Usage:
        tell(usageText());
        return failureCode(arguments.judge);
    case Parsed::Kind::Invalid:
        tell("checker-validator: " + parsed.error + "\n");
        return failureCode(arguments.judge);
    case Parsed::Kind::Run:
        break;
    }
    if (!ejudge && !isDirectory(arguments.feedback)) {
        tell(std::string(texts::noFeedbackDirectory) + arguments.feedback + "\n");
        return failedCode;
    }
    tell(ignoredNotice(arguments));

    const Reporter reporter(arguments);
    std::unique_ptr<journal::Journal> journal;
    if (arguments.decisions) {
        std::string error;
        journal = journal::openJournalForRun(*arguments.decisions, error);
        if (!journal) return reporter.fail(error + missingFolderAdvice(*arguments.decisions));
    }
    Judging judging;
    RefusingOperator nobody(judging);
    std::optional<JournalOperator> decisions;
    if (journal)
        decisions.emplace(*journal, *arguments.decisions,
                          journal::Sighting{arguments.input, arguments.answer, runOf(arguments)}, judging.console(),
                          judging.screen());
    checker::Operator& judge = decisions ? static_cast<checker::Operator&>(*decisions) : nobody;
    Validation validation(arguments, reporter, std::move(journal), decisions ? &*decisions : nullptr);
    // ejudge names the output file; a missing one is the contestant's
    // presentation error, as the checker has it.
    judging.judge({arguments.input, arguments.answer, ejudge ? arguments.output : std::string()}, judge, validation);
}
