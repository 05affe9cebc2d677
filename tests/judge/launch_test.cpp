// Finding the checker beside the adapter, never in the current directory, and
// starting it under a judge's limits.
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
#include <poll.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <optional>
#include <thread>

#include "judge/launch.h"

namespace {

using namespace validator_run;
using testing_support::Scratch;
namespace fs = std::filesystem;

// One Launch is run twice on the same inputs with only the program path changed, so the step from
// exit code 1 to 42 shows that the adapter's real location decides whether it finds a checker.
TEST(Launch, FindsTheCheckerBesideItselfOnly)
{
    // A copy of the adapter in a directory without a checker cannot judge.
    Judge judge;
    std::string lonely = judge.scratch.path("checker-validator");
    fs::copy_file(adapterPath(), lonely);
    fs::permissions(lonely, fs::perms::owner_all);
    Launch launch = judge.launch("a = 5\r\n", "A=5\r\n");
    launch.program = lonely;
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_TRUE(contains(judge.judgeMessage(), judge.scratch.path("checker"))) << judge.judgeMessage();
    EXPECT_TRUE(isEmptyDirectory(judge.temporary()));

    // A symbolic link elsewhere still finds the checker beside the real file.
    std::string link = judge.scratch.path("link-to-validator");
    // adapterPath() is relative when CHECKER_BINARY is unset, as in ./checker-validator, and a
    // relative link target is read from the directory of the link. Without absolute() the link
    // would point back into the scratch directory.
    fs::create_symlink(fs::absolute(adapterPath()), link);
    launch.program = link;
    run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
}

// A stand-in checker that writes a mark file when it runs.
std::string standInChecker(const std::string& directory, const std::string& mark)
{
    std::string path = directory + "/checker";
    std::string script = "#!/bin/sh\necho ran > '" + mark + "'\nexit 0\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    // Closed before the caller starts the script, since Linux refuses to execute a file that is
    // still open for writing.
    close(fd);
    return path;
}

TEST(Launch, CheckerInTheCurrentDirectoryIsNeverRun)
{
    Judge judge;
    fs::create_directory(judge.scratch.path("here"));
    std::string mark = judge.scratch.path("mark");
    standInChecker(judge.scratch.path("here"), mark);
    Launch launch = judge.launch("a = 5\r\n", "A=5\r\n");
    // The child starts in another directory, where a relative path such as ./checker-validator
    // would no longer name the adapter.
    launch.program = fs::absolute(adapterPath()).string();
    launch.directory = judge.scratch.path("here");
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
    EXPECT_FALSE(fs::exists(mark));
}

// With /proc hidden and a bare argv[0], the adapter has to work out its own place from PATH. The
// directory it runs in holds both a copy of the adapter and a marking checker, so reading an empty
// PATH entry as the current directory, as shells do, would find the wrong pair and leave the mark.
TEST(Launch, WithoutProcAndCalledByItsNameItRunsTheCheckerOnPathNotTheOneHere)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace without /proc";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' leak check needs /proc at exit";
#endif
    Judge judge;
    fs::create_directory(judge.scratch.path("bin"));
    fs::create_directory(judge.scratch.path("here"));
    for (const char* name : {"checker", "checker-validator"})
        fs::copy_file(builtDirectory() + "/" + name, judge.scratch.path("bin/") + name);
    std::string mark = judge.scratch.path("mark");
    standInChecker(judge.scratch.path("here"), mark);
    fs::copy_file(judge.scratch.path("bin/checker-validator"), judge.scratch.path("here/checker-validator"));
    struct Case {
        const char* name;
        std::string path;
        int exitCode;
    };
    // The first PATH splits into /nowhere, an empty entry and bin, so the search must pass over
    // the empty one to reach exit code 42. With nothing after the colons there are just /nowhere
    // and empty entries, and the adapter must give up with 1.
    const Case cases[] = {
        {"found on PATH", "/nowhere::" + judge.scratch.path("bin"), 42},
        {"not on PATH", "/nowhere::", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = judge.launch("a = 5\r\n", "A=5\r\n");
        launch.program = judge.scratch.path("here/checker-validator");
        launch.argv0 = "checker-validator";
        launch.directory = judge.scratch.path("here");
        const std::string path = c.path;
        launch.prepare = [path] {
            hideProc();
            setenv("PATH", path.c_str(), 1);
        };
        Outcome run = runProgram(launch);
        // 123 is the exit code of hideProc() itself, given before the adapter starts, so it says
        // nothing about the search.
        if (run.exitCode() == 123) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(run.exitCode(), c.exitCode) << run.errors << judge.judgeMessage();
        EXPECT_FALSE(fs::exists(mark));
        if (c.exitCode == 1) {
            EXPECT_TRUE(contains(judge.judgeError(), "не удалось найти проверяющую программу")) << judge.judgeError();
        }
    }
}

TEST(Launch, WithoutProcTheCheckerIsBesideTheProgramNeverInTheCurrentDirectory)
{
    Scratch scratch;
    fs::create_directory(scratch.path("bin"));
    fs::create_directory(scratch.path("cwd"));
    std::string program = scratch.path("bin/checker-validator");
    standInChecker(scratch.path("bin"), scratch.path("unused"));
    fs::copy_file(scratch.path("bin/checker"), program);
    standInChecker(scratch.path("cwd"), scratch.path("unused"));
    fs::copy_file(scratch.path("cwd/checker"), scratch.path("cwd/checker-validator"));
    fs::path saved = fs::current_path();
    fs::current_path(scratch.path("cwd"));
    const std::string bin = scratch.path("bin");
    const std::string cwd = scratch.path("cwd");
    using judge::findChecker;
    // An empty self means the program's own file is unknown, a null path that PATH is not set, and
    // an empty found that no checker may be named.
    struct Case {
        const char* name;
        std::optional<std::string> self;
        std::string argv0;
        const char* path;
        std::optional<std::string> found;
    };
    const std::string pathWithBin = "/nowhere:" + bin;
    const std::string pathWithEmpty = "::" + bin + ":";
    const std::string pathWithDot = ".:" + bin;
    // The rows follow the order of the sources: a known own file decides even with a bare argv[0]
    // and no PATH, then argv[0] with a slash, then the PATH search. A dot written out in PATH does
    // count as the current directory, unlike an empty entry, and comes back as an absolute path.
    const Case cases[] = {
        {"own file known", std::string("/opt/judge/checker-validator"), "checker-validator", nullptr,
         std::string("/opt/judge/checker")},
        {"argv[0] with a slash", std::nullopt, program, nullptr, bin + "/checker"},
        {"relative argv[0] with a slash", std::nullopt, "./checker-validator", nullptr, cwd + "/checker"},
        {"bare name found on PATH", std::nullopt, "checker-validator", pathWithBin.c_str(), bin + "/checker"},
        {"empty PATH entries are not the current directory", std::nullopt, "checker-validator",
         pathWithEmpty.c_str(), bin + "/checker"},
        {"PATH naming the current directory", std::nullopt, "checker-validator", pathWithDot.c_str(),
         cwd + "/checker"},
        {"bare name not on PATH", std::nullopt, "checker-validator", "/nowhere", std::nullopt},
        {"bare name, only empty entries", std::nullopt, "checker-validator", "::", std::nullopt},
        {"bare name, no PATH", std::nullopt, "checker-validator", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findChecker(c.self, c.argv0, c.path), c.found);
    }
    // The working directory belongs to the whole process, and other tests may start
    // ./checker-validator from it. A failed EXPECT does not leave the test, so this line is still
    // reached after a mismatch.
    fs::current_path(saved);
}

TEST(Launch, LimitOfTwoProcessesStillJudges)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the adapter as another user";
    // The adapter and one child: with a folder, the guard gives its place to
    // the checker. The limit counts every process of the user, so the user
    // is one of this test's own rather than 65534, whom other tests may be
    // running as.
    const uid_t user = static_cast<uid_t>(50000 + getpid() % 10000);
    for (const Place& place : places()) {
    SCOPED_TRACE(place.name);
    Judge judge;
    // After setuid the adapter is neither root nor the owner of this directory, so others need the
    // right to pass through it. The programs are copied in for a like reason: the build directory
    // may be closed to that user.
    fs::permissions(judge.scratch.directory(), fs::perms(0755));
    fs::create_directory(judge.scratch.path("bin"));
    for (const char* name : {"checker", "checker-validator"})
        fs::copy_file(builtDirectory() + "/" + name, judge.scratch.path("bin/") + name);
    for (const char* directory : {"feedback", "tmp"})
        ASSERT_EQ(chown(judge.scratch.path(directory).c_str(), user, user), 0);
    Launch launch = judge.launch("TYPE INT = 16 BITS\r\na = 5\r\n", "16\r\nA=5\r\n", {"score"});
    launch.program = judge.scratch.path("bin/checker-validator");
    const bool withoutProc = place.withoutProc;
    launch.prepare = [user, withoutProc] {
        // Must come while the child is still root, as the mount needs that right.
        if (withoutProc) hideProc();
        rlimit two{2, 2};
        // setgroups and setgid need root, so setuid follows them; lowering a limit needs no
        // privilege and can come last. Exit code 124 tells a failure here from the 123 of
        // hideProc().
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0 ||
            setrlimit(RLIMIT_NPROC, &two) != 0)
            _exit(124);
    };
    Outcome run = runProgram(launch);
    EXPECT_EQ(run.exitCode(), 42) << run.errors << judge.judgeMessage();
    EXPECT_EQ(judge.score(), "3\n");
    EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
    }
}

