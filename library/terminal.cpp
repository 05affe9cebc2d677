#include "library/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "library/writeall.h"

namespace library {
namespace {

// Every escape sequence that reaches the terminal:
//   ESC [ n m   foreground colour n, from the 16-colour palette below
//   ESC [ 0 m   attributes back to the terminal's own, at the end of the process
// Besides those, only the bytes 13, 10, 8 (erasing a reply character as
// BS space BS) and 7 (the beep) are sent as control bytes.
constexpr int sgrForColour[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
constexpr char resetAttributes[] = "\x1b[0m";

// Terminal text is sent whole; a fault only loses it.
void writeAll(int fd, const char* bytes, std::size_t size) { library::writeAll(fd, std::string_view(bytes, size)); }

bool localeIsCp866()
{
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (strcasecmp(codeset, "CP866") == 0 || strcasecmp(codeset, "IBM866") == 0);
}

class PosixTerminal final : public Terminal {
public:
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
        coloursWanted_ = noColor == nullptr || noColor[0] == '\0';
        tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_ < 0) return;
        if (tcgetattr(tty_, &saved_) != 0) {
            modesTried_ = true; // modes that cannot be read are left alone
            return;
        }
        // In the foreground the modes are set at once, so that keys typed
        // during a long check are never echoed. A background job that set
        // them would be stopped, and they belong to the foreground job.
        if (tcgetpgrp(tty_) == getpgrp()) enterModes();
    }

    void enterModes()
    {
        if (modesTried_ || !present()) return;
        modesTried_ = true;
        termios modes = saved_;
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
        if (tcsetattr(tty_, TCSANOW, &modes) == 0) {
            modes_ = modes;
            modesChanged_ = 1;
        }
    }

    // Each colour is sent, even when it repeats the last one; it travels
    // with the next text, in the same write.
    void setColour(int colour) override
    {
        if (!present() || !coloursWanted_ || colour < 0 || colour >= 16) return;
        if (pendingColour_ >= 0) write({});
        pendingColour_ = colour;
    }

    void write(std::string_view bytes) override
    {
        enterModes();
        int fd = present() ? tty_ : STDERR_FILENO;
        char buffer[1024];
        std::size_t used = 0;
        if (pendingColour_ >= 0) {
            used = colourEscape(pendingColour_, buffer);
            coloursSent_ = 1;
            pendingColour_ = -1;
        }
        if (used + bytes.size() <= sizeof buffer) {
            std::memcpy(buffer + used, bytes.data(), bytes.size());
            writeAll(fd, buffer, used + bytes.size());
        } else {
            writeAll(fd, buffer, used);
            writeAll(fd, bytes.data(), bytes.size());
        }
    }

    void erase(std::size_t count) override
    {
        if (!present()) return;
        enterModes();
        char buffer[3 * 128];
        std::size_t used = 0;
        for (; count > 0; --count) {
            if (used == sizeof buffer) {
                writeAll(tty_, buffer, used);
                used = 0;
            }
            buffer[used++] = '\b';
            buffer[used++] = ' ';
            buffer[used++] = '\b';
        }
        writeAll(tty_, buffer, used);
    }

    void beep() override
    {
        if (!present()) return;
        enterModes();
        writeAll(tty_, "\a", 1);
    }

    void beginReply() override
    {
        enterModes();
        setSignals(false);
    }
    void endReply() override { setSignals(true); }

    int readKey(int timeoutMs) override
    {
        if (!present() || keyboardGone_) return keyboardGone;
        enterModes();
        // SIGINT is blocked except inside ppoll, so a Ctrl-C that arrives
        // between the test and the wait still ends the wait.
        sigset_t interrupt, previous;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        sigprocmask(SIG_BLOCK, &interrupt, &previous);
        int result = waitForKey(timeoutMs, previous);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return result;
    }

    std::int64_t clockMs() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    void discardInput() override
    {
        if (present()) tcflush(tty_, TCIFLUSH);
    }

