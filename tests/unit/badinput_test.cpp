// Whole runs of the checker on bad input, each in a new session without a
// controlling terminal, so that what the console shows arrives on standard
// error as plain UTF-8: binary bytes, byte 26 at the buffer's edges, lines
// of 255 and 256 characters across a buffer edge, a last line without its
// end, every file as a directory, /dev/null, a missing or over-long name or
// an immutable file, an unreadable file, descriptor and file-size limits, a
// result file that cannot be written or that names one of the run's own
// files, a Ctrl-C while an open waits, kills during the result step, the
// locale, and closed standard descriptors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checker/messages.h"
#include "library/codepage.h"
#include "library/messages.h"
#include "support/emulator.h"
#include "support/fake_terminal.h"
#include "support/immutable.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::loggedWithoutTerminal;
using testing_support::Scratch;
namespace messages = library::messages;

std::string str(std::string_view view) { return std::string(view); }

// Code page 866 text as the console shows it on a UTF-8 display.
std::string utf8(std::string_view cp866) { return library::utf8FromCp866(cp866); }

std::string cut(std::string text)
{
    if (text.size() > 255) text.resize(255);
    return text;
}

// Standard error of a run without a terminal, for a verdict with a comment
// (code page 866 in, UTF-8 out).
std::string okText() { return "ok  \r\n"; }
std::string wrongAnswerText() { return "WA Неверный ответ  \r\n"; }
// The comment line: a blank, the comment, a blank and CR LF, cut to 255.
std::string commentLine(std::string_view comment)
{
    std::string line(1, ' ');
    line += cut(str(comment));
    line += " \r\n";
    return cut(line);
}
std::string presentationErrorText(std::string_view comment)
{
    return utf8(str(messages::statusPresentationError) + commentLine(comment));
}
std::string failText(std::string_view comment) { return utf8(str(messages::statusFail) + commentLine(comment)); }
std::string differenceText(std::string_view output, std::string_view answer)
{
    return "Не совпадают строки:\r\nВыходной файл: " + utf8(output) + "\r\nВерный ответ:  " + utf8(answer) +
           "\r\nОни идентичны? (Y/N/S) >\r\n";
}
std::string resultFile(int number, std::string_view description, std::string_view comment)
{
    return str(messages::resultNumberLabel) + std::to_string(number) + "\r\n" + str(messages::resultDescriptionLabel) +
           str(description) + "\r\n" + str(messages::checkCommentsLabel) + str(comment) + "\r\n";
}

struct Outcome {
    bool timedOut = false;
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
};

using testing_support::Streams;

// Runs the checker in `directory`, in a session of its own (no controlling
// terminal), with exactly `environment`. `inChild` runs in the child just
// before the checker starts (limits, user); `started`, when given, gets the
// checker's process id while it runs.
Outcome runChecker(const std::string& directory, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, Streams streams = Streams::Captured,
                   const std::function<void()>& inChild = nullptr,
                   const std::function<void(pid_t)>& started = nullptr)
{
    const char* binary = std::getenv("CHECKER_BINARY");
    if (binary == nullptr) ADD_FAILURE() << "CHECKER_BINARY is not set";
    const std::string program = binary ? binary : "checker";
    // Through the emulator of a cross build, when there is one.
    std::vector<std::string> words = testing_support::startWords(program, program);
    testing_support::ProcessRequest request;
    request.program = words[0];
    request.argv.assign(words.begin() + 1, words.end());
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.environment = environment;
    request.directory = directory;
    request.streams = streams;
    request.ownSession = true;
    request.onlyStandardDescriptors = true;
    request.inChild = inChild;
    request.started = started;
    testing_support::ProcessResult result = testing_support::runProcess(request);
    return {result.timedOut, result.exitCode(), result.standardOutput, result.standardError};
}

const std::vector<std::string> plainEnvironment = {"PATH=/usr/bin:/bin"};

// The over-long names: one component of 300 characters (the file system
// refuses it), and a path of more than 255 characters that exists.
const std::string longComponent(300, 'n');
const std::string longDirectory = std::string(200, 'd');
const std::string longPath = longDirectory + "/" + std::string(100, 'f');

struct BadInputCase {
    std::string name;
    std::string output;
    std::string answer;
    std::vector<std::string> arguments; // in the scratch directory
    int exitCode;
    std::string standardError;
    std::string result = "<missing>"; // the file "result" afterwards
    // Makes a file unusable before the run: a directory, a link, a long path.
    std::function<void(const Scratch&)> prepare = nullptr;
    Streams streams = Streams::Captured;
    std::function<void()> inChild = nullptr;
};

const std::vector<std::string> threeFiles = {"input", "output", "answer"};
const std::vector<std::string> fourFiles = {"input", "output", "answer", "result"};

std::string padded(std::string head, std::size_t byte26At, std::string tail)
{
    // Spaces up to the byte before position `byte26At`, then byte 26.
    head.resize(byte26At - 1, ' ');
    return head + '\x1a' + tail;
}

// In the child: the checker runs as an ordinary user, so that permissions
// hold for it even when the tests run as root.
void unprivileged()
{
    if (geteuid() != 0) return;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
}

