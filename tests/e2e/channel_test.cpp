// The checker with the operator's channel for its terminal
// (CHECKER_OPERATOR_FD): the screen arrives on a stream socket, held back
// until a key is awaited, and the keys come from it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e/pty_session.h"
#include "support/emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string display = "Не совпадают строки:\r\n"
                            "Выходной файл: x = 1\r\n"
                            "Верный ответ:  X=2\r\n"
                            "Они идентичны? (Y/N/S) >";

// The three files of a check whose one dump line needs the operator.
void writeDifferingPair(testing_support::Scratch& scratch)
{
    scratch.file("input", "");
    scratch.file("output", "x = 1\r\n");
    scratch.file("answer", "X=2\r\n");
}

// One run of the built checker in a session without a terminal, with
// `channel` as descriptor 3 and CHECKER_OPERATOR_FD=`variable`.
struct ChannelRun {
    pid_t pid = -1;
    int errors = -1; // standard error, read end
};

ChannelRun start(const std::string& folder, int channel, const std::string& variable)
{
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return {};
    const std::string program = e2e::checkerBinary();
    std::vector<std::string> words = testing_support::startWords(program, program);
    for (const char* name : {"input", "output", "answer"}) words.emplace_back(name);
    std::vector<char*> argv;
    for (auto word = words.begin() + 1; word != words.end(); ++word) argv.push_back(word->data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int nothing = open("/dev/null", O_RDWR);
        if (chdir(folder.c_str()) != 0 || dup2(nothing, 0) < 0 || dup2(nothing, 1) < 0 || dup2(err[1], 2) < 0 ||
            (channel == 3 ? fcntl(3, F_SETFD, 0) : dup2(channel, 3)) < 0)
            _exit(125);
        setenv("CHECKER_OPERATOR_FD", variable.c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("NO_COLOR");
        execv(words[0].c_str(), argv.data());
        _exit(126);
    }
    close(err[1]);
    return {pid, err[0]};
}

// Reads `from` until `done` holds for what came, its end, or 10 s.
std::string readUntil(int from, const std::function<bool(const std::string&)>& done)
{
    std::string got;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!done(got) && Clock::now() < until) {
        pollfd poller{from, POLLIN, 0};
        if (poll(&poller, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string readToEnd(int from)
{
    return readUntil(from, [](const std::string&) { return false; });
}

int exitCodeOf(pid_t pid)
{
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) kill(pid, SIGKILL);
        usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Scripted {
    const char* name;
    const char* keys; // typed once the question is shown; nullptr: the channel is closed instead
    int exitCode;
    std::string rest; // what the channel shows after the question
};

TEST(OperatorChannel, TheQuestionComesWholeAndTheKeysAnswerIt)
{
    const Scripted cases[] = {
        {"accepted", "Y\r", 0, "Y\r\nok  \r\n"},
        {"refused", "N\r", 1, "N\r\nWA Неверный ответ  \r\n"},
        // Erased and typed again, all in one message.
        {"edited", "N\x7fY\r", 0, "N\b \bY\r\nok  \r\n"},
        // The operator gone: an empty reply, as without a keyboard.
        {"channel closed", nullptr, 1, "\r\nWA Неверный ответ  \r\n"},
    };
    for (const Scripted& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::Scratch scratch;
        writeDifferingPair(scratch);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ChannelRun run = start(scratch.directory(), ends[1], "3");
        ASSERT_GT(run.pid, 0);
        close(ends[1]);
        const std::string question = readUntil(ends[0], [](const std::string& got) {
            return got.ends_with(e2e::promptText);
        });
        EXPECT_EQ(question, display);
        if (c.keys != nullptr) {
            const std::string keys = c.keys;
            ASSERT_EQ(send(ends[0], keys.data(), keys.size(), MSG_NOSIGNAL), static_cast<ssize_t>(keys.size()));
        } else {
            shutdown(ends[0], SHUT_WR);
        }
        EXPECT_EQ(readToEnd(ends[0]), c.rest);
        EXPECT_EQ(exitCodeOf(run.pid), c.exitCode);
        EXPECT_EQ(readToEnd(run.errors), "");
        close(ends[0]);
        close(run.errors);
    }
}

TEST(OperatorChannel, AnythingButAStreamSocketLeavesTheRunWithoutATerminal)
{
    // Without a controlling terminal the text goes to standard error and the
    // question is refused at once, as if the variable were not there.
    const std::string refused = "Не совпадают строки:\nВыходной файл: x = 1\nВерный ответ:  X=2\n"
                                "Они идентичны? (Y/N/S) >\nWA Неверный ответ  \n";
    struct Case {
        const char* name;
        int type; // socket type for descriptor 3; 0: a pipe
        const char* variable;
    };
    const Case cases[] = {
        {"a pipe", 0, "3"},
        {"a datagram socket", SOCK_DGRAM, "3"},
        {"a closed descriptor", SOCK_STREAM, "9"},
        {"not a number", SOCK_STREAM, "3x"},
        {"a sign", SOCK_STREAM, "+3"},
        {"empty", SOCK_STREAM, ""},
        {"beyond any descriptor", SOCK_STREAM, "99999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::Scratch scratch;
        writeDifferingPair(scratch);
        int ends[2];
        if (c.type == 0) ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        else ASSERT_EQ(socketpair(AF_UNIX, c.type | SOCK_CLOEXEC, 0, ends), 0);
        ChannelRun run = start(scratch.directory(), ends[c.type == 0 ? 0 : 1], c.variable);
        ASSERT_GT(run.pid, 0);
        std::string shown = readToEnd(run.errors);
        std::erase(shown, '\a');
        EXPECT_EQ(shown, refused);
        EXPECT_EQ(exitCodeOf(run.pid), 1);
        close(ends[0]);
        close(ends[1]);
        close(run.errors);
    }
}

} // namespace
