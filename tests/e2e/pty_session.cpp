#include "e2e/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/emulator.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The child's environment: ours, with a UTF-8 locale, a common terminal type,
// colours allowed and a plain shell for script(1), so that every run sees the
// same display rules; then the test's own changes.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("LC_") || text.starts_with("LANG=") || text.starts_with("LANGUAGE=") ||
            text.starts_with("NO_COLOR=") || text.starts_with("TERM=") || text.starts_with("SHELL="))
            continue;
        entries.emplace_back(text);
    }
    entries.emplace_back("LC_ALL=C.UTF-8");
    entries.emplace_back("TERM=xterm");
    entries.emplace_back("SHELL=/bin/sh");
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('=')) + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(name); });
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    return entries;
}

// Words quoted for a POSIX shell, joined by blanks.
std::string shellQuoted(const std::vector<std::string>& words)
{
    std::string command;
    for (const std::string& word : words) {
        if (!command.empty()) command += ' ';
        command += '\'';
        for (char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += '\'';
    }
    return command;
}

// The words that start the checker under test with `arguments`, argv[0]
// left to whatever execs them (a shell).
std::vector<std::string> checkerWords(const std::vector<std::string>& arguments = {})
{
    const std::string binary = checkerBinary();
    std::vector<std::string> words = testing_support::startWords(binary, binary);
    // The first word is the program to exec and the second its argv[0].
    words.erase(words.begin() + 1);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// argv and envp for execve, built before fork so that the child only execs.
struct ExecImage {
    std::string program;
    std::vector<std::string> argumentStore;
    std::vector<std::string> environmentStore;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit ExecImage(const std::vector<std::string>& arguments, const StartOptions& options = {})
        : program(checkerBinary()), environmentStore(childEnvironment(options.environment))
    {
        const std::optional<std::string>& programName = options.programName;
        if (options.interactiveShell) {
            program = "/bin/bash";
            argumentStore = {"bash", "--norc", "--noprofile", "-i"};
            environmentStore.emplace_back("PS1=" + std::string(shellPrompt));
            environmentStore.emplace_back("HISTFILE=/dev/null");
        } else if (options.hangupCaughtAbove) {
            // Not the last command, so that the shell waits instead of
            // handing its place to the program.
            program = "/bin/sh";
            argumentStore = {"sh", "-c", "trap : HUP; \"$@\"; exit $?", "sh"};
            std::vector<std::string> words = checkerWords(arguments);
            argumentStore.insert(argumentStore.end(), words.begin(), words.end());
        } else if (options.underScript) {
            program = scriptProgram;
            argumentStore = {"script", "-qfec", shellQuoted(checkerWords(arguments)), "/dev/null"};
        } else {
            std::vector<std::string> start = testing_support::startWords(program, programName.value_or(program));
            program = start[0];
            argumentStore.assign(start.begin() + 1, start.end());
            argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
        }
        for (std::string& a : argumentStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : environmentStore) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    [[noreturn]] void exec(const std::string& workDir)
    {
        // The program starts as from an interactive shell, whatever the test
        // runner inherited: a background job would have SIGINT ignored.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        for (int number = 1; number < NSIG; ++number) sigaction(number, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
};

// The modes of a freshly made terminal, with the cooked behaviour that the
// program has to change and put back made certain.
termios cookedModes()
{
    int master = -1, slave = -1;
    termios modes{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &modes);
        close(master);
        close(slave);
    }
    modes.c_iflag |= ICRNL | IXON;
    modes.c_oflag |= OPOST | ONLCR;
    modes.c_lflag |= ISIG | ICANON | ECHO | ECHOE | IEXTEN;
    return modes;
}

void writeAllTo(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 50);
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

Ending endingOf(int status)
{
    Ending ending;
    if (WIFEXITED(status)) {
        ending.exited = true;
        ending.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        ending.signal = WTERMSIG(status);
    }
    return ending;
}

std::string encodeUtf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Decodes one UTF-8 character at `i`; returns its length, 0 when invalid.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& c)
{
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t size = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (size == 0 || i + size > s.size()) return 0;
    c = size == 1 ? b : size == 2 ? (b & 0x1F) : size == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < size; ++k) {
        auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    return size;
}

} // namespace

std::string checkerBinary()
{
    const char* path = std::getenv("CHECKER_BINARY");
    return path != nullptr && path[0] != '\0' ? path : "build/checker";
}

std::string checkerCommand() { return shellQuoted(checkerWords()); }

std::string sourceDirectory()
{
    const char* path = std::getenv("CHECKER_SOURCE_DIR");
    return path != nullptr && path[0] != '\0' ? path : ".";
}

bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    return true;
}

