#include "judge/workdir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "judge/io.h"
#include "judge/texts.h"
#include "library/process.h"

namespace judge {

namespace {

// What the handler needs, kept where it can reach it without allocating.
char folder[4096];
int folderDescriptor = -1;
volatile sig_atomic_t runningChecker = 0;
// The adapter itself: a handler run in the checker's child before its exec
// (which shares the adapter's memory) must leave the adapter's state alone.
pid_t adapter = 0;
// The write end of the guard's pipe, and the guard's process id.
int guardPipe = -1;
pid_t guard = 0;

constexpr const char* fileNames[] = {inputName, outputName, answerName, resultName, consoleName, reportName};
constexpr int fileCount = sizeof fileNames / sizeof fileNames[0];

// The unnamed files, by their place in fileNames; -1: missing. All but the
// console stay open across the checker's exec, which opens them by number.
bool unnamedFiles = false;
int unnamedDescriptors[fileCount] = {-1, -1, -1, -1, -1, -1};
// Their numbers, which name them in messages also once they are closed.
int unnamedNumbers[fileCount] = {-1, -1, -1, -1, -1, -1};

int indexOf(const char* name)
{
    for (int i = 0; i < fileCount; ++i)
        if (std::strcmp(fileNames[i], name) == 0) return i;
    return -1;
}

void closeUnnamed()
{
    for (int& descriptor : unnamedDescriptors) {
        if (descriptor >= 0) close(descriptor);
        descriptor = -1;
    }
}

// An unnamed file in memory.
int createUnnamed(const char* name)
{
    const bool console = std::strcmp(name, consoleName) == 0;
    return memfd_create(name, console ? MFD_CLOEXEC : 0);
}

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

void endBy(int number)
{
    library::actByDefault(number);
    _exit(128 + number);
}

void onTermination(int number)
{
    // The checker's child before its exec: it ends as the checker would.
    if (getpid() != adapter) endBy(number);
    pid_t pid = static_cast<pid_t>(runningChecker);
    if (pid > 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    removeFolder();
    endBy(number);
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
    adapter = getpid();
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_handler = onTermination;
    struct sigaction fileSize = action;
    fileSize.sa_flags = SA_SIGINFO;
    fileSize.sa_sigaction = onFileSize;
    // One call a signal: the handler goes in, and a signal ignored by whoever
    // started us is put back to ignored, all with every signal blocked, so
    // that none meets the handler in between.
    sigset_t all, previousMask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previousMask);
    for (int number : terminatingSignals()) {
        struct sigaction previous {};
        if (sigaction(number, number == SIGXFSZ ? &fileSize : &action, &previous) == 0 &&
            previous.sa_handler == SIG_IGN)
            sigaction(number, &previous, nullptr);
    }
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

void installFileSizeHandler()
{
    adapter = getpid();
    struct sigaction fileSize {};
    sigfillset(&fileSize.sa_mask);
    fileSize.sa_flags = SA_SIGINFO;
    fileSize.sa_sigaction = onFileSize;
    struct sigaction previous {};
    if (sigaction(SIGXFSZ, &fileSize, &previous) == 0 && previous.sa_handler == SIG_IGN)
        sigaction(SIGXFSZ, &previous, nullptr);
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
        error = std::string(texts::folderNameTooLong) + pattern;
        return false;
    }
    // Unnamed files need the checker to find them in /proc/self/fd, and
    // memory files; the result file tells. The report file is made with it.
    if (access("/proc/self/fd", X_OK) == 0) {
        const int result = indexOf(resultName);
        unnamedNumbers[result] = unnamedDescriptors[result] = createUnnamed(resultName);
        if (unnamedDescriptors[result] >= 0) {
            const int report = indexOf(reportName);
            unnamedNumbers[report] = unnamedDescriptors[report] = createUnnamed(reportName);
            if (unnamedDescriptors[report] < 0) {
                error = describe(std::string(texts::cannotMakeMemoryFile));
                return false;
            }
            // A file-size limit still fails the run with its cause.
            installFileSizeHandler();
            unnamedFiles = true;
            path_ = pattern.substr(0, pattern.rfind('/'));
            return true;
        }
    }
    // Only a folder needs removing: unnamed files go with the process, and
    // the checker is killed when the adapter dies (PR_SET_PDEATHSIG).
    installTerminationHandlers();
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
        error = describe(std::string(texts::cannotMakeFolder) + pattern);
        return false;
    }
    path_ = folder;
    return true;
}

std::string Workdir::path(const char* name) const { return path_ + "/" + name; }

std::string Workdir::directory() const
{
    // Only numbers are found there, so a missing file stays missing by its
    // plain name.
    return unnamedFiles ? "/proc/self/fd" : path_;
}

std::string Workdir::argument(const char* name) const
{
    int index = indexOf(name);
    if (!unnamedFiles || index < 0 || unnamedNumbers[index] < 0) return name;
    return "/proc/self/fd/" + std::to_string(unnamedNumbers[index]);
}

namespace {

// Copies in memory stay this small; a larger one moves to an unnamed file in
// `base` (TMPDIR), so that the adapter's memory does not grow with the output.
constexpr off_t inMemoryLimit = 1 << 20;

// Moves the copy so far from the memory file `descriptor` to an unnamed file
// in `base`, which then takes its place; false (the copy stays in memory)
// where the file system makes no unnamed files.
bool moveToDisk(int& descriptor, const char* base)
{
    int file = open(base, O_TMPFILE | O_RDWR, 0600);
    if (file < 0) return false;
    char buffer[65536];
    for (off_t offset = 0;;) {
        ssize_t got = pread(descriptor, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !writeAll(file, std::string_view(buffer, static_cast<std::size_t>(got)))) {
            if (got == 0) break;
            close(file);
            return false;
        }
        offset += got;
    }
    close(descriptor);
    descriptor = file;
    return true;
}

bool copyInto(int& descriptor, int source, const char* base, const std::string& what, std::string& error)
{
    char buffer[65536];
    off_t copied = 0;
    bool inMemory = true;
    for (;;) {
        ssize_t got = read(source, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || !writeAll(descriptor, std::string_view(buffer, static_cast<std::size_t>(got)))) {
            error = describe(std::string(texts::cannotCopy) + what);
            return false;
        }
        copied += got;
        if (inMemory && copied > inMemoryLimit) {
            // Tried once: where it fails, the copy stays in memory.
            moveToDisk(descriptor, base);
            inMemory = false;
        }
    }
}

bool copyFrom(const std::string& target, int source, const std::string& what, std::string& error)
{
    int descriptor = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = describe(std::string(texts::cannotCreate) + target);
        return false;
    }
    bool copied = copyAll(source, descriptor);
    int saved = errno;
    if (close(descriptor) != 0 || !copied) {
        if (copied) saved = errno;
        errno = saved;
        error = describe(std::string(texts::cannotCopy) + what);
        return false;
    }
    return true;
}

} // namespace

