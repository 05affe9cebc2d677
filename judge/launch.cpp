#include "judge/launch.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "checker/report.h"
#include "judge/io.h"
#include "judge/texts.h"
#include "library/channel.h"


extern char** environ;

namespace judge {

namespace {

std::string directoryOf(const std::string& file)
{
    std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

std::string checkerBeside(const std::string& file)
{
    char real[PATH_MAX];
    std::string resolved = realpath(file.c_str(), real) != nullptr ? std::string(real) : file;
    return directoryOf(resolved) + "/checker";
}

bool isExecutableFile(const std::string& file)
{
    struct stat status {};
    return stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(file.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::string> ownExecutable()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::nullopt;
    return std::string(path, static_cast<std::size_t>(length));
}

std::optional<std::string> findChecker(const std::optional<std::string>& self, const std::string& argv0,
                                       const char* path)
{
    if (self) return directoryOf(*self) + "/checker";
    if (argv0.find('/') != std::string::npos) return checkerBeside(argv0);
    if (argv0.empty() || path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) {
            std::string candidate = std::string(entry) + "/" + argv0;
            if (isExecutableFile(candidate)) return checkerBeside(candidate);
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

namespace {

// The checker's process as made before the fork, so that the child needs no
// allocation: its arguments, its environment and the text it writes when it
// cannot start.
struct CheckerProcess {
    CheckerProcess(const CheckerCall& call, std::initializer_list<std::string_view> settings);
    CheckerProcess(const CheckerProcess&) = delete;
    CheckerProcess& operator=(const CheckerProcess&) = delete;

    const CheckerCall& call;
    std::vector<std::string> environment;
    std::vector<char*> envp;
    std::array<const char*, 6> argv;
    std::string failure;
};

CheckerProcess::CheckerProcess(const CheckerCall& checkerCall, std::initializer_list<std::string_view> settings)
    : call(checkerCall),
      argv{call.checker.c_str(), call.input.c_str(), call.output.c_str(), call.answer.c_str(), call.result.c_str(),
           nullptr},
      failure(std::string(texts::cannotRun) + call.checker + ": ")
{
    // The report and the operator's channel only where this adapter asks
    // for them, whatever the judge's environment holds.
    const std::string report = std::string(checker::reportVariable) + "=";
    const std::string channel = std::string(library::operatorChannelVariable) + "=";
    auto replaced = [&](std::string_view variable) {
        std::string_view name = variable.substr(0, variable.find('=') + 1);
        if (name == report || name == channel) return true;
        for (std::string_view setting : settings)
            if (name == setting.substr(0, setting.find('=') + 1)) return true;
        return false;
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!replaced(*entry)) environment.emplace_back(*entry);
    for (std::string_view setting : settings) environment.emplace_back(setting);
    if (!call.report.empty()) environment.push_back(report + call.report);
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
}

// True unless this process has no controlling terminal for sure.
bool mayHaveControllingTerminal()
{
    int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return errno != ENXIO;
    close(terminal);
    return true;
}

// The mask of the processor this process runs on; false when unknown.
bool thisProcessor(cpu_set_t& here)
{
    int processor = sched_getcpu();
    if (processor < 0 || processor >= CPU_SETSIZE) return false;
    CPU_ZERO(&here);
    CPU_SET(processor, &here);
    return true;
}

// How the child of startChecker becomes the checker.
struct Start {
    const CheckerProcess& process;
    pid_t parent;
    int streams;
    bool controlling;
    bool session;
    sigset_t mask; // the mask to run the checker with
};

// The child's side of the vfork, with every signal blocked.
[[noreturn]] void becomeChecker(const Start& start)
{
    // The exec gives every caught signal its default action back; SIGPIPE,
    // which the adapter ignores, needs it here. Until the exec the adapter's
    // handler ends this child as the signal would.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(SIGPIPE, &byDefault, nullptr);
    // Killed with the adapter, also when the adapter is gone already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != start.parent) _exit(127);
    if ((start.session && setsid() < 0) || (start.controlling && ioctl(start.streams, TIOCSCTTY, 0) != 0)) _exit(127);
    dup2(start.streams, STDIN_FILENO);
    dup2(start.streams, STDOUT_FILENO);
    dup2(start.process.call.console, STDERR_FILENO);
    if (start.streams > STDERR_FILENO) close(start.streams);
    sigprocmask(SIG_SETMASK, &start.mask, nullptr);
    const CheckerProcess& process = start.process;
    if (chdir(process.call.directory.c_str()) == 0)
        execve(process.call.checker.c_str(), const_cast<char* const*>(process.argv.data()), process.envp.data());
    const char* reason = std::strerror(errno);
    ssize_t ignored = write(STDERR_FILENO, process.failure.data(), process.failure.size());
    ignored = write(STDERR_FILENO, reason, std::strlen(reason));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(127);
}

// The child shares the adapter's memory until its exec, so nothing of the
// adapter's pages is copied; it only makes system calls. Apart, so that no
// variable of the caller lives across the vfork.
[[gnu::noinline]] pid_t vforkChecker(const Start& start, Workdir& folder)
{
    pid_t pid = vfork();
    // Under a judge's limit on processes the guard may hold the last one.
    if (pid < 0 && errno == EAGAIN && folder.standDownGuard()) pid = vfork();
    if (pid == 0) becomeChecker(start);
    return pid;
}

} // namespace

pid_t startChecker(const CheckerCall& call, std::initializer_list<std::string_view> settings, int streams,
                   bool controlling, Workdir& folder, std::string& error)
{
    const CheckerProcess process(call, settings);
    // A session of its own takes the checker away from the adapter's
    // controlling terminal; without one there is nothing to take it from.
    Start start{process, getpid(), streams, controlling, controlling || mayHaveControllingTerminal(), {}};
    // Blocked until the child is recorded, so that a signal cannot miss it.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &start.mask);
    // The kernel starts a new process on an idle processor, which a virtual
    // machine must wake first; the adapter only waits, so the checker starts
    // on the adapter's own processor, and both get their mask back once it
    // runs.
    cpu_set_t mask, here;
    const bool pinned = sched_getaffinity(0, sizeof mask, &mask) == 0 && thisProcessor(here) &&
                        sched_setaffinity(0, sizeof here, &here) == 0;
    pid_t pid = vforkChecker(start, folder);
    int saved = errno;
    if (pinned) {
        if (pid > 0) sched_setaffinity(pid, sizeof mask, &mask);
        sched_setaffinity(0, sizeof mask, &mask);
    }
    if (pid > 0) folder.setRunningChecker(pid);
    sigprocmask(SIG_SETMASK, &start.mask, nullptr);
    if (pid < 0) {
        error = std::string(texts::cannotStartChecker) + std::strerror(saved);
        return -1;
    }
    return pid;
}

void SharedProcessor::join()
{
    if (held_) return;
    cpu_set_t here;
    held_ = sched_getaffinity(0, sizeof mask_, &mask_) == 0 && thisProcessor(here) &&
            sched_setaffinity(0, sizeof here, &here) == 0;
    if (held_) sched_setaffinity(pid_, sizeof here, &here);
}

void SharedProcessor::leave()
{
    if (!held_) return;
    held_ = false;
    // The checker may have ended already; then only this process is left.
    sched_setaffinity(pid_, sizeof mask_, &mask_);
    sched_setaffinity(0, sizeof mask_, &mask_);
}

std::optional<int> awaitChecker(pid_t pid, Workdir& folder, std::string& error)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string(texts::cannotAwaitChecker) + std::strerror(errno);
            return std::nullopt;
        }
    }
    folder.setRunningChecker(0);
    return status;
}

std::optional<int> runChecker(const CheckerCall& call, Workdir& folder, std::string& error)
{
    int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) {
        error = std::string("cannot open /dev/null: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The checker shows its texts as UTF-8 in every locale but code page
    // 866's: the C locale makes judgemessage.txt UTF-8 whatever the judge's
    // locale is.
    pid_t pid = startChecker(call, {"LC_ALL=C"}, nothing, false, folder, error);
    close(nothing);
    if (pid < 0) return std::nullopt;
    return awaitChecker(pid, folder, error);
}

CheckerRun judgePlainly(const CheckerCall& base, Workdir& folder)
{
    CheckerRun run;
    CheckerCall call = base;
    call.console = folder.createConsole(consoleName, run.error);
    if (call.console < 0) return run;
    run.status = runChecker(call, folder, run.error);
    close(call.console);
    if (run.status) run.console = folder.read(consoleName).value_or(std::string());
    return run;
}

} // namespace judge