bool writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

PtySession::PtySession(const std::string& workDir, const std::vector<std::string>& arguments,
                       const StartOptions& options)
    : initial_(cookedModes()), started_(Clock::now())
{
    ExecImage image(arguments, options);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    termios modes = initial_;
    if (openpty(&master_, &slave_, nullptr, &modes, &size) != 0) throw std::runtime_error("openpty failed");
    // The modes as the kernel holds them: the reference for "put back".
    tcgetattr(slave_, &initial_);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The slave becomes the controlling terminal and the standard streams.
        close(master_);
        if (login_tty(slave_) != 0) _exit(125);
        if (options.standardStreamsToNull) {
            int devNull = open("/dev/null", O_RDWR);
            for (int descriptor = 0; descriptor <= 2; ++descriptor)
                if (devNull < 0 || dup2(devNull, descriptor) < 0) _exit(125);
        }
        if (options.backgroundJob) {
            // The session leader stays the foreground job, as a shell does,
            // and the program runs in a process group of its own.
            pid_t job = fork();
            if (job < 0) _exit(125);
            if (job == 0) {
                setpgid(0, 0);
                image.exec(workDir);
            }
            setpgid(job, job);
            int status = 0;
            while (waitpid(job, &status, WUNTRACED) < 0 && errno == EINTR) {
            }
            if (WIFSTOPPED(status)) {
                kill(job, SIGKILL);
                _exit(stoppedExitCode);
            }
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        image.exec(workDir);
    }
}

PtySession::~PtySession()
{
    if (!reaped_) killAndReap();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

int PtySession::prompts() const
{
    int count = 0;
    for (std::size_t at = screen_.find(promptText); at != std::string::npos;
         at = screen_.find(promptText, at + promptText.size()))
        ++count;
    return count;
}

bool PtySession::readAvailable(int waitMs)
{
    if (master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0 || (p.revents & POLLIN) == 0) return false;
    bool got = false;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            screen_.append(buffer, static_cast<std::size_t>(n));
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return got;
    }
}

bool PtySession::reap(bool block)
{
    if (reaped_) return true;
    int status = 0;
    pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done != pid_) return false;
    reaped_ = true;
    ending_ = endingOf(status);
    return true;
}

void PtySession::killAndReap()
{
    if (reaped_) return;
    kill(pid_, SIGKILL);
    reap(true);
    ending_ = Ending{};
    ending_.timedOut = true;
}

bool PtySession::waitUntil(const std::function<bool()>& done)
{
    for (;;) {
        if (done()) return true;
        if (reaped_) {
            readAvailable(20);
            return done();
        }
        int left = remainingMs(deadline());
        if (left == 0) return false;
        readAvailable(std::min(left, 10));
        reap(false);
    }
}

void PtySession::pause(int ms)
{
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    waitUntil([&] { return Clock::now() >= until; });
}

void PtySession::type(std::string_view keys)
{
    if (master_ >= 0) writeAllTo(master_, keys);
}

void PtySession::sendSignal(int number)
{
    if (!reaped_) kill(pid_, number);
}

void PtySession::signalForeground(int number)
{
    // Asked on the master: the slave answers only the processes it is the
    // controlling terminal of.
    pid_t group = master_ >= 0 ? tcgetpgrp(master_) : -1;
    if (group > 0) kill(-group, number);
}

