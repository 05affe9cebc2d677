#include "library/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace library {
namespace {

// Text held back beyond this is sent at once, so that a long display never
// grows without bound.
constexpr std::size_t heldTextLimit = 64 * 1024;

class ChannelTerminal final : public Terminal {
public:
    explicit ChannelTerminal(int descriptor) : channel_(descriptor) {}
    ChannelTerminal(const ChannelTerminal&) = delete;
    ChannelTerminal& operator=(const ChannelTerminal&) = delete;

    bool present() const override { return true; }
    bool showsCp866() const override { return false; }
    bool coloursShown() const override { return false; }

    void setColour(int) override {}
    void write(std::string_view bytes) override
    {
        held_.append(bytes);
        if (held_.size() >= heldTextLimit) send();
    }
    void erase(std::size_t count) override
    {
        for (; count > 0; --count) held_.append("\b \b");
    }
    void beep() override { held_.push_back('\a'); }

    void beginReply() override {}
    void endReply() override {}

    int readKey(int timeoutMs) override
    {
        // Keys already read go on without a message: the echo of an
        // answer travels with the next question.
        if (next_ < keys_.size()) return static_cast<unsigned char>(keys_[next_++]);
        send();
        const std::int64_t start = clockMs();
        for (;;) {
            // SIGINT and SIGHUP are let in only inside ppoll, so that one
            // arriving between the test and the wait still ends the wait.
            sigset_t interrupts, previous;
            sigemptyset(&interrupts);
            sigaddset(&interrupts, SIGINT);
            sigaddset(&interrupts, SIGHUP);
            sigprocmask(SIG_BLOCK, &interrupts, &previous);
            if (breakSignalled) {
                sigprocmask(SIG_SETMASK, &previous, nullptr);
                breakSignalled = 0;
                return breakKey;
            }
            int waitMs = -1;
            if (timeoutMs >= 0) {
                std::int64_t left = start + timeoutMs - clockMs();
                waitMs = left > 0 ? static_cast<int>(left) : 0;
            }
            pollfd poller{channel_, POLLIN, 0};
            timespec limit{waitMs / 1000, static_cast<long>(waitMs % 1000) * 1000000L};
            int ready = ppoll(&poller, 1, waitMs < 0 ? nullptr : &limit, &previous);
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return keyboardGone;
            }
            if (ready == 0) return noKey;
            char buffer[256];
            ssize_t got = ::read(channel_, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return keyboardGone;
            keys_.assign(buffer, static_cast<std::size_t>(got));
            next_ = 1;
            return static_cast<unsigned char>(keys_[0]);
        }
    }

    std::int64_t clockMs() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    void discardInput() override
    {
        keys_.clear();
        next_ = 0;
    }
    void restore() override { send(); }

private:
    // Everything held back, whole; an operator who has gone only loses it.
    void send()
    {
        std::string_view rest = held_;
        while (!rest.empty()) {
            ssize_t sent = ::send(channel_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        held_.clear();
    }

    int channel_;
    std::string held_;
    std::string keys_; // read from the channel and not yet taken
    std::size_t next_ = 0;
};

} // namespace

int operatorChannel()
{
    const char* value = std::getenv(operatorChannelVariable);
    if (value == nullptr || *value == '\0') return -1;
    long number = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        number = number * 10 + (*c - '0');
        if (number > INT_MAX) return -1;
    }
    const int descriptor = static_cast<int>(number);
    struct stat status {};
    int type = 0;
    socklen_t length = sizeof type;
    if (fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode) ||
        getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return -1;
    return descriptor;
}

void onOperatorChannel(int descriptor, void (*body)(Terminal& terminal, void* context), void* context)
{
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    ChannelTerminal terminal(descriptor);
    body(terminal, context);
    terminal.restore();
}

} // namespace library