// Whether the ordinary user can start the checker (its directories may be
// closed to others); the runs as that user are left out when not.
bool ordinaryUserCanRun()
{
    if (geteuid() != 0) return true;
    const char* binary = std::getenv("CHECKER_BINARY");
    pid_t child = fork();
    if (child == 0) {
        unprivileged();
        _exit(binary != nullptr && access(binary, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runsAsOrdinaryUser(const std::function<void()>& inChild)
{
    auto* target = inChild.target<void (*)()>();
    return target != nullptr && *target == &unprivileged;
}

std::function<void()> limit(int resource, rlim_t value)
{
    return [resource, value] {
        rlimit bound{value, value};
        if (setrlimit(resource, &bound) != 0) _exit(126);
    };
}

// The tests are built with the same sanitizer flags as the checker.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

// The scratch directory and the three files usable by the ordinary user.
void openToAll(const Scratch& scratch)
{
    chmod(scratch.directory().c_str(), 0777);
    for (const char* name : {"input", "output", "answer"}) chmod(scratch.path(name).c_str(), 0666);
}

const std::string oldResult = ".Result Number = 1\r\n.Result Description = " + std::string(300, 'x') +
                              "\r\n.Check Comments = an earlier test's verdict\r\n";

void makeDirectory(const Scratch& scratch, const std::string& name)
{
    std::remove(scratch.path(name).c_str());
    mkdir(scratch.path(name).c_str(), 0700);
}

// Files of the result step left in `directory`: the temporary file beside
// the result, "<name>.checker-XXXXXX.tmp" (or "checker-XXXXXX.tmp"), which
// only a kill may leave. Their names, one a line.
std::string leftovers(const std::string& directory)
{
    std::string names;
    if (DIR* folder = opendir(directory.c_str())) {
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            if (name.find("checker-") != std::string::npos && name.ends_with(".tmp")) names += name + "\n";
        }
        closedir(folder);
    }
    return names;
}

// True when `names` (from `leftovers`) are all temporary files of the result
// named "result": the form a kill may leave, which nobody can take for it.
bool onlyTemporariesOfTheResult(const std::string& names)
{
    std::size_t at = 0;
    const std::string head = "result.checker-";
    while (at < names.size()) {
        std::size_t end = names.find('\n', at);
        std::string name = names.substr(at, end - at);
        if (name.size() != head.size() + 6 + 4 || !name.starts_with(head) || !name.ends_with(".tmp")) return false;
        at = end + 1;
    }
    return true;
}

std::vector<BadInputCase> badInputCases()
{
    constexpr library::Cp866Literal greeting{u8"Привет, мир"};
    constexpr library::Cp866Literal farewell{u8"Пока"};
    const std::string longLine(255, 'b');
    const std::string longAnswerLine(255, 'B');
    std::string garbage;
    for (int i = 0; i < 300; ++i) garbage += static_cast<char>(i % 2 ? 128 + i % 128 : i % 10);
    constexpr char escapeBytes[] = "\x1b[2J\x1b[H\x1b]0;title\x07\x1b]52;c;eA==\x07\x1b\x07\x00\x7f\x08x";
    const std::string escapes(escapeBytes, sizeof escapeBytes - 1);

    std::vector<BadInputCase> cases = {
        {"binary and NUL bytes, equal after normalization", std::string("a\0b\x01\xff c\r\n", 9),
         std::string("A\0B\x01\xff" "C\r\n", 8), threeFiles, 0, okText()},
        {"escape sequences, BEL, DEL, BS and NUL are shown as glyphs", escapes + "\r\n", "x\r\n", threeFiles, 1,
         "Не совпадают строки:\r\nВыходной файл: ←[2J←[H←]0;title•←]52;c;eA==•←•␀⌂◘x\r\n"
         "Верный ответ:  x\r\nОни идентичны? (Y/N/S) >\r\n" + wrongAnswerText()},
        {"a NUL inside an answer integer", "TYPE a = 1 BITS\r\n", std::string("1\0\r\n", 4), threeFiles, 5,
         failText(str(messages::integerExpectedHead) + std::string("1\0", 2) + str(messages::integerExpectedTail) +
                  " (answer)")},
        {"binary bytes without a line end, more than 255 of them", garbage, "x\r\n", threeFiles, 2,
         presentationErrorText(messages::lineTooLong)},
        {"a line of 255 characters across the buffer's edges", "a\r\n" + longLine + "\r\n",
         "A\r\n" + longAnswerLine + "\r\n", threeFiles, 0, okText()},
        {"an output line of 256 characters across the buffer's edges", "a\r\n" + longLine + "b\r\n",
         "A\r\n" + longAnswerLine + "\r\n", threeFiles, 2, presentationErrorText(messages::lineTooLong)},
        {"an answer line of 256 characters across the buffer's edges", "a\r\n" + longLine + "\r\n",
         "A\r\n" + longAnswerLine + "B\r\n", threeFiles, 5, failText(str(messages::lineTooLong) + " (answer)")},
        {"a last line without a line end", "TYPE x = 16 BITS\r\na = 5", "16\r\nA=5", threeFiles, 0, okText()},
        {"a last size line without a line end in both files", "TYPE x = 16 BITS", "16", threeFiles, 0, okText()},

        {"the input file is a directory", "a\r\n", "A\r\n", threeFiles, 5,
         failText(str(messages::cannotOpenFile) + "input"), "<missing>",
         [](const Scratch& s) { makeDirectory(s, "input"); }},
        {"the output file is a directory", "a\r\n", "A\r\n", threeFiles, 5,
         failText(str(messages::cannotOpenFile) + "output"), "<missing>",
         [](const Scratch& s) { makeDirectory(s, "output"); }},
        {"the answer file is a directory", "a\r\n", "A\r\n", fourFiles, 5,
         failText(str(messages::cannotOpenFile) + "answer"), "<missing>",
         [](const Scratch& s) { makeDirectory(s, "answer"); }},
        {"the result file is a directory", "a\r\n", "A\r\n", fourFiles, 5,
         failText(str(messages::cannotWriteResult) + "result"), "" /* a directory reads as empty */,
         [](const Scratch& s) { makeDirectory(s, "result"); }},

        {"the input file is /dev/null", "a\r\n", "A\r\n", {"/dev/null", "output", "answer"}, 0, okText()},
        {"the output file is /dev/null", "", "A=5\r\n", {"input", "/dev/null", "answer"}, 1,
         differenceText("", "A=5") + wrongAnswerText()},
        {"the answer file is /dev/null", "a = 5\r\n", "", {"input", "output", "/dev/null"}, 2,
         "PE Неверный формат вывода Лишняя информация в выходном файле \r\n"},
        {"the result file is /dev/null", "a\r\n", "A\r\n", {"input", "output", "answer", "/dev/null"}, 0, ""},

        // Endless NUL bytes: a line that never ends is cut off at 256 characters.
        {"the output file is /dev/zero", "", "A\r\n", {"input", "/dev/zero", "answer"}, 2,
         presentationErrorText(messages::lineTooLong)},
        {"the answer file is /dev/zero", "a\r\n", "", {"input", "output", "/dev/zero"}, 5,
         failText(str(messages::lineTooLong) + " (/dev/zero)")},
        {"the input file is /dev/zero", "a\r\n", "A\r\n", {"/dev/zero", "output", "answer"}, 0, okText()},

        {"the input file is missing", "a\r\n", "A\r\n", {"missing", "output", "answer"}, 0, okText()},
        {"the output file is missing", "a\r\n", "A\r\n", {"input", "missing", "answer", "result"}, 0,
         "", resultFile(2, messages::statusPresentationError, str(messages::missingFile) + "missing")},
        {"the output file is missing, no result file", "a\r\n", "A\r\n", {"input", "missing", "answer"}, 2,
         presentationErrorText(str(messages::missingFile) + "missing")},
        // Read as empty, a missing answer would accept an empty output.
        {"the answer file is missing", "a = 5\r\n", "", {"input", "output", "missing"}, 5,
         failText(str(messages::missingFile) + "missing")},
        {"the answer file is missing and the output empty", "", "", {"input", "output", "missing", "result"}, 5,
         failText(str(messages::missingFile) + "missing")},
        {"the answer file's name is empty", "a = 5\r\n", "", {"input", "output", ""}, 5,
         failText(messages::missingFile)},
        {"the answer file is /dev/tty without a terminal", "", "", {"input", "output", "/dev/tty"}, 5,
         failText(str(messages::missingFile) + "/dev/tty")},
        {"the answer file is unreadable", "", "", threeFiles, 5, failText(str(messages::missingFile) + "answer"),
         "<missing>",
         [](const Scratch& s) {
             openToAll(s);
             chmod(s.path("answer").c_str(), 0);
         },
         Streams::Captured, unprivileged},
        {"the output file is unreadable", "", "", threeFiles, 2,
         presentationErrorText(str(messages::missingFile) + "output"), "<missing>",
         [](const Scratch& s) {
             openToAll(s);
             chmod(s.path("output").c_str(), 0);
         },
         Streams::Captured, unprivileged},
        {"the result file is in a missing directory", "a\r\n", "A\r\n", {"input", "output", "answer", "none/result"},
         5, failText(str(messages::cannotWriteResult) + "none/result")},
        {"the result file is /dev/full", "a\r\n", "A\r\n", {"input", "output", "answer", "/dev/full"}, 5,
         failText(str(messages::cannotWriteResult) + "/dev/full")},

        // /proc/self/mem opens for reading and writing, but reading its first
        // page fails: the one way to make the system report a read failure.
        {"reading the output fails", "", "", {"input", "/proc/self/mem", "answer"}, 5,
         failText(messages::readFailure)},
        {"reading the answer fails", "a\r\n", "", {"input", "output", "/proc/self/mem"}, 5,
         failText(str(messages::readFailure) + " (/proc/self/mem)")},
        {"reading the input fails at once", "", "", {"/proc/self/mem", "output", "answer"}, 5,
         failText(str(messages::readFailure) + " (/proc/self/mem)")},

        {"the input file's name is over 255 characters", "a\r\n", "A\r\n", {longComponent, "output", "answer"}, 0,
         okText()},
        {"the output file's name is over 255 characters", "a\r\n", "A\r\n", {"input", longComponent, "answer"}, 2,
         presentationErrorText(str(messages::missingFile) + longComponent)},
        {"the answer file's name is over 255 characters", "a = 5\r\n", "", {"input", "output", longComponent}, 5,
         failText(str(messages::missingFile) + longComponent)},
        {"files under a path of over 255 characters are read", "", "", {"input", longPath, longPath + "2"}, 0,
         okText(), "<missing>",
         [](const Scratch& s) {
             mkdir(s.path(longDirectory).c_str(), 0700);
             s.file(longPath, "TYPE a = 4 bytes\r\nx\r\n");
             s.file(longPath + "2", "4 X\r\n");
         }},
        {"a message with a name of over 255 characters is cut", "", "", {"input", longPath, longPath + "2"}, 5,
         failText(str(messages::integerExpectedHead) + "abc" + str(messages::integerExpectedTail) + " (" +
                  longPath + "2)"),
         "<missing>",
         [](const Scratch& s) {
             mkdir(s.path(longDirectory).c_str(), 0700);
             s.file(longPath, "TYPE a = 4 bytes\r\n");
             s.file(longPath + "2", "abc\r\n");
         }},

        {"closed standard descriptors: the result file is still right", "a = 5\r\n", "A=6\r\n", fourFiles, 0, "",
         resultFile(1, messages::statusWrongAnswer, ""), nullptr, Streams::Closed},
        {"closed standard descriptors, no result file", "a = 5\r\n", "A=6\r\n", threeFiles, 1, "", "<missing>",
         nullptr, Streams::Closed},
        // Losing the texts must not lose the verdict.
        {"standard error is a pipe that nobody reads", "a = 5\r\n", "A=6\r\n", threeFiles, 1, "", "<missing>",
         nullptr, Streams::BrokenStandardError},
        {"an accepted run with a result file", "a = 5\r\n", "A=5\r\n", fourFiles, 0, "",
         resultFile(0, messages::statusOk, "")},
        {"an older, longer result file is replaced whole", "a = 5\r\n", "A=5\r\n", fourFiles, 0, "",
         resultFile(0, messages::statusOk, ""), [](const Scratch& s) { s.file("result", oldResult); }},
        {"an older, shorter result file is replaced whole", "a = 5\r\n", "A=5\r\n", fourFiles, 0, "",
         resultFile(0, messages::statusOk, ""), [](const Scratch& s) { s.file("result", ".Result Number = 1\r\n"); }},
        // SIGXFSZ ignored: the write fails and is reported; the earlier
        // verdict is gone, so that nobody can take it for this run's.
        {"the result file under ulimit -f 0", "a = 5\r\n", "A=5\r\n", fourFiles, 5,
         failText(str(messages::cannotWriteResult) + "result"), "",
         [](const Scratch& s) { s.file("result", oldResult); }, Streams::Captured, limit(RLIMIT_FSIZE, 0)},
        {"a shorter old result file under ulimit -f 0", "a = 5\r\n", "A=5\r\n", fourFiles, 5,
         failText(str(messages::cannotWriteResult) + "result"), "",
         [](const Scratch& s) { s.file("result", ".Result Number = 1\r\n"); }, Streams::Captured,
         limit(RLIMIT_FSIZE, 0)},
        {"a new result file under ulimit -f 0", "a = 5\r\n", "A=5\r\n", fourFiles, 5,
         failText(str(messages::cannotWriteResult) + "result"), "", nullptr, Streams::Captured,
         limit(RLIMIT_FSIZE, 0)},
        {"a symbolic link as the result file writes where it points", "a = 5\r\n", "A=5\r\n",
         {"input", "output", "answer", "link"}, 0, "", resultFile(0, messages::statusOk, ""),
         [](const Scratch& s) {
             s.file("result", oldResult);
             symlink("result", s.path("link").c_str());
         }},
        {"a chain of relative symbolic links as the result file", "a = 5\r\n", "A=5\r\n",
         {"input", "output", "answer", "link"}, 0, "", resultFile(0, messages::statusOk, ""),
         [](const Scratch& s) {
             s.file("result", oldResult);
             mkdir(s.path("sub").c_str(), 0700);
             symlink("../result", s.path("sub/inner").c_str());
             symlink("sub/inner", s.path("link").c_str());
         }},
        {"a dangling symbolic link as the result file", "a = 5\r\n", "A=5\r\n",
         {"input", "output", "answer", "link"}, 0, "", resultFile(0, messages::statusOk, ""),
         [](const Scratch& s) { symlink("result", s.path("link").c_str()); }},
        // The result file is written in place: a folder closed to new files
        // does not matter.
        {"the result file in a folder closed to new files", "a = 5\r\n", "A=5\r\n", fourFiles, 0, "",
         resultFile(0, messages::statusOk, ""),
         [](const Scratch& s) {
             openToAll(s);
             chmod(s.file("result", oldResult).c_str(), 0666);
             chmod(s.directory().c_str(), 0555);
         },
         Streams::Captured, unprivileged},
        {"a read-only result file", "a = 5\r\n", "A=5\r\n", fourFiles, 5,
         failText(str(messages::cannotWriteResult) + "result"), oldResult,
         [](const Scratch& s) {
             openToAll(s);
             chmod(s.file("result", oldResult).c_str(), 0444);
         },
         Streams::Captured, unprivileged},
        {"Cyrillic lines shown to the operator", str(greeting) + "\r\n", str(farewell) + "\r\n", threeFiles, 1,
         "Не совпадают строки:\r\nВыходной файл: Привет, мир\r\nВерный ответ:  Пока\r\n"
         "Они идентичны? (Y/N/S) >\r\n" + wrongAnswerText()},
    };
    // Out of descriptors: the machine's fault, not a missing output. The
    // input's open fails first and reads as empty. The sanitizers' runtimes
    // need descriptors of their own, and so does qemu-user, so these run on
    // the plain native build only.
    if (!sanitizedBuild && !testing_support::emulated()) {
        cases.push_back({"the output file under ulimit -n 3", "a\r\n", "A\r\n", fourFiles, 5,
                         failText(str(messages::cannotOpenFile) + "output"), "<missing>", nullptr, Streams::Captured,
                         limit(RLIMIT_NOFILE, 3)});
        cases.push_back({"the answer file under ulimit -n 6", "a\r\n", "A\r\n", fourFiles, 5,
                         failText(str(messages::cannotOpenFile) + "answer"), "<missing>", nullptr, Streams::Captured,
                         limit(RLIMIT_NOFILE, 6)});
    }
    // Sizes past 31 bits: the files are sparse, their data end at a byte 26
    // before the hole, and the length taken at the open must not overflow.
    for (off_t length : {off_t{1} << 31, (off_t{1} << 32) - 1}) {
        const std::string size = " of " + std::to_string(length) + " bytes";
        auto grown = [length](const char* name) {
            return [length, name](const Scratch& s) {
                if (::truncate(s.path(name).c_str(), length) != 0) ADD_FAILURE() << "truncate " << name;
            };
        };
        cases.push_back({"an output" + size, "a = 5\r\n\x1a", "A=5\r\n", threeFiles, 0, okText(), "<missing>",
                         grown("output")});
        cases.push_back({"an input" + size, "a = 5\r\n", "A=5\r\n", fourFiles, 0, "",
                         resultFile(0, messages::statusOk, ""), grown("input")});
        cases.push_back({"an answer" + size, "a = 6\r\n", "A=5\r\n\x1a", threeFiles, 1,
                         differenceText("a = 6", "A=5") + wrongAnswerText(), "<missing>", grown("answer")});
    }
    for (std::size_t at : {127, 128, 129}) {
        std::string where = " at byte " + std::to_string(at);
        // Were anything behind the byte 26 read, the run would not be accepted.
        cases.push_back({"byte 26 in the output" + where, padded("a = 1\r\n", at, "junk\r\n"),
                         "A=1\r\n", threeFiles, 0, okText()});
        cases.push_back({"byte 26 in the answer" + where, "a = 1\r\n",
                         padded("A=1\r\n", at, "B=2\r\n"), threeFiles, 0, okText()});
        cases.push_back({"byte 26 inside an answer line" + where, "x\r\n",
                         std::string(at - 2, ' ') + "X\x1aYZ\r\n", threeFiles, 0, okText()});
    }
    return cases;
}

TEST(BadInput, EachRunEndsWithItsVerdictAndMessage)
{
    const bool ordinaryUser = ordinaryUserCanRun();
    for (const BadInputCase& c : badInputCases()) {
        SCOPED_TRACE(c.name);
        if (!ordinaryUser && runsAsOrdinaryUser(c.inChild)) {
            std::printf("left out, the checker cannot run as an ordinary user here: %s\n", c.name.c_str());
            continue;
        }
        Scratch scratch;
        scratch.file("input", "1\r\n");
        scratch.file("output", c.output);
        scratch.file("answer", c.answer);
        if (c.prepare) c.prepare(scratch);
        Outcome run = runChecker(scratch.directory(), c.arguments, plainEnvironment, c.streams, c.inChild);
        chmod(scratch.directory().c_str(), 0700);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(run.standardError, loggedWithoutTerminal(c.standardError));
        EXPECT_EQ(Scratch::read(scratch.path("result")), c.result);
        EXPECT_EQ(leftovers(scratch.directory()), "");
    }
}

// The locale decides only the display's character set; none of these is
// code page 866, so the texts arrive as UTF-8 in each.
TEST(BadInput, LocaleUnsetCAndUtf8ShowTheSameText)
{
    constexpr library::Cp866Literal output{u8"Ответ: да\r\n"};
    constexpr library::Cp866Literal answer{u8"Ответ: нет\r\n"};
    const std::string expected = "Не совпадают строки:\r\nВыходной файл: Ответ: да\r\nВерный ответ:  Ответ: нет\r\n"
                                 "Они идентичны? (Y/N/S) >\r\n" + wrongAnswerText();
    const std::vector<std::string> environments[] = {
        {"PATH=/usr/bin:/bin"},
        {"PATH=/usr/bin:/bin", "LC_ALL=C"},
        {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"},
        {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.back());
        Scratch scratch;
        scratch.file("input", "");
        scratch.file("output", output.view());
        scratch.file("answer", answer.view());
        Outcome run = runChecker(scratch.directory(), threeFiles, environment);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.standardError, loggedWithoutTerminal(expected));
    }
}

using testing_support::Immutable;

TEST(BadInput, ImmutableFilesFailTheRun)
{
    struct ImmutableCase {
        const char* file;
        std::string standardError;
    };
    const ImmutableCase cases[] = {
        {"input", failText(str(messages::cannotOpenFile) + "input")},
        {"output", failText(str(messages::cannotOpenFile) + "output")},
        {"answer", failText(str(messages::cannotOpenFile) + "answer")},
        {"result", failText(str(messages::cannotWriteResult) + "result")},
    };
    for (const ImmutableCase& c : cases) {
        SCOPED_TRACE(c.file);
        Scratch scratch;
        scratch.file("input", "");
        scratch.file("output", "a\r\n");
        scratch.file("answer", "A\r\n");
        scratch.file("result", "before\r\n");
        Immutable flag(scratch.path(c.file)); // destroyed before the scratch directory
        if (!flag.set()) GTEST_SKIP() << "chattr +i is not available here";
        Outcome run = runChecker(scratch.directory(), fourFiles, plainEnvironment);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_EQ(run.standardError, loggedWithoutTerminal(c.standardError));
        EXPECT_EQ(Scratch::read(scratch.path("result")), "before\r\n") << "a Fail leaves the result file alone";
    }
}

// The result file named as the input, output or answer file, by its own name,
// by a hard link or by a symbolic link: the run fails and all three stay as
// they were, byte for byte.
TEST(BadInput, AResultFileThatIsOneOfTheRunsFilesIsNeverWritten)
{
    struct SameFileCase {
        std::string label;
        std::string output; // the second argument
        const char* file;   // the file that the result names
        enum { ByName, HardLink, SymbolicLink } how;
    };
    std::vector<SameFileCase> cases;
    for (const char* file : {"input", "output", "answer"}) {
        cases.push_back({std::string(file) + " by name", "output", file, SameFileCase::ByName});
        cases.push_back({std::string(file) + " by a hard link", "output", file, SameFileCase::HardLink});
        cases.push_back({std::string(file) + " by a symbolic link", "output", file, SameFileCase::SymbolicLink});
    }
    // A missing output ends the run before the answer is opened; the answer
    // is still the answer.
    cases.push_back({"answer by name, the output missing", "missing", "answer", SameFileCase::ByName});
    cases.push_back({"answer by a symbolic link, the output missing", "missing", "answer",
                     SameFileCase::SymbolicLink});
    const std::string files[] = {"input", "output", "answer"};
    const std::string contents[] = {"1\r\n", "a = 5\r\n", "A=5\r\n"};
    for (const SameFileCase& c : cases) {
        SCOPED_TRACE(c.label);
        Scratch scratch;
        for (int i = 0; i < 3; ++i) scratch.file(files[i], contents[i]);
        std::string result = c.file;
        if (c.how == SameFileCase::HardLink) {
            result = "result";
            ASSERT_EQ(link(scratch.path(c.file).c_str(), scratch.path(result).c_str()), 0);
        } else if (c.how == SameFileCase::SymbolicLink) {
            result = "result";
            ASSERT_EQ(symlink(c.file, scratch.path(result).c_str()), 0);
        }
        Outcome run = runChecker(scratch.directory(), {"input", c.output, "answer", result}, plainEnvironment);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_EQ(run.standardError, loggedWithoutTerminal(failText(str(messages::cannotWriteResult) + result)));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Scratch::read(scratch.path(files[i])), contents[i]) << files[i];
    }
}

// The process's state letter (R, S, D, Z, ...) from /proc, or 0.
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? 0 : line[end + 2];
}

// Opening a FIFO without a writer waits; a Ctrl-C then is a keyboard break:
// no verdict, no result file, exit code 255.
TEST(BadInput, ACtrlCWhileTheOutputOpenWaitsIsABreak)
{
    Scratch scratch;
    scratch.file("input", "1\r\n");
    scratch.file("answer", "A\r\n");
    ASSERT_EQ(mkfifo(scratch.path("output").c_str(), 0600), 0);
    bool waited = false;
    Outcome run = runChecker(scratch.directory(), fourFiles, plainEnvironment, Streams::Captured, nullptr,
                             [&waited](pid_t pid) {
                                 // Nothing else in the run sleeps: a sleeping checker waits in the open.
                                 auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                                 while (std::chrono::steady_clock::now() < deadline && processState(pid) != 'S')
                                     usleep(2000);
                                 waited = processState(pid) == 'S';
                                 kill(pid, SIGINT);
                             });
    ASSERT_TRUE(waited);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.standardError, loggedWithoutTerminal("^C\r\n"));
    EXPECT_EQ(Scratch::read(scratch.path("result")), "<missing>");
}