void PtySession::hangUp()
{
    if (master_ >= 0) close(master_);
    master_ = -1;
}

int PtySession::pendingInput() const
{
    if (slave_ < 0) return pendingAtFinish_;
    int waiting = 0;
    if (ioctl(slave_, FIONREAD, &waiting) != 0) return -1;
    return waiting;
}

termios PtySession::modes() const
{
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

Ending PtySession::finish()
{
    waitUntil([&] { return reaped_; });
    if (!reaped_) killAndReap();
    final_ = modes();
    pendingAtFinish_ = pendingInput();
    // With the last slave descriptor closed, the master reads what is left
    // and then reports the end (EIO).
    close(slave_);
    slave_ = -1;
    if (master_ >= 0) {
        auto until = Clock::now() + std::chrono::milliseconds(2000);
        char buffer[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, remainingMs(until)) <= 0) break;
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                screen_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            break;
        }
    }
    return ending_;
}

bool sameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string describeModeDifference(const termios& before, const termios& after)
{
    char text[256];
    std::snprintf(text, sizeof text, "iflag %#x -> %#x, oflag %#x -> %#x, cflag %#x -> %#x, lflag %#x -> %#x%s",
                  before.c_iflag, after.c_iflag, before.c_oflag, after.c_oflag, before.c_cflag, after.c_cflag,
                  before.c_lflag, after.c_lflag,
                  std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0 ? "" : ", control characters differ");
    return text;
}

DetachedRun runDetached(const std::string& workDir, const std::vector<std::string>& arguments)
{
    ExecImage image(arguments);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid(); // a new session has no controlling terminal
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(125);
        image.exec(workDir);
    }
    close(out[1]);
    close(err[1]);
    DetachedRun run;
    auto until = Clock::now() + PtySession::limit;
    pollfd pipes[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.standardOutput, &run.standardError};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        int left = remainingMs(until);
        if (left == 0) {
            timedOut = true;
            break;
        }
        if (poll(pipes, 2, left) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (pipes[k].fd < 0 || pipes[k].revents == 0) continue;
            char buffer[4096];
            ssize_t n = ::read(pipes[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(pipes[k].fd);
                pipes[k].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : pipes)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    if (timedOut) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.ending.timedOut = true;
        return run;
    }
    // The pipes closed: the child has ended or is ending; give it the rest of the limit.
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (remainingMs(until) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.ending.timedOut = true;
            return run;
        }
        usleep(2000);
    }
    run.ending = endingOf(status);
    return run;
}

Fifo::Fifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0600) != 0) return;
    // Opened for reading and writing: the open never waits for a reader.
    writer_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

Fifo::~Fifo()
{
    if (feeder_ > 0) {
        kill(feeder_, SIGKILL);
        waitpid(feeder_, nullptr, 0);
    }
    close();
}

void Fifo::write(std::string_view bytes)
{
    if (writer_ >= 0) writeAllTo(writer_, bytes);
}

void Fifo::close()
{
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
}

void Fifo::feedForever(const std::string& block)
{
    feeder_ = fork();
    if (feeder_ == 0) {
        for (;;)
            if (::write(writer_, block.data(), block.size()) < 0) _exit(0);
    }
}

std::vector<std::string> replyLines(std::string_view keysFile)
{
    std::vector<std::string> lines;
    while (!keysFile.empty()) {
        std::size_t end = keysFile.find('\n');
        std::string_view line = keysFile.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        keysFile.remove_prefix(end + 1);
    }
    return lines;
}

void typeReplies(PtySession& session, const std::vector<std::string>& replies)
{
    int answered = 0; // prompts on the screen when the last reply was sent
    for (const std::string& reply : replies) {
        if (answered == 0) {
            if (!session.waitForPrompt(1)) return;
        } else {
            auto until = Clock::now() + std::chrono::milliseconds(ignoredReplyPauseMs);
            session.waitUntil([&] { return session.prompts() > answered || Clock::now() >= until; });
        }
        if (!session.alive()) return;
        answered = session.prompts();
        session.type(reply + "\r");
    }
}

