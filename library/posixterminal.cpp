#include "library/systemterminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "library/signals.h"
#include "library/signalstate.h"
#include "library/writeall.h"

namespace library {
namespace {

// Every escape sequence that reaches the terminal:
//   ESC [ n m   foreground colour n, from the 16-colour palette below
//   ESC [ 7 m   reverse video, and ESC [ 27 m its end, around the first
//               difference of a pair's lines where that is asked for
//   ESC [ 0 m   attributes back to the terminal's own, at the end of the
//               process and before a stop
// and none at all where no colours are sent (NO_COLOR set, or a terminal
// type that tells of no abilities). Besides those, only the bytes 13, 10,
// 8 (erasing a reply character as BS space BS) and 7 (the beep) are sent as
// control bytes. After a resume the open question is drawn again: CR, the
// colour in force where it began, then its text as it was sent.
constexpr int sgrForColour[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
constexpr char resetAttributes[] = "\x1b[0m";

// How often a background job that cannot be stopped looks whether it is in
// the foreground yet.
constexpr long backgroundPollNs = 100'000'000;

// How often the run looks whether its terminal is still there and whether it
// has become the foreground job: neither change sends the run a signal of
// its own (a hangup reaches only the session's leader, and `fg` sends
// SIGCONT only to a stopped job).
constexpr int watchPeriodMs = 10;

// Where no terminal type is set, or one that has no abilities, nothing but
// plain text may be sent.
bool terminalTakesEscapes()
{
    const char* type = getenv("TERM");
    return type != nullptr && type[0] != '\0' && std::strcmp(type, "dumb") != 0;
}

// Terminal text is sent whole; a fault only loses it.
bool writeAll(int fd, const char* bytes, std::size_t size)
{
    return library::writeAll(fd, std::string_view(bytes, size));
}

std::int64_t steadyMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool localeIsCp866()
{
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (strcasecmp(codeset, "CP866") == 0 || strcasecmp(codeset, "IBM866") == 0);
}

// The modes the checker works in, made from those it found.
termios runModes(const termios& found)
{
    termios modes = found;
    // Output: a line feed goes one line down in the same column; only the
    // pair 13, 10 starts a new line.
    modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONOCR | ONLRET);
    // Input: keys come one by one, unechoed, so keys typed ahead of a
    // reply wait for it instead of being echoed where the cursor happens
    // to be. Ctrl-S and Ctrl-Q are editing keys, not flow control; CR and
    // LF stay apart. Ctrl-C still signals outside a reply.
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

// Equal but for ISIG, which a reply turns off.
bool sameRunModes(const termios& a, const termios& b)
{
    const auto signalsApart = ~static_cast<tcflag_t>(ISIG);
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           (a.c_lflag & signalsApart) == (b.c_lflag & signalsApart) &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class PosixTerminal final : public Terminal, public SignalledTerminal {
public:
    explicit PosixTerminal(const SignalHandling& handling) : handling_(handling) {}
    PosixTerminal(const PosixTerminal&) = delete;
    PosixTerminal& operator=(const PosixTerminal&) = delete;
    ~PosixTerminal() override
    {
        if (signalledTerminal == this) {
            watchTerminal(0);
            signalledTerminal = nullptr;
        }
        if (in_ >= 0) ::close(in_);
        if (tty_ >= 0) ::close(tty_);
    }

    bool present() const override { return tty_ >= 0; }
    // Asked only when text is shown, so that a run that shows nothing never
    // loads the locale.
    bool showsCp866() const override
    {
        if (cp866_ < 0) cp866_ = localeIsCp866() ? 1 : 0;
        return cp866_ == 1;
    }
    bool coloursShown() const override { return present() && coloursWanted_; }

    void open()
    {
        if (opened_) return;
        opened_ = true;
        const char* noColor = getenv("NO_COLOR");
        coloursWanted_ = (noColor == nullptr || noColor[0] == '\0') && terminalTakesEscapes();
        tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_ < 0) return;
        group_ = getpgrp();
        // Known to the handlers before its modes can change.
        signalledTerminal = this;
        // Keys are read on a handle of their own that never blocks, and
        // that tells of each arrival by a signal.
        in_ = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (in_ >= 0 && handling_.keyArrivals && fcntl(in_, F_SETSIG, keyArrivalSignal) == 0 &&
            fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_ASYNC) == 0) {
            // Turning it on made the foreground group the owner.
            fcntl(in_, F_SETOWN, getpid());
        }
        // In the foreground the modes are taken at once, so that keys typed
        // during a long check are never echoed.
        SignalsHeld held;
        takeModes();
        watchTerminal(watchPeriodMs);
    }

    // Each colour is sent, even when it repeats the last one; it travels
    // with the next text, in the same write.
    void setColour(int colour) override
    {
        if (!present() || !coloursWanted_ || colour < 0 || colour >= 16) return;
        if (pendingColour_ >= 0) write({});
        pendingColour_ = colour;
    }

    // Sent as text, so that a question drawn again carries it too.
    void setReverse(bool on) override
    {
        if (!present() || !coloursWanted_) return;
        // A stop or an end inside the span resets it with the colours.
        coloursSent_ = 1;
        write(on ? std::string_view("\x1b[7m") : std::string_view("\x1b[27m"));
    }

    void write(std::string_view bytes) override
    {
        if (!present()) {
            library::writeAll(STDERR_FILENO, bytes);
            return;
        }
        if (!readyToDraw()) return;
        char buffer[1024];
        std::size_t used = 0;
        if (pendingColour_ >= 0) {
            used = colourEscape(pendingColour_, buffer);
            lastColour_ = pendingColour_;
            coloursSent_ = 1;
            pendingColour_ = -1;
        }
        bool sent;
        if (used + bytes.size() <= sizeof buffer) {
            std::memcpy(buffer + used, bytes.data(), bytes.size());
            sent = writeAll(tty_, buffer, used + bytes.size());
        } else {
            sent = writeAll(tty_, buffer, used) && writeAll(tty_, bytes.data(), bytes.size());
        }
        if (!sent) checkLost();
        keepShown(std::string_view(buffer, used));
        keepShown(bytes);
    }

    void erase(std::size_t count) override
    {
        if (!present() || !readyToDraw()) return;
        char buffer[3 * 128];
        std::size_t used = 0;
        for (std::size_t left = count; left > 0; --left) {
            if (used == sizeof buffer) {
                writeAll(tty_, buffer, used);
                used = 0;
            }
            buffer[used++] = '\b';
            buffer[used++] = ' ';
            buffer[used++] = '\b';
        }
        if (!writeAll(tty_, buffer, used)) checkLost();
        // The erased characters leave what is kept: UTF-8 characters of the
        // reply's echo, never the question before it.
        const std::size_t floor = replyStart_ == noReply ? 0 : replyStart_;
        for (; count > 0 && shownLength_ > floor; --count) {
            while (shownLength_ > floor && (static_cast<unsigned char>(shown_[shownLength_ - 1]) & 0xC0) == 0x80)
                --shownLength_;
            if (shownLength_ > floor) --shownLength_;
        }
    }

    void beep() override
    {
        if (!present() || !readyToDraw()) return;
        if (!writeAll(tty_, "\a", 1)) checkLost();
    }

    void beginReply() override
    {
        // A reply read again after an ignored one takes its place in what a
        // resume draws: the question, then the reply being typed.
        if (replyStart_ == noReply) replyStart_ = shownLength_;
        else if (!shownTooLong_) shownLength_ = replyStart_;
        setReply(true);
    }
    void endReply() override { setReply(false); }

    void shownSettled() override
    {
        shownLength_ = 0;
        shownTooLong_ = false;
        shownColour_ = lastColour_;
        replyStart_ = noReply;
        redrawOwed_ = 0;
    }

    int readKey(int timeoutMs) override
    {
        if (!present()) return keyboardGone;
        const std::int64_t start = steadyMs();
        for (;;) {
            if (breakSignalled || lost_) {
                breakSignalled = 0;
                return breakKey;
            }
            if (!readyToDraw()) continue;
            // SIGINT and the terminal's signals are held off except inside
            // ppoll, so that one arriving between the tests and the wait
            // still ends the wait.
            SignalsHeld held(true);
            if (breakSignalled || lost_ || redrawOwed_ || (!held_ && !modesUnreadable_)) continue;
            noteArrival();
            int waitMs = -1;
            if (timeoutMs >= 0) {
                std::int64_t left = start + timeoutMs - steadyMs();
                waitMs = left > 0 ? static_cast<int>(left) : 0;
            }
            // The watch waits too: a wait at a question is in the
            // foreground, and the poll itself sees a hangup.
            sigset_t waitMask = held.previous();
            sigaddset(&waitMask, watchSignal);
            pollfd poller{readHandle(), POLLIN, 0};
            timespec limit{waitMs / 1000, static_cast<long>(waitMs % 1000) * 1000000L};
            int ready = ppoll(&poller, 1, waitMs < 0 ? nullptr : &limit, &waitMask);
            if (ready < 0) {
                if (errno != EINTR) noteLost();
                continue;
            }
            if (ready == 0) {
                lastArrival_ = steadyMs();
                return noKey;
            }
            if ((poller.revents & POLLIN) == 0) {
                noteLost();
                continue;
            }
            noteArrival();
            unsigned char byte;
            ssize_t got = ::read(readHandle(), &byte, 1);
            if (got == 1) {
                lastArrival_ = arrivalOf(consumed_++);
                return byte;
            }
            if (got == 0) noteLost();
            else if (errno != EINTR && errno != EAGAIN) checkLost(errno);
        }
    }

    std::int64_t clockMs() override { return steadyMs(); }
    std::int64_t arrivalMs() override { return lastArrival_; }

    // Only a break discards input: the run ends, and a background job no
    // longer waits to draw.
    void discardInput() override
    {
        if (!present()) return;
        SignalsHeld held;
        if (!lost_ && foreground()) tcflush(tty_, TCIFLUSH);
        markCount_ = 0;
        breaking_ = true;
    }

    bool lost() override
    {
        if (present() && !lost_) checkLost();
        return lost_ != 0;
    }

    // The watch may go on until the process ends: it finds the terminal
    // given back for good and leaves it alone.
    void restore() override { giveBack(true); }

    // Modes and colours back as they were found. Safe inside a signal
    // handler: only tcgetpgrp, write, tcflush and tcsetattr. A job that is
    // not in the foreground leaves the terminal to the one that is. At the
    // end, keys typed to the run and never read go with it: they were not
    // meant for the shell that reads next.
    void giveBack(bool atEnd) override
    {
        if (atEnd) ended_ = 1;
        if (!present() || lost_) {
            held_ = 0;
            return;
        }
        const bool front = tcgetpgrp(tty_) == group_;
        if (coloursSent_ && front) {
            coloursSent_ = 0;
            coloursReset_ = 1;
            writeAll(tty_, resetAttributes, sizeof resetAttributes - 1);
        }
        if (atEnd && everHeld_ && front) tcflush(tty_, TCIFLUSH);
        if (held_) {
            held_ = 0;
            if (front) tcsetattr(tty_, TCSANOW, &saved_);
        }
    }

    // From the handler of SIGCONT, and after a stop: the modes are taken
    // again when the job is in the foreground, and an open question is
    // drawn again. What arrived before is forgotten: the stop may have
    // discarded it, and bytes still waiting get the time they are found.
    void resume() override
    {
        markCount_ = 0;
        redrawOwed_ = 1;
        takeModes();
    }

    // From the watch signal's handler: a terminal that is gone is a break,
    // acted on as Ctrl-C is; a run that has become the foreground job
    // without being continued (started with `&`, then `fg`) takes the modes.
    void watch() override
    {
        if (ended_ || lost_) return;
        const pid_t group = tcgetpgrp(tty_);
        if (group < 0) noteLost();
        else if (!held_ && group == group_) takeModes();
    }

    // From the handler of the arrival signal, and before every read: the
    // bytes waiting now that no mark counts yet arrived by now.
    void noteArrival() override
    {
        if (in_ < 0 || lost_ || !held_) return;
        int waiting = 0;
        if (ioctl(in_, FIONREAD, &waiting) != 0 || waiting < 0) return;
        const std::uint64_t total = consumed_ + static_cast<std::uint64_t>(waiting);
        if (markCount_ > 0) {
            const std::uint64_t last = marks_[markCount_ - 1].total;
            if (total == last) return;
            // Fewer bytes than counted: input was discarded behind our back.
            if (total < last) markCount_ = 0;
        }
        if (markCount_ < markCapacity) marks_[markCount_++] = {total, steadyMs()};
    }

private:
    // By `atMs`, `total` key bytes had arrived, counted from the first one
    // this run could read.
    struct ArrivalMark {
        std::uint64_t total;
        std::int64_t atMs;
    };
    static constexpr unsigned markCapacity = 64;

    static std::size_t colourEscape(int colour, char* out)
    {
        int n = sgrForColour[colour];
        std::size_t used = 0;
        out[used++] = '\x1b';
        out[used++] = '[';
        out[used++] = static_cast<char>('0' + n / 10);
        out[used++] = static_cast<char>('0' + n % 10);
        out[used++] = 'm';
        return used;
    }

    int readHandle() const { return in_ >= 0 ? in_ : tty_; }

    // When the byte with the count `index` arrived; called with the
    // terminal's signals held.
    std::int64_t arrivalOf(std::uint64_t index)
    {
        unsigned spent = 0;
        while (spent < markCount_ && marks_[spent].total <= index) ++spent;
        if (spent > 0) {
            for (unsigned i = spent; i < markCount_; ++i) marks_[i - spent] = marks_[i];
            markCount_ -= spent;
        }
        return markCount_ > 0 ? marks_[0].atMs : steadyMs();
    }

    void noteLost()
    {
        lost_ = 1;
        breakSignalled = 1;
    }

    // A hangup shows as end of file or EIO on reading, POLLHUP, or a
    // terminal that is no longer the process's own. `readError` is the
    // error of a failed read, if any.
    void checkLost(int readError = 0)
    {
        pollfd poller{tty_, POLLIN, 0};
        if (poll(&poller, 1, 0) > 0 && (poller.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) noteLost();
        else if (foreground() && readError == EIO) noteLost();
    }

    bool foreground()
    {
        pid_t group = tcgetpgrp(tty_);
        if (group < 0) {
            noteLost();
            return false;
        }
        return group == group_;
    }

    // Before the terminal is used: a background job waits until it is in
    // the foreground, and the modes are taken there. False when the terminal
    // is lost or a break is pending, which the caller acts on.
    bool readyToDraw()
    {
        for (;;) {
            if (lost_) return false;
            if (foreground()) break;
            // A break ends the run without waiting to show it.
            if (lost_ || breakSignalled || breaking_) return false;
            // Stopped, as the terminal stops a background job that writes
            // to it, until a shell brings it to the foreground. Where the
            // stop is not taken (SIGTTOU ignored, or no shell left to go on
            // with the job), it looks again a little later.
            kill(0, SIGTTOU);
            if (foreground()) break;
            // The watch wakes the pause early; it goes on unless there is
            // news.
            timespec pause{0, backgroundPollNs};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !held_ && !lost_ && !breakSignalled) {
            }
        }
        {
            SignalsHeld held;
            takeModes();
        }
        if (coloursReset_) {
            coloursReset_ = 0;
            if (pendingColour_ < 0) pendingColour_ = lastColour_;
        }
        if (redrawOwed_ && !lost_) redraw();
        return !lost_;
    }

    // Called with the terminal's signals held, or from their handlers.
    void takeModes()
    {
        if (held_ || ended_ || lost_ || modesUnreadable_ || tcgetpgrp(tty_) != group_) return;
        termios found{};
        if (tcgetattr(tty_, &found) != 0) {
            modesUnreadable_ = 1; // modes that cannot be read are left alone
            return;
        }
        // Our own modes, found again, were put back by a shell that kept them
        // at a stop: those to give back stay the ones found first.
        if (!haveSaved_ || !sameRunModes(found, ours_)) {
            saved_ = found;
            haveSaved_ = true;
        }
        ours_ = runModes(saved_);
        termios modes = ours_;
        if (inReply_) modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
        if (tcsetattr(tty_, TCSANOW, &modes) == 0) {
            held_ = 1;
            everHeld_ = 1;
        } else {
            modesUnreadable_ = 1;
        }
    }

    // Around a reply Ctrl-C reads as byte 3 instead of a signal.
    void setReply(bool on)
    {
        if (!present()) return;
        if (on) readyToDraw();
        SignalsHeld held;
        inReply_ = on ? 1 : 0;
        if (!held_ || lost_ || !foreground()) return;
        termios modes = ours_;
        if (on) modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
        tcsetattr(tty_, TCSANOW, &modes);
    }

    // What a resume draws again: the text sent since the console last
    // settled what was shown (an open question, with the reply typed so
    // far), escapes included.
    void keepShown(std::string_view bytes)
    {
        if (shownTooLong_ || bytes.empty()) return;
        if (shownLength_ + bytes.size() > sizeof shown_) {
            shownTooLong_ = true;
            return;
        }
        std::memcpy(shown_ + shownLength_, bytes.data(), bytes.size());
        shownLength_ += bytes.size();
    }

    // Whatever the shell printed meanwhile, the question is whole again
    // below it, in its colours.
    void redraw()
    {
        redrawOwed_ = 0;
        if (shownLength_ == 0 || shownTooLong_) return;
        char buffer[8 + sizeof shown_];
        std::size_t used = 0;
        buffer[used++] = '\r';
        if (shownColour_ >= 0) {
            used += colourEscape(shownColour_, buffer + used);
            coloursSent_ = 1;
        }
        std::memcpy(buffer + used, shown_, shownLength_);
        if (!writeAll(tty_, buffer, used + shownLength_)) checkLost();
    }

    const SignalHandling handling_;
    bool opened_ = false;
    bool breaking_ = false;
    volatile sig_atomic_t modesUnreadable_ = 0;
    bool haveSaved_ = false;
    mutable signed char cp866_ = -1; // -1 until the locale is asked
    bool coloursWanted_ = true;
    int tty_ = -1;
    int in_ = -1;
    int pendingColour_ = -1;
    int lastColour_ = -1;
    int shownColour_ = -1; // the colour in force where the kept text starts
    pid_t group_ = -1;     // the run's own process group
    termios saved_{};
    termios ours_{};
    volatile sig_atomic_t held_ = 0;       // our modes are in force
    volatile sig_atomic_t everHeld_ = 0;   // they were, at some time
    volatile sig_atomic_t ended_ = 0;      // given back for good
    volatile sig_atomic_t inReply_ = 0;
    volatile sig_atomic_t lost_ = 0;
    volatile sig_atomic_t redrawOwed_ = 0;
    volatile sig_atomic_t coloursSent_ = 0;
    volatile sig_atomic_t coloursReset_ = 0; // a stop reset them: the next text sends its colour again
    ArrivalMark marks_[markCapacity]{};
    unsigned markCount_ = 0;
    std::uint64_t consumed_ = 0;
    std::int64_t lastArrival_ = 0;
    // A question is two lines of at most 255 characters, each up to three
    // bytes on the screen, their labels, the prompt and a reply: some 2.1 KB.
    char shown_[4096]; // read only up to shownLength_
    std::size_t shownLength_ = 0;
    bool shownTooLong_ = false;
    static constexpr std::size_t noReply = static_cast<std::size_t>(-1);
    std::size_t replyStart_ = noReply; // where the first reply's echo begins in shown_
};

} // namespace

// The system's terminal on POSIX: /dev/tty, opened first, or the fallback
// when it does not open (text to standard error without colours, the
// keyboard gone). Its modes are taken whenever the process is the terminal's
// foreground job (at the opening, and again when it is continued there) and
// given back, as they were found, when it stops and at the end. A background
// job draws nothing and reads nothing: it waits until it is in the
// foreground. Until `body` returns, the handlers that `handling` tells of
// (what prepareSignals installed) keep the terminal sound.
void onSystemTerminal(const SignalHandling& handling, void (*body)(Terminal& terminal, void* context), void* context)
{
    PosixTerminal terminal(handling);
    terminal.open();
    body(terminal, context);
}

} // namespace library
