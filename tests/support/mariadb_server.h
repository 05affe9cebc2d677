// A MariaDB server of the test's own: a fresh data folder, a unix socket and
// a TCP port on 127.0.0.1 (and on any further local addresses asked for), a
// database user with a password and an option file for it. Stopped and
// removed when the object goes, and at the latest when the test program
// exits, also after a failed test.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct st_mysql;

namespace testing_support {

class MariadbServer {
public:
    // Starts a server; nullptr with `why` set when the server programs are
    // missing (the caller skips) or the server does not come up.
    static std::unique_ptr<MariadbServer> start(const std::vector<std::string>& extraAddresses, std::string& why);
    ~MariadbServer();
    MariadbServer(const MariadbServer&) = delete;
    MariadbServer& operator=(const MariadbServer&) = delete;

    // Stops the server (a clean shutdown, a kill after 10 s), or kills it at once.
    void stop();
    void kill();
    // Starts it again on the same data, addresses and port; false when it
    // does not answer within 30 s.
    bool restart();

    // The judge's option file ([client] user and password) and its database.
    const std::string& optionFile() const { return optionFile_; }
    static constexpr const char* database = "contest";
    unsigned port() const { return port_; }
    // mariadb://HOST:PORT/contest?options=FILE
    std::string url(const std::string& host = "127.0.0.1") const;
    // Runs SQL as the server's administrator over the socket; the rows, each
    // its columns joined by '|', or one "<error> ..." row.
    std::vector<std::string> query(const std::string& sql) const;
    // A new database on this server that the judge's user may use; its URL.
    std::string freshDatabase(const std::string& name, const std::string& host = "127.0.0.1") const;

    std::string socketPath() const { return folder_ + "/socket"; }

private:
    MariadbServer() = default;
    bool launch(std::string& why);

    std::string folder_;
    std::string optionFile_;
    std::vector<std::string> addresses_;
    unsigned port_ = 0;
    pid_t pid_ = -1;
};

// An administrator's connection that stays open, to hold a lock while runs
// wait for it.
class AdminSession {
public:
    explicit AdminSession(const MariadbServer& server);
    ~AdminSession();
    AdminSession(const AdminSession&) = delete;
    AdminSession& operator=(const AdminSession&) = delete;
    // As MariadbServer::query.
    std::vector<std::string> query(const std::string& sql);

private:
    st_mysql* connection_;
};

// A TCP proxy on 127.0.0.1 in front of a port there that holds each piece
// of the server's answers back for `delay` before passing it on, as a slow
// or loaded server answers; what the client sends goes on at once. Stopped,
// its connections closed, when it goes.
class DelayingProxy {
public:
    DelayingProxy(unsigned targetPort, std::chrono::milliseconds delay);
    ~DelayingProxy();
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    unsigned port() const { return port_; }

private:
    void accept();
    void pass(int from, int to, bool delayed);

    int listener_ = -1;
    unsigned port_ = 0;
    unsigned target_;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::vector<std::thread> passes_;
    std::vector<int> sockets_;
    std::thread acceptor_;
};

} // namespace testing_support
