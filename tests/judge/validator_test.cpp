// checker-validator's run from its command line to the exit code and the
// feedback files: verdicts in both modes, failures of the checking, faults of
// the command line and of the standard streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "judge/feedback.h"
#include "validator_run.h"
#include <functional>

namespace {

using namespace validator_run;
using testing_support::Scratch;
namespace fs = std::filesystem;

struct VerdictCase {
    const char* name;
    std::string output;
    std::string answer;
    int passFailCode;
    int scoringCode;
    std::string scoringScore;   // score.txt in the scoring mode, or missing
    std::string messageStart;   // UTF-8: the result line and the comment
    std::vector<std::string> consoleParts; // what the checker's console adds
};

TEST(Validator, VerdictsBecomeExitCodesScoresAndFeedbackInBothModes)
{
    const VerdictCase cases[] = {
        {"accepted", "TYPE INT = 16 BITS\r\na = 5\r\n", "16\r\nA=5\r\n", 42, 42, "3\n", "0 ok\n", {}},
        {"wrong answer", "TYPE INT = 17 BITS\r\n", "16\r\n", 43, 43, missing, "1 WA Неверный ответ\nbits: строка 1 выходного файла, строка 1 верного ответа: ожидалось 16, выведено 17\n", {}},
        {"presentation error, extra output", "a = 5\r\nmore\r\n", "A=5\r\n", 43, 43, missing,
         "2 PE Неверный формат вывода\nЛишняя информация в выходном файле\nлишняя информация: строка 2 выходного файла\n", {}},
        {"presentation error, unreadable size line", "TYPE\r\n", "16\r\n", 43, 43, missing,
         "2 PE Неверный формат вывода\nНе могу распознать строку TYPE\n", {}},
        {"partial, one point", "TYPE INT = 17 BITS\r\na = 5\r\n", "16\r\nA=5\r\n", 43, 42, "1\n",
         "7 PC1 Частично верный ответ\nbits: строка 1 выходного файла, строка 1 верного ответа: ожидалось 16, выведено 17\n", {"bits", "bytes", "dump"}},
        {"partial, two points", "TYPE A = 4 BYTES\r\nTYPE B = 9 BITS\r\nx=1\r\n", "4\r\n8\r\nX=1\r\n", 43, 42,
         "2\n", "8 PC2 Частично верный ответ\nbits: строка 2 выходного файла, строка 2 верного ответа: ожидалось 8, выведено 9\n",
         {"bits", "bytes", "dump"}},
        // No terminal: the differing pair is refused at once, not asked, and
        // the pair is in the message.
        {"differing dump line refused", "name = 'Done'\r\n", "NAME='done'\r\n", 43, 43, missing,
         "1 WA Неверный ответ\ndump: строка 1 выходного файла, строка 1 верного ответа\n",
         {"name = 'Done'", "NAME='done'"}},
        {"refused pair after a right size", "TYPE A = 4 BYTES\r\nname = 'Done'\r\n", "4\r\nNAME='done'\r\n", 43,
         42, "1\n", "7 PC1 Частично верный ответ\ndump: строка 2 выходного файла, строка 2 верного ответа\n", {"name = 'Done'", "NAME='done'", "bytes"}},
        {"empty output", "", "16\r\n", 43, 43, missing, "1 WA Неверный ответ\ndump: строка 1 выходного файла (за концом файла), строка 1 верного ответа\n", {"16"}},
    };
    for (const VerdictCase& c : cases) {
        for (bool scoring : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (scoring ? ", scoring" : ", pass-fail"));
            Judge judge;
            std::vector<std::string> extra;
            if (scoring) extra.push_back("score");
            Outcome run = judge.run(c.output, c.answer, extra);
            EXPECT_EQ(run.exitCode(), scoring ? c.scoringCode : c.passFailCode) << run.errors;
            EXPECT_EQ(judge.score(), scoring ? c.scoringScore : missing);
            std::string message = withLineFeeds(judge.judgeMessage());
            EXPECT_TRUE(message.starts_with(c.messageStart)) << message;
            for (const std::string& part : c.consoleParts) EXPECT_TRUE(contains(message, part)) << message;
            if (c.consoleParts.empty()) {
                EXPECT_EQ(message, c.messageStart);
            }
            EXPECT_TRUE(message.ends_with("\n"));
            EXPECT_EQ(judge.judgeError(), missing);
            EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
        }
    }
}

// DOMjudge adds standard error to judgemessage.txt: what the file holds
// must not come twice.
TEST(Validator, NothingOnStandardErrorThatTheFeedbackHolds)
{
    Judge judge;
    Outcome run = judge.run("TYPE INT = 17 BITS\r\na = 5\r\n", "16\r\nA=5\r\n");
    EXPECT_EQ(run.exitCode(), 43);
    // Without colours the names say their states in words, on a line of their own.
    EXPECT_TRUE(contains(judge.judgeMessage(), "bits(wrong) bytes(not judged) dump(ok) \n")) << judge.judgeMessage();
    EXPECT_EQ(run.errors, "");
    Judge failing;
    run = failing.run("TYPE INT = 16 BITS\r\n", "abc\r\n");
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_EQ(run.errors, "");
}

