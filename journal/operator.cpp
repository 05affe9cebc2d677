#include "journal/operator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "journal/questions.h"
#include "journal/texts.h"
#include "judge/io.h"

namespace journal {
namespace {

constexpr int promptWaitMs = 2000;

// The checker leads a process group of its own: whatever it started goes too.
void stop(pid_t pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

} // namespace

std::optional<int> runAsOperator(const judge::CheckerCall& call, judge::Workdir& folder,
                                 const std::function<bool(const LinePair&)>& answer, std::string& screen,
                                 std::string& error)
{
    int master = -1, terminal = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &terminal, nullptr, nullptr, &size) != 0) {
        error = std::string(texts::cannotCreatePty) + std::strerror(errno);
        return std::nullopt;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // No echo and no output processing by the terminal itself: the screen is
    // exactly what the checker writes.
    termios modes{};
    if (tcgetattr(terminal, &modes) == 0) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(terminal, TCSANOW, &modes);
    }
    // A UTF-8 locale, whose screen the questions are read back from, and no
    // colours, which would only have to be skipped. The terminal becomes the
    // controlling one of the checker's new session: its /dev/tty. Its
    // standard streams mean nothing to it.
    pid_t pid = judge::startChecker(call, {"LC_ALL=C.UTF-8", "NO_COLOR=1"}, terminal, true, folder, error);
    // Only the checker holds the terminal now: when it ends, reading the
    // other side fails (EIO), and the run is over.
    close(terminal);
    if (pid < 0) {
        close(master);
        return std::nullopt;
    }

    QuestionReader reader;
    bool unreadable = false;
    for (;;) {
        // A prompt with no question read before it: the rest of a display
        // may still come, but a checker that waits there has shown one this
        // program cannot read, and would wait for ever.
        if (reader.promptShown()) {
            pollfd poller{master, POLLIN, 0};
            if (poll(&poller, 1, promptWaitMs) == 0) {
                unreadable = true;
                error = std::string(texts::cannotReadQuestion) + std::string(texts::otherPrompt);
                stop(pid);
                break;
            }
        }
        char buffer[4096];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        QuestionReader::Status status = reader.next();
        if (status == QuestionReader::Status::Unreadable) {
            unreadable = true;
            error = std::string(texts::cannotReadQuestion) + reader.error();
            stop(pid);
            break;
        }
        if (status == QuestionReader::Status::Question) {
            reader.answered();
            if (!judge::writeAll(master, answer(reader.pair()) ? "Y\r" : "N\r")) break;
        }
    }
    close(master);
    std::optional<int> status = judge::awaitChecker(pid, folder, error);
    screen = reader.screen();
    if (unreadable) return std::nullopt;
    return status;
}

} // namespace journal
