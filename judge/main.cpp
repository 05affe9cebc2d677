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
// runs the checker on a terminal of its own and answers each question about a
// differing pair of lines from the decisions journal at PATH; a pair nobody
// has decided yet is recorded there as pending and refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "journal/decisions.h"
#include "judge/arguments.h"
#include "judge/feedback.h"
#include "judge/io.h"
#include "judge/launch.h"
#include "judge/workdir.h"

namespace {

using namespace judge;

// A closed standard descriptor would be taken by the next file opened, and a
// message meant for standard error would land in it.
void keepStandardDescriptorsOpen()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0) continue;
        int nothing = open("/dev/null", O_RDWR);
        if (nothing >= 0 && nothing != descriptor) {
            dup2(nothing, descriptor);
            close(nothing);
        }
    }
}

// Standard error is for people watching; a closed or full one changes nothing.
void tell(const std::string& text)
{
    if (!text.empty()) writeAll(STDERR_FILENO, text);
}

// A failure of the checking: the folder is removed, the message goes into
// both feedback files and to standard error, and the exit code is 1.
int fail(Workdir& folder, const std::string& feedback, const std::string& why, const std::string& console = {})
{
    folder.remove();
    std::string message = failureMessage(why, console);
    bool written = writeFeedbackFile(feedback, "judgemessage.txt", message);
    written = writeFeedbackFile(feedback, "judgeerror.txt", message) && written;
    tell("checker-validator: " + why + "\n");
    if (!written) tell("checker-validator: cannot write the feedback files in " + feedback + "\n");
    return failedCode;
}

bool isDirectory(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// From the checker's end and its result file to the exit code and the
// feedback files.
int report(Workdir& folder, const Arguments& arguments, const CheckerRun& run, const std::optional<std::string>& content)
{
    const std::string& feedback = arguments.feedback;
    const int status = *run.status;
    // With a result file the checker ends with 0 for every verdict it
    // records; 5 is a failure of the checking, anything else went wrong.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The checker's messages name the copies; the jury needs its own names.
        std::string copies = std::string("\nthe checker judged copies: ") + inputName + " of " + arguments.input +
                             ", " + answerName + " of " + arguments.answer + ", " + outputName +
                             " of standard input";
        return fail(folder, feedback,
                    (WIFEXITED(status) ? "the checker failed with exit code " + std::to_string(WEXITSTATUS(status))
                                       : "the checker was ended by signal " + std::to_string(WTERMSIG(status))) +
                        copies,
                    run.console);
    }
    std::optional<Result> result = content ? parseResult(*content) : std::nullopt;
    if (!result) return fail(folder, feedback, "the checker wrote no readable result file", run.console);
    std::optional<Decision> decision = decide(result->number, arguments.mode);
    if (!decision)
        return fail(folder, feedback, "the result file records the verdict " + std::to_string(result->number),
                    run.console);

    std::string message = verdictMessage(*result, {}) + run.pending + consoleForLog(run.console);
    if (!writeFeedbackFile(feedback, "judgemessage.txt", message))
        return fail(folder, feedback, "cannot write " + feedback + "/judgemessage.txt");
    if (decision->score && !writeFeedbackFile(feedback, "score.txt", std::to_string(*decision->score) + "\n"))
        return fail(folder, feedback, "cannot write " + feedback + "/score.txt");
    return decision->exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    keepStandardDescriptorsOpen();
    // A feedback file or standard error on a closed pipe must fail a write,
    // not end the process.
    signal(SIGPIPE, SIG_IGN);
    // Inherited as ignored, SIGCHLD would leave no exit status to wait for.
    signal(SIGCHLD, SIG_DFL);

    std::optional<Arguments> arguments = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!arguments) {
        tell("usage: checker-validator INPUT ANSWER FEEDBACK_DIR [ARGUMENTS...] < OUTPUT\n");
        return failedCode;
    }
    const std::string& feedback = arguments->feedback;
    if (!isDirectory(feedback)) {
        tell("checker-validator: feedback directory " + feedback + " does not exist\n");
        return failedCode;
    }
    tell(ignoredNotice(*arguments));

    installTerminationHandlers();
    Workdir folder;
    std::optional<std::string> checker = findChecker(ownExecutable(), argc > 0 ? argv[0] : "", std::getenv("PATH"));
    if (!checker) return fail(folder, feedback, "cannot find the checker: this program's own file is unknown");

    std::string error;
    if (!folder.make(error) || !folder.copyIn(arguments->input, inputName, error) ||
        !folder.copyIn(arguments->answer, answerName, error) || !folder.saveStandardInput(outputName, error))
        return fail(folder, feedback, error);

    const CheckerCall call{*checker, folder.path(), inputName, outputName, answerName, resultName, -1};
    CheckerRun run = arguments->decisions ? journal::judgeWithDecisions(*arguments->decisions, call, folder,
                                                                        arguments->input, arguments->answer)
                                          : judgePlainly(call, folder);
    if (!run.status) return fail(folder, feedback, run.error, run.console);
    std::optional<std::string> content = readFile(folder.path(resultName));
    folder.remove();
    tell(consoleForLog(run.console));
    return report(folder, *arguments, run, content);
}
