#include "review/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "review/page.h"
#include "review/texts.h"

namespace review {
namespace {

using Clock = std::chrono::steady_clock;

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

// Closing with unread bytes waiting would reset the connection and could
// lose the answer on its way: the rest is read and dropped first, for a
// moment at most.
constexpr auto drainTime = std::chrono::seconds(1);

void closeAfterAnswer(int socket)
{
    shutdown(socket, SHUT_WR);
    char discard[16384];
    auto until = Clock::now() + drainTime;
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

PageServer::PageServer() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    set_payload_max_length(bodyLimit);
    set_read_timeout(ioTimeoutSeconds);
    set_write_timeout(ioTimeoutSeconds);
}

PageServer::~PageServer()
{
    if (wake_ >= 0) close(wake_);
}

void PageServer::halt()
{
    std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
        // Already woken: the count is past its limit only after 2^64 calls.
    }
}

namespace {

// A connection at the gate: what it has sent of its head, until when it may
// send the rest, and, once refused, until when what it still sends is
// read and dropped so that the refusal is not lost to a reset.
struct Waiting {
    std::string received;
    Clock::time_point deadline;
    bool refused = false;
};

void setBlocking(int socket, bool blocking)
{
    int flags = fcntl(socket, F_GETFL);
    if (flags >= 0) fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// As many descriptors as the system lets this process have: every
// connection at the gate holds one.
std::size_t raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

} // namespace

bool PageServer::serve()
{
    const int listening = svr_sock_;
    if (listening == INVALID_SOCKET || wake_ < 0) return false;
    const std::size_t descriptors = raiseDescriptorLimit();
    const std::size_t mostWaiting = descriptors > 2 * descriptorsKept ? descriptors - descriptorsKept : descriptorsKept;
    int poller = epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) return false;
    setBlocking(listening, false);
    auto watch = [&](int socket) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = socket;
        return epoll_ctl(poller, EPOLL_CTL_ADD, socket, &event) == 0;
    };
    watch(listening);
    watch(wake_);