    // Safe inside a signal handler: only write and tcsetattr.
    void restore() override
    {
        if (!present()) return;
        if (coloursSent_) {
            coloursSent_ = 0;
            writeAll(tty_, resetAttributes, sizeof resetAttributes - 1);
        }
        if (modesChanged_) {
            modesChanged_ = 0;
            tcsetattr(tty_, TCSANOW, &saved_);
        }
    }

private:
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

    void setSignals(bool on)
    {
        if (!modesChanged_) return;
        termios modes = modes_;
        if (on) modes.c_lflag |= (saved_.c_lflag & ISIG);
        else modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
        tcsetattr(tty_, TCSANOW, &modes);
    }

    int waitForKey(int timeoutMs, const sigset_t& unblocked)
    {
        for (;;) {
            if (breakSignalled) {
                breakSignalled = 0;
                return breakKey;
            }
            pollfd poller{tty_, POLLIN, 0};
            timespec limit{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
            int ready = ppoll(&poller, 1, timeoutMs < 0 ? nullptr : &limit, &unblocked);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return gone();
            }
            if (ready == 0) return noKey;
            if ((poller.revents & POLLIN) == 0) return gone();
            unsigned char byte;
            ssize_t got = ::read(tty_, &byte, 1);
            if (got == 1) return byte;
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return gone();
        }
    }

    int gone()
    {
        keyboardGone_ = true;
        return keyboardGone;
    }

    bool opened_ = false;
    bool modesTried_ = false;
    mutable signed char cp866_ = -1; // -1 until the locale is asked
    bool coloursWanted_ = true;
    bool keyboardGone_ = false;
    int tty_ = -1;
    int pendingColour_ = -1;
    termios saved_{};
    termios modes_{};
    volatile sig_atomic_t modesChanged_ = 0;
    volatile sig_atomic_t coloursSent_ = 0;
};

// The terminal that the signal handlers put back, while one is open.
PosixTerminal* volatile signalledTerminal = nullptr;

void onInterrupt(int) { breakSignalled = 1; }

void onFatalSignal(int number)
{
    int savedErrno = errno;
    if (PosixTerminal* terminal = signalledTerminal) terminal->restore();
    errno = savedErrno;
    // SA_RESETHAND has put the default action back: the signal, raised again,
    // ends the process as it would have without us.
    raise(number);
}

// A signal that the parent set to be ignored (nohup, a background job) stays ignored.
void installUnlessIgnored(int number, const struct sigaction& action)
{
    struct sigaction previous {};
    if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
    sigaction(number, &action, nullptr);
}

} // namespace

volatile std::sig_atomic_t breakSignalled = 0;

void onSystemTerminal(void (*body)(Terminal& terminal, void* context), void* context)
{
    PosixTerminal terminal;
    // Known to the handlers before its modes can change.
    signalledTerminal = &terminal;
    terminal.open();
    body(terminal, context);
    signalledTerminal = nullptr;
}

void keepStandardStreamsOpen()
{
    // A descriptor 0, 1 or 2 that the caller left closed would be taken by
    // the next file the run opens, and text meant for standard error would
    // land in it.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        int placeholder = ::open("/dev/null", O_RDWR);
        if (placeholder >= 0 && placeholder != descriptor) ::close(placeholder);
    }
}

void prepareSignals()
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onInterrupt;
    action.sa_flags = 0; // no SA_RESTART: a break must end a wait for a key
    installUnlessIgnored(SIGINT, action);

    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_RESETHAND;
    for (int fatal : {SIGTERM, SIGHUP, SIGQUIT}) installUnlessIgnored(fatal, action);

    action.sa_handler = SIG_IGN;
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
    // A write over the file-size limit then fails and is reported, instead
    // of the process dying with the previous result file in place.
    sigaction(SIGXFSZ, &action, nullptr);
}

} // namespace library