std::string unsafeBytes(std::string_view screen, std::string_view csiFinals, bool allowErase, bool allowBell)
{
    auto fault = [&](std::size_t at, const char* what) {
        return std::string(what) + " at byte " + std::to_string(at) + ": " +
               visible(screen.substr(at > 10 ? at - 10 : 0, 24));
    };
    for (std::size_t i = 0; i < screen.size();) {
        auto b = static_cast<unsigned char>(screen[i]);
        if (b == '\r' || b == '\n') {
            ++i;
        } else if (b == 0x1B) {
            std::size_t j = i + 1;
            if (j >= screen.size() || screen[j] != '[') return fault(i, "escape that is not a CSI");
            ++j;
            while (j < screen.size() && ((screen[j] >= '0' && screen[j] <= '9') || screen[j] == ';')) ++j;
            if (j >= screen.size() || csiFinals.find(screen[j]) == std::string_view::npos)
                return fault(i, "unexpected escape sequence");
            i = j + 1;
        } else if (b == '\b') {
            if (!allowErase || screen.substr(i, 3) != "\b \b") return fault(i, "raw backspace");
            i += 3;
        } else if (b == '\a') {
            if (!allowBell) return fault(i, "raw bell");
            ++i;
        } else if (b < 32 || b == 127) {
            return fault(i, "raw control byte");
        } else {
            char32_t c = 0;
            std::size_t size = decodeUtf8(screen, i, c);
            if (size == 0) return fault(i, "invalid UTF-8");
            if (c >= 0x80 && c < 0xA0) return fault(i, "C1 control");
            i += size;
        }
    }
    return {};
}

ScreenModel::ScreenModel(std::string_view bytes)
{
    rows_.emplace_back();
    std::size_t r = 0, c = 0;
    auto put = [&](char32_t ch) {
        std::u32string& line = rows_[r];
        if (line.size() <= c) line.resize(c + 1, U' ');
        line[c++] = ch;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r') {
            c = 0;
            ++i;
        } else if (b == '\n') {
            if (++r == rows_.size()) rows_.emplace_back();
            ++i;
        } else if (b == '\b') {
            if (c > 0) --c;
            ++i;
        } else if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t j = i + 2;
            std::size_t n = 0;
            bool hasNumber = false;
            while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                if (bytes[j] != ';') {
                    n = n * 10 + static_cast<std::size_t>(bytes[j] - '0');
                    hasNumber = true;
                }
                ++j;
            }
            if (j >= bytes.size()) break;
            char final = bytes[j];
            if (!hasNumber) n = 1;
            if (final == 'K') {
                if (rows_[r].size() > c) rows_[r].resize(c);
            } else if (final == 'D') {
                c = n > c ? 0 : c - n;
            } else if (final == 'C') {
                c += n;
            } else if (final != 'm') {
                put(U'\x1b');
                i += 1;
                continue;
            }
            i = j + 1;
        } else {
            char32_t ch = b;
            std::size_t size = decodeUtf8(bytes, i, ch);
            if (size == 0) {
                ch = U'\xFFFD';
                size = 1;
            }
            put(ch);
            i += size;
        }
    }
}

std::string ScreenModel::row(std::size_t index) const
{
    if (index >= rows_.size()) return {};
    std::u32string line = rows_[index];
    while (!line.empty() && line.back() == U' ') line.pop_back();
    std::string out;
    for (char32_t ch : line) out += encodeUtf8(ch);
    return out;
}

int ScreenModel::promptRow() const
{
    for (std::size_t r = rows_.size(); r-- > 0;)
        if (row(r).find(promptText) != std::string::npos) return static_cast<int>(r);
    return -1;
}

std::string visible(std::string_view bytes)
{
    std::string out;
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (b == '\r') out += "\\r";
        else if (b == '\n') out += "\\n";
        else if (b == 0x1B) out += "\\e";
        else if (b < 32 || b == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else out += ch;
    }
    return out;
}

} // namespace e2e
