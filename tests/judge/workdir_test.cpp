// The private folder: the jury's files and the output copied whole whatever
// their permissions, and nothing left behind however the adapter ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "validator_run.h"
#include <grp.h>

#include "support/immutable.h"

namespace {

using namespace validator_run;
using testing_support::Immutable;
using testing_support::Scratch;
namespace fs = std::filesystem;

// The adapter beside a stand-in checker that records its process id and then
// waits, so that the adapter can be stopped while the checker runs.
class StoppedJudge : public Judge {
public:
    StoppedJudge()
    {
        fs::create_directory(scratch.path("bin"));
        fs::copy_file(adapterPath(), scratch.path("bin/checker-validator"));
        std::string script = "#!/bin/sh\necho $$ > '" + scratch.path("checker.pid") + ".new'\nmv '" +
                             scratch.path("checker.pid") + ".new' '" + scratch.path("checker.pid") +
                             "'\nexec sleep 60\n";
        std::string path = scratch.path("bin/checker");
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
        EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
        close(fd);
    }

    // Starts the adapter in a process group of its own, without /proc when
    // `withoutProc`; returns once the stand-in checker runs, with its
    // process id.
    pid_t start(pid_t& checker, bool withoutProc = false)
    {
        std::string input = scratch.file("input.txt", "");
        std::string answer = scratch.file("answer.txt", "A=5\r\n");
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int nothing = open("/dev/null", O_RDWR);
            dup2(nothing, STDIN_FILENO);
            dup2(nothing, STDERR_FILENO);
            setenv("TMPDIR", temporary().c_str(), 1);
            if (withoutProc) hideProc();
            std::string program = scratch.path("bin/checker-validator");
            std::string directory = feedback();
            execl(program.c_str(), program.c_str(), input.c_str(), answer.c_str(), directory.c_str(),
                  static_cast<char*>(nullptr));
            _exit(126);
        }
        setpgid(pid, pid);
        checker = 0;
        for (int i = 0; i < 1000 && checker == 0; ++i) {
            std::string text = Scratch::read(scratch.path("checker.pid"));
            if (text != missing) checker = std::atoi(text.c_str());
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pid;
    }
};

// True once the process is gone (or only a zombie left for its new parent).
bool ended(pid_t pid)
{
    for (int i = 0; i < 500; ++i) {
        std::string stat = Scratch::read("/proc/" + std::to_string(pid) + "/stat");
        if (stat == missing) return true;
        std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Workdir, UnreadableJuryFileFails)
{
    Judge judge;
    Launch launch = judge.launch("a = 5\r\n", "A=5\r\n");
    launch.arguments[1] = judge.scratch.path(""); // a directory reads as nothing
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_TRUE(contains(judge.judgeError(), "не удалось скопировать")) << judge.judgeError();
    EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
}

TEST(Workdir, LargeOutputIsCopiedWhole)
{
    // More than any single pipe or copy buffer holds; and more than a copy
    // kept in memory may hold, which then moves to a file, its last line
    // differing so that a part lost in the move would show.
    for (int lines : {20000, 80000}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        std::string output, answer;
        for (int i = 0; i < lines; ++i) {
            output += "value " + std::to_string(i) + " = x\r\n";
            answer += "VALUE" + std::to_string(i) + "=X\r\n";
        }
        Judge judge;
        Outcome run = judge.run(output, answer);
        EXPECT_EQ(run.exitCode(), 42) << run.errors;
        EXPECT_EQ(judge.judgeMessage(), "0 ok\n");
        output.replace(output.size() - 3, 1, "y");
        run = judge.run(output, answer);
        EXPECT_EQ(run.exitCode(), 43) << run.errors;
        EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
    }
}

TEST(Workdir, ReadOnlyJuryFilesAreJudged)
{
    Judge judge;
    Launch launch = judge.launch("TYPE INT = 17 BITS\r\na = 5\r\n", "16\r\nA=5\r\n", {"score"});
    Immutable input(launch.arguments[0]);
    Immutable answer(launch.arguments[1]);
    if (!input.set() || !answer.set()) GTEST_SKIP() << "cannot make the jury's files immutable here";
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
    EXPECT_EQ(judge.score(), "1\n");
    EXPECT_TRUE(judge.judgeMessage().starts_with("7 PC1")) << judge.judgeMessage();
}

TEST(Workdir, UnprivilegedUserJudgesJuryFilesItCanOnlyRead)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the adapter as user 65534";
    // Everything the unprivileged run needs, in a tree it can reach: the
    // programs, the jury's files (root's, read-only for others), its own
    // feedback and temporary directories.
    Judge judge;
    fs::permissions(judge.scratch.directory(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(judge.scratch.path("bin"));
    for (const char* name : {"checker", "checker-validator"})
        fs::copy_file(builtDirectory() + "/" + name, judge.scratch.path("bin/") + name);
    const uid_t nobody = 65534;
    for (const char* directory : {"feedback", "tmp"})
        ASSERT_EQ(chown(judge.scratch.path(directory).c_str(), nobody, nobody), 0);
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> extra;
        int exitCode;
        std::string score;
    };
    const Case cases[] = {
        {"accepted", "TYPE INT = 16 BITS\r\na = 5\r\n", {}, 42, missing},
        {"wrong", "TYPE INT = 17 BITS\r\na = 6\r\n", {}, 43, missing},
        {"partial", "TYPE INT = 17 BITS\r\na = 5\r\n", {}, 43, missing},
        {"accepted, scoring", "TYPE INT = 16 BITS\r\na = 5\r\n", {"score"}, 42, "3\n"},
        {"partial, scoring", "TYPE INT = 17 BITS\r\na = 5\r\n", {"score"}, 42, "1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(judge.scratch.path("feedback/score.txt"));
        Launch launch = judge.launch(c.output, "16\r\nA=5\r\n", c.extra);
        for (int i : {0, 1})
            fs::permissions(launch.arguments[i], fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        launch.program = judge.scratch.path("bin/checker-validator");
        launch.prepare = [] {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(124);
        };
        Outcome run = runProgram(launch);
        EXPECT_EQ(run.exitCode(), c.exitCode) << run.errors << judge.judgeMessage();
        EXPECT_EQ(judge.score(), c.score);
        EXPECT_EQ(judge.judgeError(), missing);
        EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
    }
}

TEST(Workdir, StoppedBySignalItLeavesNoCheckerAndNoFiles)
{
    for (const Place& place : places()) {
        for (int number : {SIGTERM, SIGUSR1, SIGXFSZ, SIGINT, SIGHUP, SIGALRM, SIGUSR2}) {
            for (bool group : {false, true}) {
                SCOPED_TRACE(std::string(place.name) + ": " + strsignal(number) +
                             (group ? " to the process group" : " to the adapter"));
                StoppedJudge judge;
                pid_t checker = 0;
                pid_t pid = judge.start(checker, place.withoutProc);
                ASSERT_GT(checker, 0);
                EXPECT_TRUE(holdsCopies(pid, judge.temporary()));
                kill(group ? -pid : pid, number);
                int status = 0;
                waitpid(pid, &status, 0);
                EXPECT_TRUE(WIFSIGNALED(status));
                if (WIFSIGNALED(status)) {
                    EXPECT_EQ(WTERMSIG(status), number);
                }
                EXPECT_TRUE(ended(checker));
                EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
                EXPECT_EQ(judge.judgeMessage(), missing);
            }
        }
    }
}

TEST(Workdir, KilledOutrightItLeavesNoCheckerAndNoFiles)
{
    // SIGKILL cannot be caught: the checker dies with the adapter, unnamed
    // files with both, and a folder is removed by the adapter's guard,
    // outside the group.
    for (const Place& place : places()) {
        for (bool group : {false, true}) {
            SCOPED_TRACE(std::string(place.name) + ": " + (group ? "the process group" : "the adapter"));
            StoppedJudge judge;
            pid_t checker = 0;
            pid_t pid = judge.start(checker, place.withoutProc);
            ASSERT_GT(checker, 0);
            EXPECT_TRUE(holdsCopies(pid, judge.temporary()));
            kill(group ? -pid : pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(ended(checker));
            EXPECT_TRUE(becomesEmpty(judge.temporary()));
        }
    }
}

TEST(Workdir, StoppedWhileCopyingTheOutputItLeavesNoFiles)
{
    Judge judge;
    std::string input = judge.scratch.file("input.txt", "");
    std::string answer = judge.scratch.file("answer.txt", "A=5\r\n");
    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        close(toChild[0]);
        close(toChild[1]);
        setenv("TMPDIR", judge.temporary().c_str(), 1);
        std::string program = adapterPath();
        std::string feedback = judge.feedback();
        execl(program.c_str(), program.c_str(), input.c_str(), answer.c_str(), feedback.c_str(),
              static_cast<char*>(nullptr));
        _exit(126);
    }
    close(toChild[0]);
    // Part of the output, and the pipe kept open: the adapter is copying.
    ASSERT_EQ(write(toChild[1], "a = ", 4), 4);
    for (int i = 0; i < 500 && !holdsCopies(pid, judge.temporary()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(holdsCopies(pid, judge.temporary()));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(toChild[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
}

TEST(Workdir, FileSizeLimitOfTheJudgeFailsWithItsCauseAndLeavesNoFiles)
{
    // The copy of the output outgrows the limit: the kernel's SIGXFSZ must
    // not end the run without feedback; the write fails instead.
    Judge judge;
    Launch launch = judge.launch(std::string(3 << 20, 'x'), "A=5\r\n");
    launch.prepare = [] {
        rlimit small{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &small);
    };
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 1) << run.errors;
    EXPECT_TRUE(contains(judge.judgeMessage(), "File too large")) << judge.judgeMessage();
    EXPECT_EQ(judge.judgeError(), judge.judgeMessage());
    EXPECT_TRUE(becomesEmpty(judge.temporary()));
}

} // namespace