TEST(Validator, UnknownArgumentsAreIgnoredAndNamedOnce)
{
    Judge judge;
    Outcome run = judge.run("a = 5\r\n", "A=5\r\n", {"case_sensitive", "space_change_sensitive", "case_sensitive"});
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
    EXPECT_EQ(judge.judgeMessage(), "0 ok\n");
    EXPECT_EQ(judge.score(), missing);
    EXPECT_TRUE(contains(run.errors, "пропущены аргументы: case_sensitive space_change_sensitive\n")) << run.errors;
    std::size_t first = run.errors.find("case_sensitive");
    EXPECT_EQ(run.errors.find("case_sensitive", first + 1), std::string::npos) << run.errors;
}

TEST(Validator, FailureOfTheCheckingExitsWithOneInBothModes)
{
    for (bool scoring : {false, true}) {
        SCOPED_TRACE(scoring ? "scoring" : "pass-fail");
        Judge judge;
        std::vector<std::string> extra;
        if (scoring) extra.push_back("score");
        // The answer holds no integer where the size line needs one: the jury's fault.
        Launch launch = judge.launch("TYPE INT = 16 BITS\r\n", "abc\r\n", extra);
        Outcome run = runProgram(launch);
        EXPECT_EQ(run.exitCode(), 1);
        // judgeerror.txt says why, alone, as Kattis-format tools read it;
        // DOMjudge shows it after judgemessage.txt, so the jury reads it once.
        const std::string why = "Вместо \"abc\" ожидалось целое число (" + launch.arguments[1] + ")\n";
        EXPECT_EQ(judge.judgeError(), why);
        EXPECT_EQ(judge.judgeMessage(), "");
        EXPECT_EQ(judge.score(), missing);
        EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
    }
}

TEST(Validator, CommandLineFaultsFail)
{
    Scratch scratch;
    fs::create_directory(scratch.path("tmp"));
    std::string answer = scratch.file("answer.txt", "A=5\r\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"no arguments", {}},
        {"two arguments", {answer, answer}},
        {"feedback directory missing", {answer, answer, scratch.path("nowhere")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.program = adapterPath();
        launch.arguments = c.arguments;
        launch.input = "a = 5\r\n";
        launch.temporary = scratch.path("tmp");
        Outcome run = runProgram(launch);
        EXPECT_EQ(run.exitCode(), 1);
        EXPECT_FALSE(run.errors.empty());
        EXPECT_TRUE(isEmptyDirectory(scratch.path("tmp")));
    }
}

TEST(Validator, FailuresNameTheJurysOwnFiles)
{
    // Read where they are, the files are named in messages as the judge named them.
    Judge judge;
    Launch launch = judge.launch("TYPE INT = 16 BITS\r\n", "abc\r\n");
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 1) << run.errors;
    std::string message = judge.judgeError();
    EXPECT_TRUE(contains(message, "ожидалось целое число (" + launch.arguments[1] + ")")) << message;

    Judge missing;
    launch = missing.launch("a = 5\r\n", "A=5\r\n");
    const std::string missingAnswer = missing.scratch.path("no-such-answer");
    launch.arguments[1] = missingAnswer;
    run = runProgram(launch);
    // The jury's answer is missing: a failure of the checking, never a verdict.
    EXPECT_EQ(run.exitCode(), 1) << run.errors;
    EXPECT_EQ(missing.judgeError(), "Отсутствует файл " + missingAnswer + "\n");
}

// The test data are only read: a judge that keeps them read-only, and the
// adapter running as a user who may only read them, change nothing.
TEST(Validator, ReadOnlyTestDataIsJudged)
{
    Judge judge;
    Launch launch = judge.launch("TYPE INT = 16 BITS\r\na = 5\r\n", "16\r\nA=5\r\n");
    for (int i = 0; i < 2; ++i) fs::permissions(launch.arguments[i], fs::perms::owner_read | fs::perms::group_read);
    if (geteuid() == 0) {
        // Root may write anything: the adapter runs as a user of its own.
        const uid_t user = static_cast<uid_t>(40000 + getpid() % 10000);
        fs::permissions(judge.scratch.directory(), fs::perms(0755));
        for (int i = 0; i < 2; ++i) fs::permissions(launch.arguments[i], fs::perms(0444));
        ASSERT_EQ(chown(judge.feedback().c_str(), user, user), 0);
        launch.prepare = [user] {
            if (setgid(user) != 0 || setuid(user) != 0) _exit(124);
        };
    }
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 42) << run.errors << judge.judgeMessage();
    EXPECT_EQ(judge.judgeMessage(), "0 ok\n");
}