// Whether strace is installed and may trace here (containers can forbid it).
bool straceWorks() { return std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0; }

// The checker run under strace, which widens the result step: `injections`
// are strace's -e inject= settings. The checker is strace's child; `onStart`
// gets its process id once it runs the checker, unless it has ended first.
void runTraced(const Scratch& scratch, const std::vector<std::string>& injections,
               const std::function<void(pid_t)>& onStart)
{
    const char* binary = std::getenv("CHECKER_BINARY");
    // The result step's writes go to a temporary file beside the result,
    // which is renamed over it; a run with a result file and nothing to show
    // writes nothing else (a sanitizer's runtime may, which only delays it).
    std::vector<std::string> words = {"strace", "-f", "-o", "/dev/null", "-e", "trace=write,rename"};
    for (const std::string& injection : injections) words.insert(words.end(), {"-e", "inject=" + injection});
    words.insert(words.end(), {binary ? binary : "checker", "input", "output", "answer", "result"});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t tracer = fork();
    if (tracer == 0) {
        setsid();
        if (chdir(scratch.directory().c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2}) dup2(null, fd);
        close_range(3, ~0u, 0);
        execvp("strace", argv.data());
        _exit(127);
    }
    // The checker is the child of strace that runs the checker's binary
    // (strace starts helpers of its own first).
    const std::string children = "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    const std::string program = words[words.size() - 5];
    pid_t checker = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    bool ended = false;
    while (checker == 0 && !ended && std::chrono::steady_clock::now() < deadline) {
        std::ifstream list(children);
        for (pid_t child = 0; checker == 0 && list >> child;) {
            std::ifstream commandLine("/proc/" + std::to_string(child) + "/cmdline");
            std::string first;
            std::getline(commandLine, first, '\0');
            if (first == program) checker = child;
        }
        if (checker == 0) {
            ended = waitpid(tracer, &status, WNOHANG) == tracer;
            if (!ended) usleep(200);
        }
    }
    if (checker != 0) onStart(checker);
    if (!ended) waitpid(tracer, &status, 0);
}

