#include "judge/launch.h"

#include <fcntl.h>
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
      failure("checker-validator: cannot run " + call.checker + ": ")
{
    // The report only where this adapter asks for it, whatever the judge's environment holds.
    const std::string report = std::string(checker::reportVariable) + "=";
    auto replaced = [&](std::string_view variable) {
        std::string_view name = variable.substr(0, variable.find('=') + 1);
        if (name == report) return true;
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

// The child's side of the fork, with every signal blocked (`mask` is the
// mask to run the checker with).
[[noreturn]] void becomeChecker(const CheckerProcess& process, pid_t parent, int streams, bool controlling,
                                const sigset_t& mask)
{
    restoreTerminationDefaults();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(SIGPIPE, &byDefault, nullptr);
    // Killed with the adapter, also when the adapter is gone already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (setsid() < 0 || (controlling && ioctl(streams, TIOCSCTTY, 0) != 0)) _exit(127);
    dup2(streams, STDIN_FILENO);
    dup2(streams, STDOUT_FILENO);
    dup2(process.call.console, STDERR_FILENO);
    if (streams > STDERR_FILENO) close(streams);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (chdir(process.call.directory.c_str()) == 0)
        execve(process.call.checker.c_str(), const_cast<char* const*>(process.argv.data()), process.envp.data());
    const char* reason = std::strerror(errno);
    ssize_t ignored = write(STDERR_FILENO, process.failure.data(), process.failure.size());
    ignored = write(STDERR_FILENO, reason, std::strlen(reason));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(127);
}

} // namespace

pid_t startChecker(const CheckerCall& call, std::initializer_list<std::string_view> settings, int streams,
                   bool controlling, Workdir& folder, std::string& error)
{
    const CheckerProcess process(call, settings);
    const pid_t parent = getpid();
    // Blocked until the child is recorded, so that a signal cannot miss it.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    pid_t pid = fork();
    // Under a judge's limit on processes the guard may hold the last one.
    if (pid < 0 && errno == EAGAIN && folder.standDownGuard()) pid = fork();
    if (pid == 0) becomeChecker(process, parent, streams, controlling, previous);
    int saved = errno;
    if (pid > 0) folder.setRunningChecker(pid);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        error = std::string("cannot start the checker: ") + std::strerror(saved);
        return -1;
    }
    return pid;
}

std::optional<int> awaitChecker(pid_t pid, Workdir& folder, std::string& error)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("cannot wait for the checker: ") + std::strerror(errno);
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
    if (run.status) run.console = readFile(folder.path(consoleName)).value_or(std::string());
    return run;
}

} // namespace judge