    // The workers and what they are given.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<int, std::string>> admitted;
    bool stopping = false;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < requestThreads; ++i)
        workers.emplace_back([&] {
            std::unique_lock<std::mutex> hold(lock);
            for (;;) {
                ready.wait(hold, [&] { return stopping || !admitted.empty(); });
                if (admitted.empty()) return;
                auto [socket, received] = std::move(admitted.front());
                admitted.pop_front();
                hold.unlock();
                answer(socket, std::move(received));
                hold.lock();
            }
        });

    // Connections at the gate, and the order in which their times run out:
    // every head has the same deadline from its start, and every refusal
    // the same time to drain, so each list stays in time order.
    std::unordered_map<int, Waiting> waiting;
    std::deque<std::pair<Clock::time_point, int>> heads, drains;
    auto drop = [&](int socket) {
        epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
        waiting.erase(socket);
        close(socket);
    };
    auto refuse = [&](int socket, Waiting& connection, const Admission& admission) {
        // Small enough for the socket's buffer: sent at once or not at all.
        std::string reply = refusal(admission);
        if (send(socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return drop(socket);
        shutdown(socket, SHUT_WR);
        connection.refused = true;
        connection.deadline = Clock::now() + drainTime;
        drains.emplace_back(connection.deadline, socket);
    };
    // What a connection sent: more of its head, or after a refusal, bytes to drop.
    auto take = [&](int socket) {
        auto found = waiting.find(socket);
        if (found == waiting.end()) return;
        Waiting& connection = found->second;
        char piece[16384];
        for (;;) {
            std::size_t room = connection.refused ? sizeof piece
                                                  : std::min(sizeof piece, headLimit + 1 - connection.received.size());
            ssize_t n = recv(socket, piece, room, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return drop(socket);
            if (connection.refused) continue;
            std::size_t searchFrom = connection.received.size() < 3 ? 0 : connection.received.size() - 3;
            connection.received.append(piece, static_cast<std::size_t>(n));
            // Only the new bytes can end the head; where it ends is then found from the start.
            std::size_t head = headLength(std::string_view(connection.received).substr(searchFrom)) > 0
                                   ? headLength(connection.received)
                                   : 0;
            if (head == 0 && connection.received.size() <= headLimit) continue;
            Admission admission = head == 0 || head > headLimit
                                      ? Admission{431, texts::headTooLarge}
                                      : admit(std::string_view(connection.received).substr(0, head), rules_);
            if (admission.status != 0) return refuse(socket, connection, admission);
            epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
            setBlocking(socket, true);
            {
                std::lock_guard<std::mutex> hold(lock);
                admitted.emplace_back(socket, std::move(connection.received));
            }
            ready.notify_one();
            waiting.erase(found);
            return;
        }
    };
    auto welcome = [&] {
        for (;;) {
            int socket = accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (socket < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors after all: the oldest waiting head makes room.
                if ((errno == EMFILE || errno == ENFILE) && !heads.empty()) {
                    auto [deadline, oldest] = heads.front();
                    heads.pop_front();
                    auto found = waiting.find(oldest);
                    if (found != waiting.end() && !found->second.refused && found->second.deadline == deadline)
                        drop(oldest);
                    continue;
                }
                return;
            }
            while (waiting.size() >= mostWaiting && !heads.empty()) {
                auto [deadline, oldest] = heads.front();
                heads.pop_front();
                auto found = waiting.find(oldest);
                if (found != waiting.end() && !found->second.refused && found->second.deadline == deadline)
                    drop(oldest);
            }
            Waiting& connection = waiting[socket];
            connection.deadline = Clock::now() + headDeadline;
            heads.emplace_back(connection.deadline, socket);
            if (!watch(socket)) drop(socket);
        }
    };

    bool running = true;
    while (running) {
        // Until the next time that runs out, a second at most.
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        if (!heads.empty()) next = std::min(next, heads.front().first);
        if (!drains.empty()) next = std::min(next, drains.front().first);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        epoll_event events[256];
        int n = epoll_wait(poller, events, 256, static_cast<int>(std::max<long long>(wait, 0)));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            int socket = events[i].data.fd;
            if (socket == wake_) running = false;
            else if (socket == listening) welcome();
            else take(socket);
        }
        const Clock::time_point now = Clock::now();
        while (!heads.empty() && heads.front().first <= now) {
            auto [deadline, socket] = heads.front();
            heads.pop_front();
            auto found = waiting.find(socket);
            if (found != waiting.end() && !found->second.refused && found->second.deadline == deadline)
                refuse(socket, found->second, {408, texts::tooSlow});
        }
        while (!drains.empty() && drains.front().first <= now) {
            auto [deadline, socket] = drains.front();
            drains.pop_front();
            auto found = waiting.find(socket);
            if (found != waiting.end() && found->second.refused && found->second.deadline == deadline) drop(socket);
        }
    }

    for (auto& [socket, connection] : waiting) close(socket);
    waiting.clear();
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    ready.notify_all();
    for (std::thread& worker : workers) worker.join();
    close(poller);
    return true;
}

void PageServer::answer(int socket, std::string received)
{
    GateStream stream(socket, std::move(received));
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request& request) {
        // Compressing a large page costs more than it saves on a loopback
        // connection.
        request.headers.erase("Accept-Encoding");
        // The library takes a form's fields from at most 8 KiB of body and
        // answers 413 beyond; the page reads its forms itself, up to its own
        // limit, which the gate has checked.
        auto [first, last] = request.headers.equal_range("Content-Type");
        for (auto field = first; field != last; ++field)
            if (field->second.starts_with("application/x-www-form-urlencoded")) field->second = "application/octet-stream";
    });
    closeAfterAnswer(socket);
}

} // namespace review