// Earlier result files against the new lines `fresh`: longer, as long and
// shorter, and none.
struct OldResult {
    const char* what;
    std::string content; // "<missing>": none
};
std::vector<OldResult> oldResultsAgainst(const std::string& fresh)
{
    std::string asLong = fresh;
    asLong[std::string(".Result Number = ").size()] = '1';
    return {{"longer than", oldResult},
            {"as long as", asLong},
            {"shorter than", ".Result Number = 1\r\n"},
            {"missing before", "<missing>"}};
}

void prepareResult(const Scratch& scratch, const OldResult& old)
{
    if (old.content != "<missing>") scratch.file("result", old.content);
}

// Runs killed at any moment of the result step leave the result file old
// (or missing) or exactly the new lines, never empty or a mix. strace's
// delays around the write and the rename widen the step to some 80 ms; the
// kills land at random moments across it and the start-up before it. A
// SIGTERM waits for the rename and never leaves the temporary file; a
// SIGKILL may leave it, under a name nobody can take for the result.
TEST(BadInput, ARunKilledDuringTheResultStepLeavesTheOldOrTheNewResultFile)
{
    if (!straceWorks()) GTEST_SKIP() << "strace is not installed or may not trace here";
    if (testing_support::emulated()) GTEST_SKIP() << "strace starts the checker itself: no binfmt handler for qemu-user";
    const std::string fresh = resultFile(0, messages::statusOk, "");
    std::mt19937 random(11);
    for (const OldResult& old : oldResultsAgainst(fresh)) {
        SCOPED_TRACE(std::string("an old result file ") + old.what + " the new lines");
        int seen[2] = {0, 0}; // old, new
        int leftBehind = 0;
        for (int round = 0; round < 24; ++round) {
            Scratch scratch;
            scratch.file("input", "1\r\n");
            scratch.file("output", "TYPE a = 16 BITS\r\na = 5\r\n");
            scratch.file("answer", "16\r\nA=5\r\n");
            prepareResult(scratch, old);
            const int signal = round % 2 ? SIGTERM : SIGKILL;
            const auto wait = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 90000)(random));
            SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(wait.count()) + " us");
            runTraced(scratch,
                      {"write:delay_enter=20000:delay_exit=20000", "rename:delay_enter=20000:delay_exit=20000"},
                      [&](pid_t checker) {
                          std::this_thread::sleep_for(wait);
                          kill(checker, signal);
                      });
            std::string after = Scratch::read(scratch.path("result"));
            if (after == old.content) ++seen[0];
            else if (after == fresh) ++seen[1];
            else ADD_FAILURE() << "neither the old nor the new result file: " << after;
            const std::string left = leftovers(scratch.directory());
            if (signal == SIGTERM) EXPECT_EQ(left, "");
            else EXPECT_TRUE(onlyTemporariesOfTheResult(left)) << left;
            if (!left.empty()) ++leftBehind;
        }
        std::printf("old result file %s the new lines: after the kills %d old, %d new; %d temporary files left\n",
                    old.what, seen[0], seen[1], leftBehind);
    }
}

