// Judging machines simulated as network namespaces, each joined to this
// machine by a veth pair with a private /30 of its own. Only the namespaces
// and links made here are touched; all are removed when the object goes, and
// at the latest when the test program exits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class JudgingMachines {
public:
    // `count` machines (at most 8); nullptr with `why` set where namespaces
    // cannot be made (not root, no `ip`, a sandbox that forbids them).
    static std::unique_ptr<JudgingMachines> create(int count, std::string& why);
    ~JudgingMachines();
    JudgingMachines(const JudgingMachines&) = delete;
    JudgingMachines& operator=(const JudgingMachines&) = delete;

    int count() const { return static_cast<int>(names_.size()); }
    // This machine's end of machine i's link, where a server can listen.
    const std::string& hostAddress(int machine) const { return hostAddresses_[machine]; }
    // For ProcessRequest::inChild: moves the child into machine i's network.
    std::function<void()> enter(int machine) const;

    // Machine i's traffic dropped silently by nftables in its namespace
    // (false when nft is missing or fails), or let through again.
    bool cutOff(int machine);
    bool reconnect(int machine);
    // The machine's end of its link taken down or up.
    bool setLink(int machine, bool up);

private:
    JudgingMachines() = default;

    std::vector<std::string> names_;
    std::vector<std::string> hostLinks_;
    std::vector<std::string> machineLinks_;
    std::vector<std::string> hostAddresses_;
};

// Runs `ip` (or another tool) with these arguments; true when it exits 0.
bool runTool(const std::vector<std::string>& argv, std::string* errors = nullptr);

} // namespace testing_support