bool Workdir::copy(int source, const char* name, const std::string& what, std::string& error) const
{
    if (!unnamedFiles) return copyFrom(path(name), source, what, error);
    const int index = indexOf(name);
    int& descriptor = unnamedDescriptors[index];
    descriptor = createUnnamed(name);
    if (descriptor < 0) {
        error = describe(std::string(texts::cannotMakeMemoryFile));
        return false;
    }
    bool copied = copyInto(descriptor, source, path_.c_str(), what, error);
    unnamedNumbers[index] = descriptor;
    return copied;
}

bool Workdir::copyIn(const std::string& from, const char* name, std::string& error) const
{
    int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        // The checker reads a missing jury file as empty: leave it missing.
        if (errno == ENOENT) return true;
        error = describe(std::string(texts::cannotRead) + from);
        return false;
    }
    bool copied = copy(source, name, from, error);
    close(source);
    return copied;
}

bool Workdir::saveStandardInput(const char* name, std::string& error) const
{
    return copy(STDIN_FILENO, name, std::string(texts::outputFromStandardInput), error);
}

int Workdir::createConsole(const char* name, std::string& error) const
{
    if (unnamedFiles) {
        int& file = unnamedDescriptors[indexOf(name)];
        if (file < 0) file = unnamedNumbers[indexOf(name)] = createUnnamed(name);
        int descriptor = file < 0 ? -1 : fcntl(file, F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) error = describe(std::string(texts::cannotMakeMemoryFile));
        return descriptor;
    }
    std::string file = path(name);
    int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) error = describe(std::string(texts::cannotCreate) + file);
    return descriptor;
}

std::optional<std::string> Workdir::read(const char* name) const
{
    if (!unnamedFiles) return readFile(path(name));
    int descriptor = unnamedDescriptors[indexOf(name)];
    if (descriptor < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (off_t offset = 0;;) {
        ssize_t got = pread(descriptor, buffer, sizeof buffer, offset);
        if (got == 0) return content;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

void Workdir::discard(const char* name) const
{
    if (!unnamedFiles) {
        unlink(path(name).c_str());
        return;
    }
    int descriptor = unnamedDescriptors[indexOf(name)];
    if (descriptor < 0) return;
    // The checker's console shares this file's offset: back to the start.
    if (ftruncate(descriptor, 0) == 0) lseek(descriptor, 0, SEEK_SET);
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

void Workdir::remove()
{
    closeUnnamed();
    removeFolder();
}

} // namespace judge