// A kill exactly at the write to the temporary file, or at its rename: the
// old result file (or none) is untouched; what stays beside it is the
// temporary file, by its own name, empty or with the new lines.
TEST(BadInput, AKillAtTheWriteOrTheRenameLeavesTheOldResultFileUntouched)
{
    if (!straceWorks()) GTEST_SKIP() << "strace is not installed or may not trace here";
    if (testing_support::emulated()) GTEST_SKIP() << "strace starts the checker itself: no binfmt handler for qemu-user";
    for (const char* injection : {"write:signal=KILL", "rename:signal=KILL"}) {
        for (const OldResult& old : oldResultsAgainst(resultFile(0, messages::statusOk, ""))) {
            SCOPED_TRACE(std::string(injection) + ", an old result file " + old.what + " the new lines");
            Scratch scratch;
            scratch.file("input", "1\r\n");
            scratch.file("output", "a = 5\r\n");
            scratch.file("answer", "A=5\r\n");
            prepareResult(scratch, old);
            runTraced(scratch, {injection}, [](pid_t) {});
            EXPECT_EQ(Scratch::read(scratch.path("result")), old.content);
            const std::string left = leftovers(scratch.directory());
            EXPECT_TRUE(onlyTemporariesOfTheResult(left)) << left;
        }
    }
}

