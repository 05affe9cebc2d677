// checker-validator: the checker behind the output-validator interface of
// today's judges,
//
//     checker-validator INPUT ANSWER FEEDBACK_DIR [ARGUMENTS...] < OUTPUT
//
// INPUT, ANSWER and the output from standard input are copied into a private
// temporary folder, and the checker beside this program judges the copies
// with a result file there; read-only test data is enough. The verdict
// becomes the exit code (42 accepted, 43 rejected, 1 when the checking
// failed) and FEEDBACK_DIR/judgemessage.txt tells the verdict, the comment
// and the checker's console text in UTF-8. With the argument `score` a
// partially correct output is accepted with its points in score.txt.
//
// With the argument decisions=PATH the adapter is the checker's operator: it
// runs the checker with a channel of its own for a terminal and answers each
// question about a differing pair of lines from the decisions journal at
// PATH; a pair nobody has decided yet is recorded there as pending and
// refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "journal/decisions.h"
#include "judge/arguments.h"
#include "judge/feedback.h"
#include "judge/io.h"
#include "judge/launch.h"
#include "judge/texts.h"
#include "judge/workdir.h"
#include "library/standardstreams.h"

namespace {

using namespace judge;

// Standard error is for people watching; a closed or full one changes nothing.
void tell(const std::string& text)
{
    if (!text.empty()) writeAll(STDERR_FILENO, wellFormedUtf8(text));
}

// Where the feedback goes: DOMjudge and Kattis-format tools read the feedback
// directory (and DOMjudge adds standard error to judgemessage.txt, so nothing
// said there goes to standard error too); ejudge keeps standard error in its
// protocol and reads a score from standard output.
class Reporter {
public:
    explicit Reporter(const Arguments& arguments) : arguments_(arguments) {}

    // A failure of the checking: the folder is removed and the message told.
    int fail(Workdir& folder, const std::string& why, const std::string& console = {}) const
    {
        folder.remove();
        const std::string message = wellFormedUtf8(failureMessage(why, console));
        if (arguments_.judge == JudgeKind::Ejudge) {
            tell(message);
            return ejudgeFailedCode;
        }
        const std::string& feedback = arguments_.feedback;
        bool written = writeFeedbackFile(feedback, "judgemessage.txt", message);
        written = writeFeedbackFile(feedback, "judgeerror.txt", message) && written;
        if (!written)
            tell(std::string(texts::cannotWriteFeedback) + feedback + ": " + std::strerror(errno) +
                 "\n" + message);
        return failedCode;
    }

