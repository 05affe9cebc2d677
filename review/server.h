// checker-review's HTTP server: cpp-httplib's routing behind a gate of its
// own. Each connection gets a thread from a pool large enough that slow or
// idle clients cannot hold every thread; the gate reads the request's head
// itself, within a size and a time limit, refuses what `admit` refuses, and
// only then lets the library parse the request and route it, one request
// to a connection, the reply sent as it is, uncompressed.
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
// Threads for connections at most; more connections wait for one.
inline constexpr std::size_t mostConnectionThreads = 512;

class PageServer final : public httplib::Server {
public:
    PageServer();

    // What every request must show; set once the port is bound, before
    // listening. The library listens with a backlog of 5, too short for a
    // burst of connections, which then wait a second to be retried: the
    // socket gets the system's longest instead.
    void setRules(GateRules rules);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

    GateRules rules_;
};

// The whole answer to a request that the gate refuses, headers and page.
std::string refusal(const Admission& admission);

} // namespace review