// A FIFO as the result file gets the three lines through one open, so that
// its reader sees them all before the end.
TEST(BadInput, AFifoAsTheResultFileGetsTheWholeResult)
{
    Scratch scratch;
    scratch.file("input", "1\r\n");
    scratch.file("output", "a = 5\r\n");
    scratch.file("answer", "A=5\r\n");
    ASSERT_EQ(mkfifo(scratch.path("result").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = Scratch::read(scratch.path("result")); });
    Outcome run = runChecker(scratch.directory(), fourFiles, plainEnvironment);
    reader.join();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(received, resultFile(0, messages::statusOk, ""));
}

// A FIFO that nobody reads fails the result step at once, instead of
// waiting in its open for a reader that may never come.
TEST(BadInput, AFifoThatNobodyReadsFailsTheResultStepAtOnce)
{
    Scratch scratch;
    scratch.file("input", "1\r\n");
    scratch.file("output", "a = 5\r\n");
    scratch.file("answer", "A=5\r\n");
    ASSERT_EQ(mkfifo(scratch.path("result").c_str(), 0600), 0);
    Outcome run = runChecker(scratch.directory(), fourFiles, plainEnvironment);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.standardError, loggedWithoutTerminal(failText(str(messages::cannotWriteResult) + "result")));
    struct stat status {};
    ASSERT_EQ(lstat(scratch.path("result").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(leftovers(scratch.directory()), "");
}

// /dev/stdout on a pipe cannot be replaced: the lines go through it.
TEST(BadInput, StandardOutputAsTheResultFileGetsTheLines)
{
    Scratch scratch;
    scratch.file("input", "1\r\n");
    scratch.file("output", "a = 5\r\n");
    scratch.file("answer", "A=6\r\n");
    Outcome run = runChecker(scratch.directory(), {"input", "output", "answer", "/dev/stdout"}, plainEnvironment);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, resultFile(1, messages::statusWrongAnswer, ""));
    EXPECT_EQ(leftovers(scratch.directory()), "");
}