TEST(Launch, OnATerminalOfItsOwnItKeepsTheCheckerOffIt)
{
    // A judge run by hand from a terminal: the checker still has none, so a
    // line that differs is refused at once; a checker that asked there would
    // wait for ever.
    Judge judge;
    std::string input = judge.scratch.file("input.txt", "1\r\n");
    std::string answer = judge.scratch.file("answer.txt", "NAME='done'\r\n");
    std::string output = judge.scratch.file("output.txt", "name = 'Done'\r\n");
    // O_NOCTTY keeps the test from taking the terminal as its own, and O_CLOEXEC keeps the master
    // side out of the adapter.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminalName = ptsname(master);
    const std::string program = adapterPath();
    const std::string feedback = judge.feedback();
    const std::string temporary = judge.temporary();
    pid_t pid = fork();
    if (pid == 0) {
        // A session leader opening a terminal makes it its controlling one.
        setsid();
        int terminal = open(terminalName.c_str(), O_RDWR);
        int file = open(output.c_str(), O_RDONLY);
        if (terminal < 0 || file < 0) _exit(125);
        // The output to be judged comes from a file, so the terminal is within the adapter's reach
        // on the other two descriptors and as the controlling one.
        dup2(file, STDIN_FILENO);
        dup2(terminal, STDOUT_FILENO);
        dup2(terminal, STDERR_FILENO);
        setenv("TMPDIR", temporary.c_str(), 1);
        execl(program.c_str(), program.c_str(), input.c_str(), answer.c_str(), feedback.c_str(),
              static_cast<char*>(nullptr));
        _exit(126);
    }
    int status = 0;
    bool ended = false;
    // Timed by the clock: until the child opens the terminal, and once it
    // has closed it, the master side polls as hung up at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd poller{master, POLLIN, 0};
        if (poll(&poller, 1, 10) > 0) {
            char buffer[4096];
            // Reading drains what the adapter prints, which could otherwise fill the terminal's
            // buffer and block it; the short sleep stops a hung-up master from spinning the loop.
            if (read(master, buffer, sizeof buffer) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    // A killed child has no exit code, so WIFEXITED is false and both the timeout and the verdict
    // are reported. The blocking waitpid leaves no zombie.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Only after the child is reaped: closing the master hangs up the terminal, which would send
    // the adapter SIGHUP.
    close(master);
    EXPECT_TRUE(ended) << "the checker waits for an answer on the adapter's terminal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 43) << status;
    EXPECT_TRUE(judge.judgeMessage().starts_with("1 WA")) << judge.judgeMessage();
}

} // namespace
