// checker-review's HTTP server: cpp-httplib's routing behind a gate of its
// own. One thread waits for every connection at once and reads each
// request's head as its bytes come, within a size and a time limit, so that
// a connection that sends nothing, or its head a byte at a time, holds no
// thread; it refuses what `admit` refuses, and only a head that has arrived
// whole and passed goes to a worker, which lets the library parse the rest
// and route it, one request to a connection, the reply sent as it is,
// uncompressed.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "review/gate.h"

namespace review {

// A head must arrive whole this soon after the connection opens.
inline constexpr std::chrono::milliseconds headDeadline{10000};
// Past the gate: how long one read or write may wait.
inline constexpr int ioTimeoutSeconds = 5;
// Threads for requests that passed the gate; more wait for one.
inline constexpr std::size_t requestThreads = 8;
// Descriptors kept for everything but the connections that wait at the
// gate (the journal, the workers' own): past the rest, the connection that
// has waited longest without a whole head is closed for a new one.
inline constexpr std::size_t descriptorsKept = 64;

class PageServer final : public httplib::Server {
public:
    PageServer();
    ~PageServer() override;

    // What every request must show; set once the port is bound, before
    // serving. The library listens with a backlog of 5, too short for a
    // burst of connections: the socket gets the system's longest instead.
    void setRules(GateRules rules);
    // Serves until halt(); false when it cannot start.
    bool serve();
    // From any thread: serve() returns once the requests under way are answered.
    void halt();

private:
    // A request that passed the gate, answered by a worker.
    void answer(int socket, std::string received);

    GateRules rules_;
    int wake_ = -1; // an eventfd that halt() writes
};

// The whole answer to a request that the gate refuses, headers and page.
std::string refusal(const Admission& admission);

} // namespace review