// The replacing file takes the old one's permissions, a symbolic link stays
// a link to the new file, and a file with a second name (a hard link) is
// written in place, so that both names hold the verdict.
TEST(BadInput, AReplacedResultFileLooksAsTheOldOneDid)
{
    Scratch scratch;
    scratch.file("input", "1\r\n");
    scratch.file("output", "a = 5\r\n");
    scratch.file("answer", "A=5\r\n");
    const std::string fresh = resultFile(0, messages::statusOk, "");
    struct stat before {}, after {};

    chmod(scratch.file("result", oldResult).c_str(), 0640);
    ASSERT_EQ(symlink("result", scratch.path("link").c_str()), 0);
    ASSERT_EQ(stat(scratch.path("result").c_str(), &before), 0);
    Outcome run = runChecker(scratch.directory(), {"input", "output", "answer", "link"}, plainEnvironment);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Scratch::read(scratch.path("result")), fresh);
    ASSERT_EQ(lstat(scratch.path("link").c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode)) << "the link was replaced";
    ASSERT_EQ(stat(scratch.path("result").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced by a rename";

    scratch.file("result", oldResult);
    ASSERT_EQ(link(scratch.path("result").c_str(), scratch.path("second name").c_str()), 0);
    ASSERT_EQ(stat(scratch.path("result").c_str(), &before), 0);
    run = runChecker(scratch.directory(), fourFiles, plainEnvironment);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Scratch::read(scratch.path("result")), fresh);
    EXPECT_EQ(Scratch::read(scratch.path("second name")), fresh);
    ASSERT_EQ(stat(scratch.path("result").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(leftovers(scratch.directory()), "");
}

// A small file system of its own in the scratch directory, unmounted before
// the directory is removed.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::string path) : path_(std::move(path))
    {
        mkdir(path_.c_str(), 0700);
        mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    // Fills what is free with one file.
    void fill() const
    {
        int filler = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        char block[4096] = {};
        while (write(filler, block, sizeof block) > 0) {
        }
        while (write(filler, block, 1) > 0) {
        }
        close(filler);
    }

private:
    std::string path_;
    bool mounted_ = false;
};

// On a full disk the new lines do not fit: the run fails, and the result
// file, old or new, is left empty, so that no earlier verdict passes for
// this run's; nothing else stays behind.
TEST(BadInput, AResultFileOnAFullDiskIsLeftEmpty)
{
    for (bool hadOne : {true, false}) {
        SCOPED_TRACE(hadOne ? "an old result file" : "no result file before");
        Scratch scratch;
        scratch.file("input", "1\r\n");
        scratch.file("output", "a = 5\r\n");
        scratch.file("answer", "A=5\r\n");
        SmallFileSystem disk(scratch.path("disk"));
        if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (the tests run as root in CI)";
        if (hadOne) scratch.file("disk/result", oldResult);
        disk.fill();
        Outcome run = runChecker(scratch.directory(), {"input", "output", "answer", "disk/result"}, plainEnvironment);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 5);
        EXPECT_EQ(run.standardError,
                  loggedWithoutTerminal(failText(str(messages::cannotWriteResult) + "disk/result")));
        EXPECT_EQ(Scratch::read(scratch.path("disk/result")), "");
        EXPECT_EQ(leftovers(scratch.path("disk")), "");
    }
}

} // namespace