    // A verdict with its feedback text, the exit code and perhaps a score.
    int verdict(Workdir& folder, const std::string& text, const Decision& decision) const
    {
        const std::string message = wellFormedUtf8(text);
        if (arguments_.judge == JudgeKind::Ejudge) {
            tell(message);
            if (decision.score && !writeAll(STDOUT_FILENO, std::to_string(*decision.score) + "\n"))
                return fail(folder, std::string(texts::cannotWriteScore) + std::strerror(errno));
            return decision.exitCode;
        }
        const std::string& feedback = arguments_.feedback;
        if (!writeFeedbackFile(feedback, "judgemessage.txt", message))
            return fail(folder, std::string(texts::cannotWrite) + feedback + "/judgemessage.txt: " + std::strerror(errno));
        if (decision.score && !writeFeedbackFile(feedback, "score.txt", std::to_string(*decision.score) + "\n"))
            return fail(folder, std::string(texts::cannotWrite) + feedback + "/score.txt: " + std::strerror(errno));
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

// From the checker's end and its result file to the exit code and the
// feedback.
int report(Workdir& folder, const Arguments& arguments, const Reporter& reporter, const CheckerRun& run,
           const std::optional<std::string>& content, const std::string& places)
{
    const int status = *run.status;
    // With a result file the checker ends with 0 for every verdict it
    // records; 5 is a failure of the checking, anything else went wrong.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The checker's messages name the copies; the jury needs its own names.
        const bool ejudge = arguments.judge == JudgeKind::Ejudge;
        const std::string of(texts::copyOf);
        std::string copies = std::string(texts::judgedCopies) + folder.argument(inputName) + of + arguments.input +
                             ", " + folder.argument(answerName) + of + arguments.answer + ", " +
                             folder.argument(outputName) + of +
                             (ejudge ? arguments.output : std::string(texts::standardInput));
        return reporter.fail(folder,
                             (WIFEXITED(status) ? std::string(texts::checkerExitCode) + std::to_string(WEXITSTATUS(status))
                                                : std::string(texts::checkerSignal) + std::to_string(WTERMSIG(status))) +
                                 copies,
                             run.console);
    }
    std::optional<Result> result = content ? parseResult(*content) : std::nullopt;
    if (!result) return reporter.fail(folder, std::string(texts::noResultFile), run.console);
    std::optional<Decision> decision = arguments.judge == JudgeKind::Ejudge
                                           ? decideForEjudge(result->number, arguments.mode, arguments.maxScore)
                                           : decide(result->number, arguments.mode);
    if (!decision)
        return reporter.fail(folder, std::string(texts::resultRecords) + std::to_string(result->number),
                             run.console);
    return reporter.verdict(
        folder, verdictMessage(*result, {}) + placesMessage(places) + run.pending + consoleForLog(run.console),
        *decision);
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

std::string versionText() { return std::string("checker-validator ") + CHECKER_VERSION + "\n"; }

} // namespace

int main(int argc, char** argv)
{
    library::keepStandardStreamsOpen();
    // A feedback file or standard error on a closed pipe must fail a write,
    // not end the process.
    signal(SIGPIPE, SIG_IGN);
    // Inherited as ignored, SIGCHLD would leave no exit status to wait for.
    signal(SIGCHLD, SIG_DFL);

    Parsed parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc), processEnvironment());
    const Arguments& arguments = parsed.arguments;
    const bool ejudge = arguments.judge == JudgeKind::Ejudge;
    switch (parsed.kind) {
    case Parsed::Kind::Help:
        return writeAll(STDOUT_FILENO, usageText()) ? 0 : failureCode(arguments.judge);
    case Parsed::Kind::Version:
        return writeAll(STDOUT_FILENO, versionText()) ? 0 : failureCode(arguments.judge);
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

    Workdir folder;
    const Reporter reporter(arguments);
    std::optional<std::string> checker = findChecker(ownExecutable(), argc > 0 ? argv[0] : "", std::getenv("PATH"));
    if (!checker) return reporter.fail(folder, std::string(texts::cannotFindChecker));

    std::string error;
    // ejudge names the output file; a missing one stays missing, the
    // contestant's presentation error, as the checker has it.
    if (!folder.make(error) || !folder.copyIn(arguments.input, inputName, error) ||
        !folder.copyIn(arguments.answer, answerName, error) ||
        !(ejudge ? folder.copyIn(arguments.output, outputName, error) : folder.saveStandardInput(outputName, error)))
        return reporter.fail(folder, error);

    const CheckerCall call{*checker,
                           folder.directory(),
                           folder.argument(inputName),
                           folder.argument(outputName),
                           folder.argument(answerName),
                           folder.argument(resultName),
                           -1,
                           folder.argument(reportName)};
    CheckerRun run = arguments.decisions
                         ? journal::judgeWithDecisions(*arguments.decisions, call, folder,
                                                       {arguments.input, arguments.answer, runOf(arguments)})
                         : judgePlainly(call, folder);
    if (!run.status) return reporter.fail(folder, run.error, run.console);
    std::optional<std::string> content = folder.read(resultName);
    std::optional<std::string> places = folder.read(reportName);
    folder.remove();
    return report(folder, arguments, reporter, run, content, places.value_or(std::string()));
}
