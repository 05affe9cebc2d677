#include "judge/workdir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "judge/io.h"

namespace judge {

namespace {

// What the handler needs, kept where it can reach it without allocating.
char folder[4096];
int folderDescriptor = -1;
volatile sig_atomic_t runningChecker = 0;
// The write end of the guard's pipe, and the guard's process id.
int guardPipe = -1;
pid_t guard = 0;

constexpr const char* fileNames[] = {inputName, outputName, answerName, resultName, consoleName, reportName};

std::string describe(const std::string& what) { return what + ": " + std::strerror(errno); }

void removeFiles()
{
    for (const char* name : fileNames) unlinkat(folderDescriptor, name, 0);
}

// Safe in a handler: no allocation, and a second call finds nothing to do.
void removeFolder()
{
    if (folderDescriptor >= 0) {
        removeFiles();
        close(folderDescriptor);
        folderDescriptor = -1;
    }
    if (folder[0] != '\0') rmdir(folder);
    folder[0] = '\0';
    if (guardPipe >= 0) {
        close(guardPipe);
        guardPipe = -1;
    }
    if (guard > 0) {
        while (waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
        }
        guard = 0;
    }
}

void onTermination(int number)
{
    pid_t pid = static_cast<pid_t>(runningChecker);
    if (pid > 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    removeFolder();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(number, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(128 + number);
}

// A file-size limit (ulimit -f) makes the kernel send SIGXFSZ to the writer
// itself: caught, the write fails with EFBIG instead, and the cause reaches
// the feedback. Sent by anyone else, it ends the run as every terminating
// signal does.
void onFileSize(int number, siginfo_t* info, void*)
{
    if (info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
    onTermination(number);
}

// The guard waits for the end of its pipe, which comes when the adapter has
// ended however it ended, or for a byte that sends it away. A folder still there then is removed; a checker
// killed with the adapter may still be creating its result file for a moment.
[[noreturn]] void keepGuard(int pipeEnd)
{
    setsid();
    int nothing = open("/dev/null", O_RDWR);
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) dup2(nothing, descriptor);
    char byte;
    ssize_t got;
    while ((got = read(pipeEnd, &byte, 1)) < 0 && errno == EINTR) {
    }
    // A byte instead of the end: the adapter needs this process slot back.
    if (got == 1) _exit(0);
    for (int attempt = 0; attempt < 100; ++attempt) {
        removeFiles();
        if (rmdir(folder) == 0 || errno == ENOENT) break;
        usleep(10000);
    }
    _exit(0);
}

// Starts the guard of the folder; false when it cannot be started.
bool startGuard()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (pid == 0) {
        restoreTerminationDefaults();
        close(ends[1]);
        // Signals stay blocked: the guard ends only through its pipe.
        keepGuard(ends[0]);
    }
    close(ends[0]);
    guardPipe = ends[1];
    guard = pid;
    return true;
}

} // namespace

const std::vector<int>& terminatingSignals()
{
    static const std::vector<int> numbers = [] {
        std::vector<int> list{SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
        list.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
        list.push_back(SIGPWR);
#endif
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) list.push_back(number);
        return list;
    }();
    return numbers;
}

void installTerminationHandlers()
{
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_handler = onTermination;
    for (int number : terminatingSignals()) {
        struct sigaction previous {};
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        if (number == SIGXFSZ) {
            struct sigaction fileSize = action;
            fileSize.sa_flags = SA_SIGINFO;
            fileSize.sa_sigaction = onFileSize;
            sigaction(number, &fileSize, nullptr);
            continue;
        }
        sigaction(number, &action, nullptr);
    }
}

void restoreTerminationDefaults()
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int number : terminatingSignals()) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaction(number, &byDefault, nullptr);
    }
}

Workdir::~Workdir() { remove(); }

bool Workdir::make(std::string& error)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/checker-validator.XXXXXX";
    if (pattern.size() >= sizeof folder) {
        error = "temporary directory name too long: " + pattern;
        return false;
    }
    // No signal may find the folder made but not yet recorded.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    char name[sizeof folder];
    std::memcpy(name, pattern.c_str(), pattern.size() + 1);
    bool made = mkdtemp(name) != nullptr;
    int saved = errno;
    if (made) {
        folderDescriptor = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        saved = errno;
        if (folderDescriptor < 0) {
            rmdir(name);
            made = false;
        } else {
            std::memcpy(folder, name, pattern.size() + 1);
            // Without a guard (a judge's limit on processes, say) the folder
            // is still removed on every end that can be caught.
            startGuard();
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!made) {
        errno = saved;
        error = describe("cannot create a temporary directory from " + pattern);
        return false;
    }
    path_ = folder;
    return true;
}

std::string Workdir::path(const char* name) const { return path_ + "/" + name; }

namespace {

bool copyFrom(const std::string& target, int source, const std::string& what, std::string& error)
{
    int descriptor = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = describe("cannot create " + target);
        return false;
    }
    bool copied = copyAll(source, descriptor);
    int saved = errno;
    if (close(descriptor) != 0 || !copied) {
        if (copied) saved = errno;
        errno = saved;
        error = describe("cannot copy " + what);
        return false;
    }
    return true;
}

} // namespace

bool Workdir::copyIn(const std::string& from, const char* name, std::string& error) const
{
    int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        // The checker reads a missing jury file as empty: leave it missing.
        if (errno == ENOENT) return true;
        error = describe("cannot read " + from);
        return false;
    }
    bool copied = copyFrom(path(name), source, from, error);
    close(source);
    return copied;
}

bool Workdir::saveStandardInput(const char* name, std::string& error) const
{
    return copyFrom(path(name), STDIN_FILENO, "the output from standard input", error);
}

int Workdir::createConsole(const char* name, std::string& error) const
{
    std::string file = path(name);
    int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) error = describe("cannot create " + file);
    return descriptor;
}

void Workdir::setRunningChecker(pid_t pid) { runningChecker = pid; }

bool Workdir::standDownGuard()
{
    if (guard <= 0) return false;
    ssize_t sent = write(guardPipe, "x", 1);
    (void)sent;
    close(guardPipe);
    guardPipe = -1;
    while (waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
    }
    guard = 0;
    return true;
}

void Workdir::remove() { removeFolder(); }

} // namespace judge
