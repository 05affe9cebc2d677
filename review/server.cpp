#include "review/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "review/page.h"
#include "review/texts.h"

namespace review {
namespace {

using Clock = std::chrono::steady_clock;

// Threads made as connections come, up to a limit, and kept for the next.
class ConnectionPool final : public httplib::TaskQueue {
public:
    explicit ConnectionPool(std::size_t most) : most_(most) {}

    void enqueue(std::function<void()> task) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        tasks_.push_back(std::move(task));
        // Idle threads not yet woken each take one of the waiting tasks.
        if (tasks_.size() > idle_ && workers_.size() < most_) workers_.emplace_back([this] { work(); });
        else wake_.notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            ++idle_;
            wake_.wait(hold, [&] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return; // stopping, and nothing left to answer
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            hold.unlock();
            task();
            hold.lock();
        }
    }

    const std::size_t most_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

bool ready(int socket, short events, int milliseconds)
{
    pollfd poller{socket, events, 0};
    for (;;) {
        int n = poll(&poller, 1, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

ssize_t receive(int socket, char* into, std::size_t size)
{
    for (;;) {
        ssize_t n = recv(socket, into, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void addressOf(int socket, bool peer, std::string& ip, int& port)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int got = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                   : getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = "";
    if (got == 0 && address.sin_family == AF_INET) inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = got == 0 ? ntohs(address.sin_port) : 0;
}

// The connection once past the gate: first the bytes the gate has read,
// then the socket, every wait bounded.
class GateStream final : public httplib::Stream {
public:
    GateStream(int socket, std::string received) : socket_(socket), received_(std::move(received)) {}

    bool is_readable() const override
    {
        return taken_ < received_.size() || ready(socket_, POLLIN, ioTimeoutSeconds * 1000);
    }
    bool is_writable() const override { return ready(socket_, POLLOUT, ioTimeoutSeconds * 1000); }
    ssize_t read(char* ptr, size_t size) override
    {
        if (taken_ < received_.size()) {
            std::size_t n = std::min(size, received_.size() - taken_);
            std::memcpy(ptr, received_.data() + taken_, n);
            taken_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!ready(socket_, POLLIN, ioTimeoutSeconds * 1000)) return -1;
        return receive(socket_, ptr, size);
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) return -1;
        for (;;) {
            ssize_t n = send(socket_, ptr, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(socket_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(socket_, false, ip, port); }
    socket_t socket() const override { return socket_; }

private:
    int socket_;
    std::string received_;
    std::size_t taken_ = 0;
};

void sendAll(int socket, std::string_view bytes)
{
    while (!bytes.empty() && ready(socket, POLLOUT, ioTimeoutSeconds * 1000)) {
        ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Closing with unread bytes waiting would reset the connection and could
// lose the answer on its way: the rest is read and dropped first, for a
// moment at most.
void closeAfterAnswer(int socket)
{
    shutdown(socket, SHUT_WR);
    char discard[16384];
    auto until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (!ready(socket, POLLIN, std::max(left, 1)) || receive(socket, discard, sizeof discard) <= 0) break;
    }
    close(socket);
}

const char* reason(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    }
    return "Error";
}

} // namespace

std::string refusal(const Admission& admission)
{
    std::string page = renderErrorPage(admission.message);
    return "HTTP/1.1 " + std::to_string(admission.status) + " " + reason(admission.status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
           "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'\r\n\r\n" +
           page;
}

void PageServer::setRules(GateRules rules)
{
    rules_ = std::move(rules);
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

PageServer::PageServer()
{
    new_task_queue = [] { return new ConnectionPool(mostConnectionThreads); };
    set_payload_max_length(bodyLimit);
    set_read_timeout(ioTimeoutSeconds);
    set_write_timeout(ioTimeoutSeconds);
}

bool PageServer::process_and_close_socket(socket_t sock)
{
    // The head, read in pieces as they come, until its blank line, its limit
    // or its deadline; a stop of the server ends the wait too.
    std::string received;
    std::size_t head = 0;
    const Clock::time_point deadline = Clock::now() + headDeadline;
    Admission admission;
    char piece[4096];
    while (head == 0) {
        if (received.size() > headLimit) {
            admission = {431, texts::headTooLarge};
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            admission = {408, texts::tooSlow};
            break;
        }
        if (stopping()) break;
        if (!ready(sock, POLLIN, static_cast<int>(std::min<long long>(left, 200)))) continue;
        ssize_t n = receive(sock, piece, std::min(sizeof piece, headLimit + 1 - received.size()));
        if (n <= 0) break;
        std::size_t searchFrom = received.size() < 3 ? 0 : received.size() - 3;
        received.append(piece, static_cast<std::size_t>(n));
        // Only the new bytes can end the head; where it ends is then found from the start.
        if (headLength(std::string_view(received).substr(searchFrom)) > 0) head = headLength(received);
    }
    if (head > headLimit) admission = {431, texts::headTooLarge};
    else if (head > 0) admission = admit(std::string_view(received).substr(0, head), rules_);
    if (head == 0 || admission.status != 0) {
        if (admission.status != 0) sendAll(sock, refusal(admission));
        closeAfterAnswer(sock);
        return true;
    }

    GateStream stream(sock, std::move(received));
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request& request) {
        // Compressing a large page costs more than it saves on a loopback
        // connection.
        request.headers.erase("Accept-Encoding");
    });
    closeAfterAnswer(sock);
    return true;
}

} // namespace review