// Each of the three read where it is: one that the system cannot read (a
// directory) is a failure of the checking, whoever's file it is; output and
// answer of any size are read as they come.
TEST(Validator, FilesThatCannotBeReadFail)
{
    for (int unreadable = 0; unreadable < 3; ++unreadable) {
        SCOPED_TRACE(unreadable);
        Judge judge;
        Launch launch = judge.launch("a = 5\r\n", "A=5\r\n");
        const std::string folder = judge.scratch.path("folder");
        fs::create_directory(folder);
        if (unreadable == 0) launch.arguments[0] = folder;
        if (unreadable == 2) launch.arguments[1] = folder;
        if (unreadable == 1)
            launch.prepare = [folder] {
                int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
                if (directory < 0 || dup2(directory, STDIN_FILENO) < 0) _exit(124);
            };
        Outcome run = runProgram(launch);
        EXPECT_EQ(run.exitCode(), 1) << run.errors;
        EXPECT_TRUE(judge.judgeError().starts_with("Ошибка чтения файла")) << judge.judgeError();
    }
}

// A judge's limit on file sizes (ulimit -f) that the feedback outgrows: the
// failure is told in the feedback files, with its cause, as far as they hold.
TEST(Validator, AFileSizeLimitOnTheFeedbackFailsWithItsCause)
{
    Judge judge;
    // A long verdict: two long lines that differ, shown in the console's text.
    const std::string output = "x = '" + std::string(240, 'a') + "'\r\n";
    const std::string answer = "X='" + std::string(240, 'b') + "'\r\n";
    Launch launch = judge.launch(output, answer);
    launch.prepare = [] {
        rlimit small{300, 300};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(124);
    };
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 1) << run.errors;
    // The cause in judgeerror.txt, where a failure's cause goes.
    EXPECT_TRUE(contains(judge.judgeError(), "judgemessage.txt: File too large")) << judge.judgeError();
}

TEST(Validator, ClosedOrFullStandardStreamsChangeNothing)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"standard output and error closed", [] { close(STDOUT_FILENO); close(STDERR_FILENO); }},
        {"all three closed", [] { close(STDIN_FILENO); close(STDOUT_FILENO); close(STDERR_FILENO); }},
        {"standard error full", [] {
             int full = open("/dev/full", O_WRONLY);
             dup2(full, STDOUT_FILENO);
             dup2(full, STDERR_FILENO);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool noInput = std::string(c.name) == "all three closed";
        {
            Judge judge;
            Launch launch = judge.launch("TYPE INT = 17 BITS\r\na = 5\r\n", "16\r\nA=5\r\n", {"score", "unknown"});
            launch.prepare = c.prepare;
            Outcome run = runProgram(launch);
            if (noInput) {
                // No output at all: nothing is right.
                EXPECT_EQ(run.exitCode(), 43);
                EXPECT_TRUE(judge.judgeMessage().starts_with("1 WA Неверный ответ\n")) << judge.judgeMessage();
            } else {
                EXPECT_EQ(run.exitCode(), 42);
                EXPECT_EQ(judge.score(), "1\n");
                EXPECT_TRUE(contains(judge.judgeMessage(), "bits")) << judge.judgeMessage();
            }
            EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
        }
        if (!noInput) {
            Judge judge;
            Launch launch = judge.launch("TYPE INT = 16 BITS\r\n", "abc\r\n");
            launch.prepare = c.prepare;
            Outcome run = runProgram(launch);
            EXPECT_EQ(run.exitCode(), 1);
            EXPECT_TRUE(contains(judge.judgeError(), "Вместо \"abc\" ожидалось целое число")) << judge.judgeError();
            EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
        }
    }
}

} // namespace


namespace {

// The feedback files stay UTF-8 whatever bytes the jury's file names hold:
// a name in the check's own messages is code page 866 text, as every text of
// the check, and shows as its characters; one in the adapter's own messages
// (a journal's) is written with replacement characters where it is no UTF-8.
TEST(Validator, JuryFileNamesThatAreNoUtf8LeaveTheFeedbackUtf8)
{
    const std::string name = "\x8E\x80\xFF\xFE\xC0";
    Judge judge;
    Launch launch = judge.launch("a = 5\r\n", "A=5\r\n");
    launch.arguments[1] = judge.scratch.path(name);
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 1) << run.errors;
    EXPECT_TRUE(contains(judge.judgeError(), "/ОА␣■└\n")) << judge.judgeError();
    EXPECT_EQ(judge::wellFormedUtf8(judge.judgeError()), judge.judgeError());

    Judge journal;
    launch = journal.launch("a = 'x'\r\n", "A='y'\r\n", {"decisions=" + journal.scratch.path(name + "/j.sqlite")});
    run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 1) << run.errors;
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string message = journal.judgeError();
    EXPECT_TRUE(contains(message, replacement + replacement + replacement + replacement + replacement)) << message;
    // The bytes of the name itself, never those inside the Russian text's letters.
    EXPECT_FALSE(contains(message, "\x8E\x80\xFF")) << message;
}

} // namespace
