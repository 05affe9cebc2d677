// checker-review: the page rendered from journal records, and the built
// server's HTTP answers on a real journal file.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "journal/journal.h"
#include "review/page.h"
#include "library/codepage.h"
#include "support/scratch.h"

namespace {

using journal::Journal;
using journal::openJournal;
using journal::PairState;
using testing_support::Scratch;
namespace fs = std::filesystem;

std::string reviewPath()
{
    const char* checker = std::getenv("CHECKER_BINARY");
    if (checker == nullptr) return "checker-review";
    return (fs::path(checker).parent_path() / "checker-review").string();
}

journal::PairRecord record(std::int64_t id, std::string output, std::string answer, PairState state)
{
    journal::PairRecord r;
    r.id = id;
    r.lines = {std::move(output), std::move(answer)};
    r.state = state;
    r.runs = 3;
    r.firstSeen = "2026-01-01T10:00:00Z";
    r.lastSeen = "2026-01-02T10:00:00Z";
    if (state != PairState::Pending) {
        r.decidedBy = "jury<b>";
        r.decidedAt = "2026-01-03T10:00:00Z";
    }
    r.tests = {{"tests/01<i>.in", "tests/01.ans"}};
    return r;
}

TEST(ReviewPage, LinesAreAlignedEscapedAndMarked)
{
    std::string page = review::renderReviewPage(
        {record(1, "x = <script>alert(1)</script>", "X=1", PairState::Pending),
         record(2, std::string("a\x01\x80\xFF", 4), std::string("a\x01\x81\xFF", 4), PairState::Pending),
         record(3, "v = 'a'", "V='A'", PairState::Identical)},
        "0123abcd", "/srv/j<1>.sqlite");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("/srv/j&lt;1&gt;.sqlite"), std::string::npos);
    EXPECT_NE(page.find("tests/01&lt;i&gt;.in"), std::string::npos);
    EXPECT_NE(page.find("jury&lt;b&gt;"), std::string::npos);
    // Same labels as the console, so the lines stand one above the other;
    // control bytes as their console glyphs; only the differing column marked.
    char glyph[4];
    std::string noBreakSpace(glyph, library::encodeUtf8(library::screenGlyphs[255], glyph));
    EXPECT_NE(page.find("Выходной файл: a☺<mark>А</mark>" + noBreakSpace + "\nВерный ответ:  a☺<mark>Б</mark>" +
                        noBreakSpace),
              std::string::npos)
        << page;
    // Pending pairs come first, each with its two forms; the decided one has an undo.
    std::size_t pending = page.find("id=\"pair-1\""), decided = page.find("id=\"pair-3\"");
    ASSERT_NE(pending, std::string::npos);
    ASSERT_NE(decided, std::string::npos);
    EXPECT_LT(page.find("id=\"pair-2\""), decided);
    EXPECT_NE(page.find("data-decision=\"identical\"", pending), std::string::npos);
    EXPECT_LT(page.find("data-decision=\"different\"", pending), decided);
    EXPECT_EQ(page.find("data-decision=", decided), std::string::npos);
    EXPECT_NE(page.find("data-action=\"undo\"", decided), std::string::npos);
    EXPECT_NE(page.find("action=\"/decide?token=0123abcd\""), std::string::npos);
    // Nothing from elsewhere.
    EXPECT_EQ(page.find("http"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
}

TEST(ReviewPage, EscapingKeepsTextWholeAndValid)
{
    EXPECT_EQ(review::escapeHtml("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
    EXPECT_EQ(review::escapeHtml("путь"), "путь");
    EXPECT_EQ(review::escapeHtml("a\xFF" "b\xD0"), "a\uFFFDb\uFFFD");
}

// The built server on a journal, stopped with Ctrl-C at the end.
class Server {
public:
    explicit Server(const std::string& journal, std::vector<std::string> extra = {})
    {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::string program = reviewPath();
            std::vector<char*> argv{program.data(), const_cast<char*>(journal.c_str())};
            for (std::string& argument : extra) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(126);
        }
        close(out[1]);
        output_ = out[0];
        // The first line is the address.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (address_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd poller{output_, POLLIN, 0};
            if (poll(&poller, 1, 100) <= 0) continue;
            char buffer[256];
            ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            address_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ~Server()
    {
        if (pid_ > 0 && !stopped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }

    // http://127.0.0.1:PORT/?token=TOKEN, without the line end.
    std::string address() const { return address_.substr(0, address_.find('\n')); }
    int port() const { return std::atoi(address().c_str() + std::string("http://127.0.0.1:").size()); }
    std::string token() const { return address().substr(address().find("token=") + 6); }

    // Sends Ctrl-C's signal; the exit status, or -1 when it does not stop within 10 s.
    int interrupt()
    {
        kill(pid_, SIGINT);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                stopped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // The exit status of a server that is to end by itself; -1 when it is
    // still running after 10 s (it is killed then).
    int waitForExit()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                stopped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool stopped_ = false;
    std::string address_;
};

std::int64_t seedJournal(const std::string& path)
{
    std::string error;
    std::unique_ptr<Journal> journal = openJournal(path, error);
    if (!journal) return -1;
    auto ids = journal->recordRun({{"x = <script>alert(1)</script>", "X=1"}}, {"t1.in", "t1.ans"}, error);
    return ids.empty() ? -1 : ids[0];
}

std::optional<PairState> stateOf(const std::string& path)
{
    std::string error;
    std::unique_ptr<Journal> journal = openJournal(path, error);
    if (!journal) return std::nullopt;
    return journal->lookup({"x = <script>alert(1)</script>", "X=1"}, error);
}

TEST(ReviewServer, AnswersOnlyRequestsThatCarryTheToken)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    ASSERT_GT(seedJournal(journal), 0);
    Server server(journal);
    ASSERT_TRUE(server.address().starts_with("http://127.0.0.1:")) << server.address();
    ASSERT_EQ(server.token().size(), 32u);
    httplib::Client client("127.0.0.1", server.port());

    struct Case {
        const char* name;
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"no token", "/", 403},
        {"wrong token", "/?token=" + std::string(32, '0'), 403},
        {"token cut short", "/?token=" + server.token().substr(0, 31), 403},
        {"no token, other path", "/journal.sqlite", 403},
        {"token", "/?token=" + server.token(), 200},
        {"token, other path", "/nothing?token=" + server.token(), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = client.Get(c.target.c_str());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(answer->body.find("script"), std::string::npos);
        }
    }
    auto page = client.Get(("/?token=" + server.token()).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(page->body.find("<script"), std::string::npos);
    EXPECT_NE(page->body.find("x = &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);

    // A decision without the token changes nothing.
    auto refused = client.Post("/decide", "id=1&decision=identical&token=" + std::string(32, 'f'),
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(stateOf(journal), PairState::Pending);
    EXPECT_EQ(server.interrupt(), 0);
}

TEST(ReviewServer, AFormPostDecidesAndUndoes)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    std::int64_t id = seedJournal(journal);
    ASSERT_GT(id, 0);
    Server server(journal);
    httplib::Client client("127.0.0.1", server.port());
    std::string target = "/decide?token=" + server.token();
    auto post = [&](const std::string& body) {
        auto answer = client.Post(target.c_str(), body, "application/x-www-form-urlencoded");
        return answer ? answer->status : -1;
    };
    std::string pair = "id=" + std::to_string(id);

    EXPECT_EQ(post(pair + "&decision=identical"), 303);
    EXPECT_EQ(stateOf(journal), PairState::Identical);
    auto page = client.Get(("/?token=" + server.token()).c_str());
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("data-state=\"identical\""), std::string::npos);
    EXPECT_NE(page->body.find("Нет пар, ожидающих решения."), std::string::npos);

    EXPECT_EQ(post(pair + "&decision=pending"), 303);
    EXPECT_EQ(stateOf(journal), PairState::Pending);
    EXPECT_EQ(post(pair + "&decision=different"), 303);
    EXPECT_EQ(stateOf(journal), PairState::Different);

    EXPECT_EQ(post(pair + "&decision=maybe"), 400);
    EXPECT_EQ(post("id=x&decision=identical"), 400);
    EXPECT_EQ(post("id=999&decision=identical"), 404);
    EXPECT_EQ(stateOf(journal), PairState::Different);
    EXPECT_EQ(server.interrupt(), 0);
}

TEST(ReviewServer, ListensOnTheChosenPortOnly)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    ASSERT_GT(seedJournal(journal), 0);
    auto first = std::make_unique<Server>(journal);
    int port = first->port();
    ASSERT_GT(port, 0) << first->address();
    {
        // Taken: no second page on it.
        Server second(journal, {"--port", std::to_string(port)});
        EXPECT_EQ(second.address(), "");
        EXPECT_EQ(second.waitForExit(), 1);
    }
    EXPECT_EQ(first->interrupt(), 0);
    first.reset();
    Server third(journal, {"--port", std::to_string(port)});
    EXPECT_EQ(third.address().substr(0, third.address().find('?')), "http://127.0.0.1:" + std::to_string(port) + "/");
    httplib::Client client("127.0.0.1", port);
    auto page = client.Get(("/?token=" + third.token()).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(third.token(), "");
    EXPECT_EQ(third.interrupt(), 0);
}

TEST(ReviewServer, RefusesWhatItCannotServe)
{
    Scratch scratch;
    std::string text = scratch.file("notes.txt", "not a journal, not a database, but text\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
    };
    const Case cases[] = {
        {"missing journal", {}, 1},
        {"text file", {}, 1},
        {"bad port", {"--port", "70000"}, 2},
        {"unknown option", {"--verbose"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string(c.name) == "missing journal" ? scratch.path("none.sqlite") : text;
        if (std::string(c.name) != "missing journal" && std::string(c.name) != "text file") {
            path = scratch.path("j.sqlite");
            seedJournal(path);
        }
        Server server(path, c.arguments);
        EXPECT_EQ(server.address(), "");
        EXPECT_EQ(server.waitForExit(), c.exitCode);
    }
    EXPECT_FALSE(fs::exists(scratch.path("none.sqlite")));
}

} // namespace
