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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "journal/journal.h"
#include "journal/mariadb.h"
#include "library/codepage.h"
#include "library/standardstreams.h"
#include "review/gate.h"
#include "review/page.h"
#include "review/server.h"
#include "review/texts.h"

namespace {

using namespace review;

constexpr int failed = 1;
constexpr int usageError = 2;

[[noreturn]] void die(int code, const std::string& message)
{
    std::fprintf(stderr, "%s%s\n", texts::programName.data(), message.c_str());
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
            die(failed, std::string(texts::noRandomNumbers) + std::strerror(errno));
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

template <typename Number>
std::optional<Number> numberOf(std::string_view text)
{
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A form's fields by name, as its body sent them.
class Form {
public:
    explicit Form(std::string_view body) : fields_(formFields(body)) {}
    std::string value(std::string_view name) const
    {
        for (const auto& [key, value] : fields_)
            if (key == name) return value;
        return {};
    }
    std::vector<std::string> values(std::string_view name) const
    {
        std::vector<std::string> found;
        for (const auto& [key, value] : fields_)
            if (key == name) found.push_back(value);
        return found;
    }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// The view that a request's address or form asks for (`value` gives a
// field by name); what does not read as a page number is the first page.
template <typename Value>
PageView viewOf(Value value)
{
    PageView view;
    view.decided = value("view") == "decided";
    view.text = value("q");
    view.test = value("test");
    std::optional<std::size_t> page = numberOf<std::size_t>(value("page"));
    // Far beyond any journal, and its offset still fits.
    constexpr std::size_t lastPage = std::numeric_limits<std::int64_t>::max() / pairsPerPage;
    view.page = page && *page >= 1 ? std::min(*page, lastPage) : 1;
    return view;
}

// The pairs named in "decided=1,2,3"; pieces that are no numbers are passed over.
std::vector<std::int64_t> decidedIds(const std::string& list)
{
    std::vector<std::int64_t> ids;
    for (std::string_view rest = list; !rest.empty();) {
        std::string_view piece = rest.substr(0, rest.find(','));
        rest.remove_prefix(piece.size() < rest.size() ? piece.size() + 1 : piece.size());
        if (auto id = numberOf<std::int64_t>(piece)) ids.push_back(*id);
    }
    return ids;
}

// The view's page of pairs; past the last page, the last one.
std::optional<journal::PairPage> pageOf(journal::Journal& pairs, PageView& view, std::string& error)
{
    journal::PairQuery query;
    query.decided = view.decided;
    query.test = view.test;
    // The lines are code page 866; a text that has no such bytes matches none.
    std::optional<std::string> text = library::cp866FromUtf8(view.text);
    if (!text) return journal::PairPage{};
    query.text = *text;
    query.limit = pairsPerPage;
    query.offset = (view.page - 1) * pairsPerPage;
    std::optional<journal::PairPage> page = pairs.query(query, error);
    if (page && page->records.empty() && page->total > 0) {
        view.page = (page->total + pairsPerPage - 1) / pairsPerPage;
        query.offset = (view.page - 1) * pairsPerPage;
        page = pairs.query(query, error);
    }
    return page;
}

// The pairs of `ids`, in either state.
std::optional<journal::PairPage> pairsOf(journal::Journal& pairs, const std::vector<std::int64_t>& ids,
                                         std::string& error)
{
    journal::PairQuery query;
    query.ids = ids;
    query.limit = ids.size();
    return pairs.query(query, error);
}

} // namespace

int main(int argc, char** argv)
{
    library::keepStandardStreamsOpen();
    std::string path;
    int port = 0; // any free one
    bool usable = true;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::printf("%s%s", texts::usage.data(), texts::help.data());
            return 0;
        }
        if (argument == "--version") {
            std::printf("checker-review %s\n", CHECKER_VERSION);
            return 0;
        }
        if (argument == "--port" && i + 1 < argc) {
            std::optional<int> number = numberOf<int>(argv[++i]);
            if (!number || *number < 1 || *number > 65535) die(usageError, std::string(texts::badPort));
            port = *number;
        } else if (path.empty() && !argument.starts_with("-")) {
            path = argument;
        } else {
            usable = false;
        }
    }
    if (path.empty() || !usable) {
        std::fprintf(stderr, "%s", texts::usage.data());
        return usageError;
    }
    // A mistyped name should not make a new, empty journal file.
    struct stat status {};
    if (!journal::isMariadbUrl(path) && (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)))
        die(failed, std::string(texts::noJournal) + path);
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
    std::mutex journalLock; // one connection to the journal, one request at a time
    PageServer server;
    // The library's default shares the port (SO_REUSEPORT) with any other
    // program of the same user listening there, which would then get some of
    // the requests: a port in use must be refused instead.
    server.set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& response) {
        // The token travels in the address as a query and may not leak on;
        // within the page the browser then tells the form's true origin.
        response.set_header("Cache-Control", "no-store");
        response.set_header("Referrer-Policy", "same-origin");
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
        response.set_header("X-Content-Type-Options", "nosniff");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        PageView view = viewOf([&](const char* name) { return request.get_param_value(name); });
        std::vector<std::int64_t> ids = decidedIds(request.get_param_value("decided"));
        std::lock_guard<std::mutex> hold(journalLock);
        std::string why;
        std::optional<journal::PairPage> shown = pageOf(*pairs, view, why);
        std::optional<journal::PairPage> decided = journal::PairPage{};
        if (shown && !ids.empty()) decided = pairsOf(*pairs, ids, why);
        // The journal's server down, or its file unreadable: the page itself stands.
        if (!shown || !decided)
            return answerPage(response, 503, renderErrorPage(std::string(texts::unreadableJournal) + why));
        answerPage(response, 200, renderReviewPage(*shown, decided->records, view, token, path));
    });
    server.Post("/decide", [&](const httplib::Request& request, httplib::Response& response) {
        Form form(request.body);
        std::vector<std::int64_t> ids;
        for (const std::string& text : form.values("id")) {
            std::optional<std::int64_t> id = numberOf<std::int64_t>(text);
            if (!id) return answerPage(response, 400, renderErrorPage(texts::badRequest));
            ids.push_back(*id);
        }
        std::optional<journal::PairState> state = journal::stateFromName(form.value("decision"));
        std::optional<journal::PairState> seen = journal::stateFromName(form.value("seen"));
        if (ids.empty() || !state || !seen) return answerPage(response, 400, renderErrorPage(texts::badRequest));
        PageView view = viewOf([&](const char* name) { return form.value(name); });
        std::lock_guard<std::mutex> hold(journalLock);
        std::string why;
        switch (pairs->decideAll(ids, *seen, *state, who, why)) {
        case journal::Decided::Recorded: break;
        case journal::Decided::Changed: {
            // Another juror decided meanwhile: what stands now, to decide again.
            std::string more;
            std::optional<journal::PairPage> current = pairsOf(*pairs, ids, more);
            if (!current)
                return answerPage(response, 503, renderErrorPage(std::string(texts::unreadableJournal) + more));
            return answerPage(response, 409, renderConflictPage(current->records, view, token));
        }
        case journal::Decided::NoPair:
            return answerPage(response, 404, renderErrorPage(std::string(texts::notRecorded) + why));
        case journal::Decided::Failed:
            return answerPage(response, 503, renderErrorPage(std::string(texts::notRecorded) + why));
        }
        // Back to the view it was taken in, the pairs decided shown above it
        // with the tests to rejudge.
        bool undo = *state == journal::PairState::Pending;
        response.status = 303;
        response.set_header("Location", viewAddress(view, token, undo ? std::vector<std::int64_t>{} : ids) +
                                            (undo ? "" : "#decided"));
    });

    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        die(failed, std::string(texts::cannotListen) + "127.0.0.1" + (port > 0 ? ":" + std::to_string(port) : std::string()));
    const std::string self = "127.0.0.1:" + std::to_string(bound);
    server.setRules({self, "http://" + self, token});
    std::printf("http://%s/?token=%s\n", self.c_str(), token.c_str());
    std::fflush(stdout);

    std::thread serving([&] { server.serve(); });
    int number = 0;
    sigwait(&stopping, &number);
    server.halt();
    serving.join();
    return 0;
}
