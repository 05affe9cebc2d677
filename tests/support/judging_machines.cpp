#include "support/judging_machines.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "support/process.h"

namespace testing_support {
namespace {

constexpr int mostMachines = 8;
// 10.192.0.0/12, cut into /30 blocks; the block follows from the process id,
// so that test programs running at once take different ones.
constexpr unsigned addressBase = (10u << 24) | (192u << 16);
constexpr unsigned blocks = 1u << 18;

std::string dotted(unsigned address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::string toolPath(const std::string& name)
{
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (access((folder + name).c_str(), X_OK) == 0) return folder + name;
    return {};
}

// Namespaces not yet removed, removed when the program ends.
std::mutex liveLock;
std::set<std::string> live;

void removeNamespace(const std::string& name) { runTool({"ip", "netns", "delete", name}); }

// What `ip netns delete` does, in calls that a signal handler may make: a
// crashed test leaves no namespace behind (its veth pair goes with it).
char crashPaths[mostMachines * 4][96];
volatile sig_atomic_t crashCount = 0;

void removeOnCrash(int signal)
{
    for (sig_atomic_t i = 0; i < crashCount; ++i) {
        umount2(crashPaths[i], MNT_DETACH);
        unlink(crashPaths[i]);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void rememberForCrash(const std::string& name)
{
    static bool installed = [] {
        for (int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP}) ::signal(signal, removeOnCrash);
        return true;
    }();
    (void)installed;
    if (crashCount >= static_cast<sig_atomic_t>(sizeof crashPaths / sizeof crashPaths[0])) return;
    std::snprintf(crashPaths[crashCount], sizeof crashPaths[0], "/run/netns/%s", name.c_str());
    crashCount = crashCount + 1;
}

void removeLive()
{
    std::set<std::string> names;
    {
        std::lock_guard<std::mutex> hold(liveLock);
        names.swap(live);
    }
    for (const std::string& name : names) removeNamespace(name);
}

} // namespace

bool runTool(const std::vector<std::string>& argv, std::string* errors)
{
    ProcessRequest request;
    request.program = toolPath(argv[0]);
    if (request.program.empty()) {
        if (errors != nullptr) *errors = argv[0] + " is not installed";
        return false;
    }
    request.argv = argv;
    request.timeoutSeconds = 20;
    ProcessResult result = runProcess(request);
    if (errors != nullptr) *errors = result.standardError;
    return result.exitCode() == 0;
}

std::unique_ptr<JudgingMachines> JudgingMachines::create(int count, std::string& why)
{
    if (geteuid() != 0) {
        why = "network namespaces need root";
        return nullptr;
    }
    if (toolPath("ip").empty()) {
        why = "no ip program (apt-get install iproute2)";
        return nullptr;
    }
    static bool registered = (std::atexit(removeLive), true);
    (void)registered;
    std::unique_ptr<JudgingMachines> machines(new JudgingMachines);
    unsigned pid = static_cast<unsigned>(getpid());
    for (int i = 0; i < count && i < mostMachines; ++i) {
        std::string tag = std::to_string(pid) + "x" + std::to_string(i);
        std::string name = "checker-judge-" + tag;
        std::string hostLink = "ckh" + tag, machineLink = "ckm" + tag;
        unsigned block = addressBase + ((pid * mostMachines + static_cast<unsigned>(i)) % blocks) * 4;
        std::string host = dotted(block + 1), machine = dotted(block + 2);
        std::string errors;
        if (!runTool({"ip", "netns", "add", name}, &errors)) {
            why = "cannot make a network namespace: " + errors;
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> hold(liveLock);
            live.insert(name);
        }
        rememberForCrash(name);
        machines->names_.push_back(name);
        machines->hostLinks_.push_back(hostLink);
        machines->machineLinks_.push_back(machineLink);
        machines->hostAddresses_.push_back(host);
        bool made = runTool({"ip", "link", "add", hostLink, "type", "veth", "peer", "name", machineLink, "netns", name},
                            &errors) &&
                    runTool({"ip", "addr", "add", host + "/30", "dev", hostLink}, &errors) &&
                    runTool({"ip", "link", "set", hostLink, "up"}, &errors) &&
                    runTool({"ip", "-n", name, "addr", "add", machine + "/30", "dev", machineLink}, &errors) &&
                    runTool({"ip", "-n", name, "link", "set", machineLink, "up"}, &errors) &&
                    runTool({"ip", "-n", name, "link", "set", "lo", "up"}, &errors);
        if (!made) {
            why = "cannot link a network namespace: " + errors;
            return nullptr;
        }
    }
    return machines;
}

JudgingMachines::~JudgingMachines()
{
    // The namespace takes its end of the veth pair along, and with it ours.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        removeNamespace(names_[i]);
        runTool({"ip", "link", "delete", hostLinks_[i]});
        std::lock_guard<std::mutex> hold(liveLock);
        live.erase(names_[i]);
    }
}

std::function<void()> JudgingMachines::enter(int machine) const
{
    std::string path = "/run/netns/" + names_[machine];
    return [path] {
        int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle < 0 || setns(handle, CLONE_NEWNET) != 0) _exit(125);
        close(handle);
    };
}

bool JudgingMachines::cutOff(int machine)
{
    const std::string& name = names_[machine];
    if (toolPath("nft").empty()) return false;
    return runTool({"ip", "netns", "exec", name, "nft", "add", "table", "inet", "cutoff"}) &&
           runTool({"ip", "netns", "exec", name, "nft", "add", "chain", "inet", "cutoff", "in",
                    "{ type filter hook input priority 0 ; policy drop ; }"}) &&
           runTool({"ip", "netns", "exec", name, "nft", "add", "chain", "inet", "cutoff", "out",
                    "{ type filter hook output priority 0 ; policy drop ; }"});
}

bool JudgingMachines::reconnect(int machine)
{
    return runTool({"ip", "netns", "exec", names_[machine], "nft", "delete", "table", "inet", "cutoff"});
}

bool JudgingMachines::setLink(int machine, bool up)
{
    // The machine's end: with ours down, this machine's route to it would go
    // and replies would take the default route out of the machine.
    return runTool({"ip", "-n", names_[machine], "link", "set", machineLinks_[machine], up ? "up" : "down"});
}

} // namespace testing_support
