// checker-review: the review page of a decisions journal,
//
//     checker-review JOURNAL [--port N]
//
// served on 127.0.0.1 only. The first line of output is the page's address;
// it carries a random token that every request must hold, so that other
// users of the machine can neither read nor decide. Ctrl-C stops it.
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "journal/journal.h"
#include "journal/mariadb.h"
#include "review/page.h"
#include "review/texts.h"

namespace {

using namespace review;

constexpr int failed = 1;
constexpr int usageError = 2;

[[noreturn]] void die(int code, const std::string& message)
{
    std::fprintf(stderr, "checker-review: %s\n", message.c_str());
    std::exit(code);
}

// 128 random bits as hexadecimal digits.
std::string randomToken()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            die(failed, std::string("no random numbers: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    for (unsigned char b : bytes) {
        token += "0123456789abcdef"[b >> 4];
        token += "0123456789abcdef"[b & 15];
    }
    return token;
}

// Compares in a time that does not depend on where the texts differ.
bool sameToken(const std::string& given, const std::string& token)
{
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

// The name a decision is signed with: the user who runs the page.
std::string userName()
{
    if (passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
    return "uid " + std::to_string(geteuid());
}

void answerPage(httplib::Response& response, int status, const std::string& page)
{
    response.status = status;
    response.set_content(page, "text/html; charset=utf-8");
}

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    int port = 0; // any free one
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            std::string_view text = argv[++i];
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
                die(usageError, "the port must be a number from 1 to 65535");
        } else if (path.empty() && !argument.starts_with("--")) {
            path = argument;
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) die(usageError, "usage: checker-review JOURNAL [--port N]");
    // A mistyped name should not make a new, empty journal file.
    struct stat status {};
    if (!journal::isMariadbUrl(path) && (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)))
        die(failed, "no journal at " + path);
    std::string error;
    std::unique_ptr<journal::Journal> pairs = journal::openJournal(path, error);
    if (!pairs) die(failed, error);

    // Only the main thread takes the stopping signals, by waiting for them;
    // one ignored by the starting shell (a job in the background) counts too.
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stopping, number);
        signal(number, SIG_DFL);
    }
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const std::string token = randomToken();
    const std::string who = userName();
    std::mutex journalLock; // one connection, one request at a time
    httplib::Server server;
    server.set_payload_max_length(64 * 1024);
    // The library's default shares the port (SO_REUSEPORT) with any other
    // program of the same user listening there, which would then get some of
    // the requests: a port in use must be refused instead.
    server.set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
        // The token travels in the address as a query and may not leak on.
        response.set_header("Cache-Control", "no-store");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
        response.set_header("X-Content-Type-Options", "nosniff");
        if (!sameToken(request.get_param_value("token"), token)) {
            answerPage(response, 403, renderErrorPage(texts::noAccess));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> hold(journalLock);
        std::string why;
        auto records = pairs->list(why);
        if (!records) return answerPage(response, 500, renderErrorPage(std::string(texts::unreadableJournal) + why));
        answerPage(response, 200, renderReviewPage(*records, token, path));
    });
    server.Post("/decide", [&](const httplib::Request& request, httplib::Response& response) {
        std::string idText = request.get_param_value("id");
        std::int64_t id = 0;
        auto [end, bad] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        std::optional<journal::PairState> state = journal::stateFromName(request.get_param_value("decision"));
        if (bad != std::errc() || end != idText.data() + idText.size() || idText.empty() || !state)
            return answerPage(response, 400, renderErrorPage(texts::badRequest));
        std::lock_guard<std::mutex> hold(journalLock);
        std::string why;
        if (!pairs->decide(id, *state, who, why))
            return answerPage(response, 404, renderErrorPage(std::string(texts::notRecorded) + why));
        // Back to the page, where the pair now stands.
        response.status = 303;
        response.set_header("Location", "/?token=" + token + "#pair-" + std::to_string(id));
    });

    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) die(failed, "cannot listen on 127.0.0.1" + (port > 0 ? ":" + std::to_string(port) : std::string()));
    std::printf("http://127.0.0.1:%d/?token=%s\n", bound, token.c_str());
    std::fflush(stdout);

    std::thread serving([&] { server.listen_after_bind(); });
    int number = 0;
    sigwait(&stopping, &number);
    server.stop();
    serving.join();
    return 0;
}
