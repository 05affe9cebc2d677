#include "journal/operator.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "journal/questions.h"
#include "journal/texts.h"
#include "judge/io.h"
#include "library/channel.h"

namespace journal {
namespace {

constexpr int promptWaitMs = 2000;
// How long the checker may go without a question before it is let off the
// adapter's processor: well above a question's round trip, well below a long
// stretch of judging.
constexpr int quietMs = 5;

// Where the checker leads a process group of its own, whatever it started
// goes too.
void stop(pid_t pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// The dialogue on `channel` until the checker ends: each
// question read from its screen and answered. False when it shows a display
// that this program cannot read; it is killed then.
bool converse(int channel, pid_t pid, QuestionReader& reader, const std::function<bool(const LinePair&)>& answer,
              std::string& error)
{
    // Waking the other side where it runs halves the cost of a question.
    judge::SharedProcessor together(pid);
    for (;;) {
        pollfd poller{channel, POLLIN, 0};
        // A prompt with no question read before it: the rest of a display
        // may still come, but a checker that waits there has shown one this
        // program cannot read, and would wait for ever.
        if (reader.promptShown()) {
            if (poll(&poller, 1, promptWaitMs) == 0) {
                error = std::string(texts::cannotReadQuestion) + std::string(texts::otherPrompt);
                stop(pid);
                return false;
            }
        } else if (together.held() && poll(&poller, 1, quietMs) == 0) {
            together.leave();
        }
        char buffer[4096];
        ssize_t got = read(channel, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
        QuestionReader::Status status = reader.next();
        if (status == QuestionReader::Status::Unreadable) {
            error = std::string(texts::cannotReadQuestion) + reader.error();
            stop(pid);
            return false;
        }
        if (status == QuestionReader::Status::Question) {
            together.join();
            reader.answered();
            if (!judge::writeAll(channel, answer(reader.pair()) ? "Y\r" : "N\r")) return true;
        }
    }
}

} // namespace

std::optional<int> runAsOperator(const judge::CheckerCall& call, judge::Workdir& folder,
                                 const std::function<bool(const LinePair&)>& answer, std::string& screen,
                                 std::string& error)
{
    // A stream socket stands for the terminal: the checker sends its screen
    // whole each time it waits for a key, so a question is one message each
    // way, with none of a pseudo-terminal's work in between.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::string(texts::cannotCreateChannel) + std::strerror(errno);
        return std::nullopt;
    }
    const int ours = ends[0];
    const int theirs = ends[1];
    // The checker's standard input and output are its end of the channel.
    const std::string setting = std::string(library::operatorChannelVariable) + "=0";
    pid_t pid = judge::startChecker(call, {setting}, theirs, false, folder, error);
    // Only the checker holds its end now: when it ends, reading this one
    // finds the end, and the run is over.
    close(theirs);
    if (pid < 0) {
        close(ours);
        return std::nullopt;
    }

    QuestionReader reader;
    const bool readable = converse(ours, pid, reader, answer, error);
    close(ours);
    std::optional<int> status = judge::awaitChecker(pid, folder, error);
    screen = reader.screen();
    if (!readable) return std::nullopt;
    return status;
}

} // namespace journal
