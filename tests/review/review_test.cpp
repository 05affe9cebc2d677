// checker-review: the page rendered from journal records, and the built
// server's HTTP answers on a real journal file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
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
#ifdef CHECKER_WITH_MARIADB
#include "support/mariadb_server.h"
#endif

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

journal::PairPage pageOf(std::vector<journal::PairRecord> records, std::size_t total = 0)
{
    journal::PairPage page;
    page.total = total > 0 ? total : records.size();
    page.records = std::move(records);
    return page;
}

TEST(ReviewPage, LinesAreAlignedEscapedAndMarked)
{
    std::string page = review::renderReviewPage(
        pageOf({record(1, "x = <script>alert(1)</script>", "X=1", PairState::Pending),
                record(2, std::string("a\x01\x80\xFF", 4), std::string("a\x01\x81\xFF", 4), PairState::Pending)}),
        {record(3, "v = 'a'", "V='A'", PairState::Identical)}, {}, "0123abcd", "/srv/j<1>.sqlite");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("/srv/j&lt;1&gt;.sqlite"), std::string::npos);
    EXPECT_NE(page.find("tests/01&lt;i&gt;.in"), std::string::npos);
    EXPECT_NE(page.find("jury&lt;b&gt;"), std::string::npos);
    // Same labels as the console, so the lines stand one above the other;
    // control bytes as their console glyphs; the first differing character marked.
    char glyph[4];
    std::string noBreakSpace(glyph, library::encodeUtf8(library::screenGlyphs[255], glyph));
    EXPECT_NE(page.find("Выходной файл: a☺<mark>А</mark>" + noBreakSpace + "\nВерный ответ:  a☺<mark>Б</mark>" +
                        noBreakSpace),
              std::string::npos)
        << page;
    // As the checker compares: "x = <" against "X=1" differs at the "<".
    EXPECT_NE(page.find("Выходной файл: x = <mark>&lt;</mark>script"), std::string::npos);
    EXPECT_NE(page.find("Верный ответ:  X=<mark>1</mark>"), std::string::npos);
    // The pair just decided stands above the list, with its undo; the
    // pending ones each with their two forms.
    std::size_t decided = page.find("id=\"decided-pair-3\""), pending = page.find("id=\"pair-1\"");
    ASSERT_NE(pending, std::string::npos);
    ASSERT_NE(decided, std::string::npos);
    EXPECT_LT(decided, pending);
    EXPECT_LT(pending, page.find("id=\"pair-2\""));
    EXPECT_EQ(page.find("data-decision=", decided), page.find("data-decision=", pending));
    EXPECT_NE(page.find("data-action=\"undo\"", decided), std::string::npos);
    EXPECT_LT(page.find("data-action=\"undo\"", decided), pending);
    EXPECT_NE(page.find("data-decision=\"identical\"", pending), std::string::npos);
    EXPECT_NE(page.find("data-decision=\"different\"", pending), std::string::npos);
    EXPECT_NE(page.find("action=\"/decide?token=0123abcd\""), std::string::npos);
    // Nothing from elsewhere.
    EXPECT_EQ(page.find("http"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
}

TEST(ReviewPage, PagesFiltersAndOneDecisionForAllShown)
{
    std::vector<journal::PairRecord> shown;
    for (int id = 101; id <= 200; ++id) shown.push_back(record(id, "a", "b", PairState::Pending));
    review::PageView view;
    view.text = "a&b";
    view.test = "t<1>";
    view.page = 2;
    std::string page = review::renderReviewPage(pageOf(shown, 250), {}, view, "tok", "j");
    EXPECT_NE(page.find("Показаны пары 101–200 из 250. Страница 2 из 3."), std::string::npos);
    EXPECT_NE(page.find("href=\"/?token=tok&amp;q=a%26b&amp;test=t%3C1%3E\" rel=\"prev\""), std::string::npos);
    EXPECT_NE(page.find("href=\"/?token=tok&amp;q=a%26b&amp;test=t%3C1%3E&amp;page=3\" rel=\"next\""),
              std::string::npos);
    // The filters stay in their fields and travel with every decision.
    EXPECT_NE(page.find("name=\"q\" value=\"a&amp;b\""), std::string::npos);
    EXPECT_NE(page.find("<input type=\"hidden\" name=\"test\" value=\"t&lt;1&gt;\"><input type=\"hidden\" "
                        "name=\"page\" value=\"2\">"),
              std::string::npos);
    // One form holds every pair shown, and only those.
    std::size_t bulk = page.find("class=\"bulk\"");
    ASSERT_NE(bulk, std::string::npos);
    std::string form = page.substr(bulk, page.find("</form>", bulk) - bulk);
    std::size_t ids = 0;
    for (std::size_t at = form.find("name=\"id\""); at != std::string::npos; at = form.find("name=\"id\"", at + 1)) ++ids;
    EXPECT_EQ(ids, 100u);
    EXPECT_NE(form.find("value=\"101\""), std::string::npos);
    EXPECT_NE(form.find("value=\"200\""), std::string::npos);
    EXPECT_NE(form.find("data-bulk=\"identical\""), std::string::npos);
    EXPECT_NE(form.find("data-bulk=\"different\""), std::string::npos);

    // The first page has no way back; a filter that matches nothing says so.
    view.page = 1;
    page = review::renderReviewPage(pageOf(shown, 250), {}, view, "tok", "j");
    EXPECT_EQ(page.find("rel=\"prev\""), std::string::npos);
    page = review::renderReviewPage(pageOf({}), {}, view, "tok", "j");
    EXPECT_NE(page.find("Нет пар, подходящих под отбор."), std::string::npos);
    EXPECT_EQ(page.find("class=\"bulk\""), std::string::npos);
}

TEST(ReviewPage, AfterADecisionTheTestsToRejudge)
{
    auto first = record(1, "a", "b", PairState::Identical), second = record(2, "c", "d", PairState::Identical);
    second.tests = {{"tests/01<i>.in", "tests/01.ans"},
                    {"tests/02.in", "tests/02.ans"},
                    {"testdata.in", "testdata.out", "/judgings/5&6/feedback"},
                    {"testdata.in", "testdata.out", "EJUDGE_RUN_ID=57 EJUDGE_TEST_NUM=3"}};
    std::string page = review::renderReviewPage(pageOf({}), {first, second}, {}, "tok", "j");
    std::size_t block = page.find("<ul class=\"rejudge\">");
    ASSERT_NE(block, std::string::npos);
    // Each run once, named as the judge named it.
    EXPECT_EQ(page.substr(block, page.find("</ul>", block) - block),
              "<ul class=\"rejudge\"><li>входной файл tests/01&lt;i&gt;.in, ответ tests/01.ans</li>"
              "<li>входной файл tests/02.in, ответ tests/02.ans</li>"
              "<li>входной файл testdata.in, ответ testdata.out, прогон /judgings/5&amp;6/feedback</li>"
              "<li>входной файл testdata.in, ответ testdata.out, прогон EJUDGE_RUN_ID=57 EJUDGE_TEST_NUM=3</li>");
    // The pair's own list of tests names the runs too.
    EXPECT_NE(page.find("<li>входной файл testdata.in, ответ testdata.out, прогон EJUDGE_RUN_ID=57 "
                        "EJUDGE_TEST_NUM=3</li></ul></div>"),
              std::string::npos);
    EXPECT_NE(page.find("Решение записано, пар: 2"), std::string::npos);
}

TEST(ReviewPage, EscapingKeepsTextWholeAndValid)
{
    EXPECT_EQ(review::escapeHtml("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
    EXPECT_EQ(review::escapeHtml("путь"), "путь");
    EXPECT_EQ(review::escapeHtml("a\xFF" "b\xD0"), "a\uFFFDb\uFFFD");
    // Controls as the console's symbols, invisible and turning characters, an
    // overlong form and a surrogate as U+FFFD.
    EXPECT_EQ(review::escapeHtml(std::string("\0\x01\t\n\r\x7F", 6)), "␀☺○◙♪⌂");
    EXPECT_EQ(review::escapeHtml("a\u202Eb\u200Bc\u2066d\uFEFFe\u00ADf\xC2\x85g"), "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFDg");
    EXPECT_EQ(review::escapeHtml("\xC0\xAF\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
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
    pid_t pid() const { return pid_; }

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
    EXPECT_NE(page->body.find("x = <mark>&lt;</mark>script&gt;alert(1)&lt;/script&gt;"), std::string::npos);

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

    auto decided =
        client.Post(target.c_str(), pair + "&seen=pending&decision=identical&q=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->status, 303);
    EXPECT_EQ(stateOf(journal), PairState::Identical);
    // Back to the same view, the pair just decided above it with its test.
    std::string back = decided->get_header_value("Location");
    EXPECT_EQ(back, "/?token=" + server.token() + "&q=x&decided=" + std::to_string(id) + "#decided");
    auto page = client.Get(back.substr(0, back.find('#')).c_str());
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("data-state=\"identical\""), std::string::npos);
    EXPECT_NE(page->body.find("<ul class=\"rejudge\"><li>входной файл t1.in, ответ t1.ans</li></ul>"),
              std::string::npos);
    EXPECT_NE(page->body.find("Нет пар, подходящих под отбор."), std::string::npos);

    EXPECT_EQ(post(pair + "&seen=identical&decision=pending"), 303);
    EXPECT_EQ(stateOf(journal), PairState::Pending);
    EXPECT_EQ(post(pair + "&seen=pending&decision=different"), 303);
    EXPECT_EQ(stateOf(journal), PairState::Different);

    EXPECT_EQ(post(pair + "&seen=different&decision=maybe"), 400);
    EXPECT_EQ(post("id=x&seen=pending&decision=identical"), 400);
    EXPECT_EQ(post("id=999&seen=pending&decision=identical"), 404);
    EXPECT_EQ(post("seen=pending&decision=identical"), 400);
    // A decision that does not say what it was taken on is no decision.
    EXPECT_EQ(post(pair + "&decision=identical"), 400);
    EXPECT_EQ(post(pair + "&seen=maybe&decision=identical"), 400);
    // Several pairs at once are decided all or none.
    EXPECT_EQ(post(pair + "&id=999&seen=different&decision=identical"), 404);
    EXPECT_EQ(stateOf(journal), PairState::Different);
    EXPECT_EQ(server.interrupt(), 0);
}

// Two jurors on the same page: the second decision, taken on the pending
// pair that the first has decided since, is refused with the pair as it
// stands, who decided it, and forms to decide again on that state.
TEST(ReviewServer, ADecisionTakenOnAnOlderPageIsRefusedAndShownAsItStands)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    std::int64_t id = seedJournal(journal);
    ASSERT_GT(id, 0);
    Server server(journal);
    httplib::Client client("127.0.0.1", server.port());
    const std::string target = "/decide?token=" + server.token(), pair = "id=" + std::to_string(id);
    auto first = client.Post(target.c_str(), pair + "&seen=pending&decision=identical", "application/x-www-form-urlencoded");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);

    auto second = client.Post(target.c_str(), pair + "&seen=pending&decision=different&q=script",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409);
    EXPECT_EQ(stateOf(journal), PairState::Identical);
    const std::string& body = second->body;
    EXPECT_NE(body.find("Решение не записано: пока страница была открыта, эти пары решили иначе"), std::string::npos)
        << body;
    std::size_t block = body.find("data-pair=\"" + std::to_string(id) + "\" data-state=\"identical\"");
    ASSERT_NE(block, std::string::npos) << body;
    EXPECT_NE(body.find("; решил ", block), std::string::npos);
    // Deciding again names the state shown now, and keeps the filter.
    std::size_t again = body.find("data-decision=\"different\"", block);
    ASSERT_NE(again, std::string::npos);
    std::size_t formAt = body.rfind("<form", again);
    std::string form = body.substr(formAt, again - formAt);
    EXPECT_NE(form.find("name=\"seen\" value=\"identical\""), std::string::npos) << form;
    EXPECT_NE(form.find("name=\"q\" value=\"script\""), std::string::npos) << form;
    EXPECT_NE(body.find("data-action=\"undo\"", block), std::string::npos);

    auto third = client.Post(target.c_str(), pair + "&seen=identical&decision=different", "application/x-www-form-urlencoded");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 303);
    EXPECT_EQ(stateOf(journal), PairState::Different);
    EXPECT_EQ(server.interrupt(), 0);
}

// Bodies up to the page's limit of 64 KiB are taken, whatever the form.
TEST(ReviewServer, AFormBodyUpToItsLimitIsTaken)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    std::int64_t id = seedJournal(journal);
    ASSERT_GT(id, 0);
    Server server(journal);
    httplib::Client client("127.0.0.1", server.port());
    const std::string target = "/decide?token=" + server.token();
    std::string body = "id=" + std::to_string(id) + "&seen=pending&decision=identical&pad=";
    body += std::string(60 * 1024 - body.size(), 'x');
    auto taken = client.Post(target.c_str(), body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 303) << taken->body;
    EXPECT_EQ(stateOf(journal), PairState::Identical);
    body += std::string(5 * 1024, 'x');
    auto refused = client.Post(target.c_str(), body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(server.interrupt(), 0);
}

// What the page was sent comes back as symbols: a NUL, a line end, a
// direction override cannot hide or reorder what the jury reads.
TEST(ReviewServer, TheFiltersComeBackAsSymbols)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    ASSERT_GT(seedJournal(journal), 0);
    Server server(journal);
    httplib::Client client("127.0.0.1", server.port());
    auto page = client.Get(("/?token=" + server.token() + "&q=a%00b%E2%80%AEc&test=%01%0A%E2%80%8B").c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const std::string& body = page->body;
    EXPECT_NE(body.find("name=\"q\" value=\"a␀b\uFFFDc\""), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"test\" value=\"☺◙\uFFFD\""), std::string::npos) << body;
    for (std::string raw : {std::string(1, '\0'), std::string("\x01"), std::string("\xE2\x80\xAE"), std::string("\xE2\x80\x8B")})
        EXPECT_EQ(body.find(raw), std::string::npos);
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

TEST(ReviewServer, HelpAndVersion)
{
    struct Case {
        const char* argument;
        std::string starts;
    };
    const Case cases[] = {
        {"--help", "Вызов: checker-review ЖУРНАЛ [--port N]\n       checker-review -h | --help | --version\n"},
        {"-h", "Вызов: checker-review ЖУРНАЛ [--port N]\n       checker-review -h | --help | --version\n"},
        {"--version", "checker-review " CHECKER_VERSION "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        std::string command = reviewPath() + " " + c.argument;
        FILE* program = popen(command.c_str(), "r");
        ASSERT_NE(program, nullptr);
        std::string out;
        char buffer[512];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, program)) > 0;) out.append(buffer, n);
        int status = pclose(program);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(out.starts_with(c.starts)) << out;
    }
}

// A connection of its own to the page; closed when it goes.
class Connection {
public:
    explicit Connection(int port)
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(socket_);
            socket_ = -1;
        }
    }
    ~Connection()
    {
        if (socket_ >= 0) close(socket_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool open() const { return socket_ >= 0; }
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // What the server sends until it closes, at most `seconds` long.
    std::string answer(int seconds = 10)
    {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            pollfd poller{socket_, POLLIN, 0};
            if (poll(&poller, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int socket_ = -1;
};

int statusOf(const std::string& answer)
{
    return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : -1;
}

// The server's peak resident memory, in KiB.
long peakMemory(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

TEST(ReviewServer, TwoHundredSlowOrIdleClientsDoNotHoldThePage)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    ASSERT_GT(seedJournal(journal), 0);
    Server server(journal);
    // 100 connections that say nothing, 100 that send their head a byte at a time.
    std::vector<std::unique_ptr<Connection>> idle, slow;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Connection>(server.port()));
        slow.push_back(std::make_unique<Connection>(server.port()));
        ASSERT_TRUE(idle.back()->open() && slow.back()->open());
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'x');
        for (std::size_t at = 0; at < head.size() && !done; ++at) {
            for (auto& connection : slow) connection->send(head.substr(at, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5);
    client.set_connection_timeout(5);
    auto started = std::chrono::steady_clock::now();
    auto page = client.Get(("/?token=" + server.token()).c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    done = true;
    trickle.join();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("data-pair="), std::string::npos);
    EXPECT_LT(seconds, 3.0) << "answered while 200 slow clients hang";
    EXPECT_EQ(server.interrupt(), 0);
}

// Connections that send nothing hold no thread of the page: with
// thousands of them open, a request with the token is answered at once.
TEST(ReviewServer, ThousandsOfIdleConnectionsDoNotHoldThePage)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    ASSERT_GT(seedJournal(journal), 0);
    Server server(journal);
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<Connection>(server.port()));
        ASSERT_TRUE(idle.back()->open()) << i;
    }
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5);
    client.set_connection_timeout(5);
    for (int round = 0; round < 3; ++round) {
        auto started = std::chrono::steady_clock::now();
        auto page = client.Get(("/?token=" + server.token()).c_str());
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_LT(seconds, 1.0) << "answered while 2000 connections say nothing";
    }
    // They are still there, and each gets its answer when it speaks.
    ASSERT_TRUE(idle.front()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(statusOf(idle.front()->answer()), 403);
    EXPECT_EQ(server.interrupt(), 0);
}

TEST(ReviewServer, OversizedHeadsAndBodiesAreRefusedBeforeTheyAreRead)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    ASSERT_GT(seedJournal(journal), 0);
    Server server(journal);
    const std::string withToken = "/?token=" + server.token();
    {
        // 64 MiB of header fields, sent as fast as the server takes them.
        Connection flood(server.port());
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            flood.send("GET " + withToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n");
            const std::string field = "X-Filler: " + std::string(1000, 'f') + "\r\n";
            std::string chunk;
            for (int i = 0; i < 64; ++i) chunk += field;
            for (int i = 0; i < 1024 && !stop && flood.send(chunk); ++i) {
            }
        });
        std::string answer = flood.answer();
        stop = true;
        sender.join();
        EXPECT_EQ(statusOf(answer), 431) << answer.substr(0, 200);
    }
    EXPECT_LT(peakMemory(server.pid()), 64 * 1024) << "KiB at most";
    {
        Connection large(server.port());
        large.send("POST /decide" + withToken + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                   "\r\nContent-Length: 1000000\r\n\r\nid=1");
        EXPECT_EQ(statusOf(large.answer()), 413);
    }
    httplib::Client client("127.0.0.1", server.port());
    auto page = client.Get(withToken.c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(server.interrupt(), 0);
}

TEST(ReviewServer, RefusesOtherHostsAndOrigins)
{
    Scratch scratch;
    std::string journal = scratch.path("decisions.sqlite");
    std::int64_t id = seedJournal(journal);
    ASSERT_GT(id, 0);
    Server server(journal);
    const std::string self = "127.0.0.1:" + std::to_string(server.port());
    const std::string body = "id=" + std::to_string(id) + "&seen=pending&decision=identical";
    auto post = [&](const std::string& fields) {
        return "POST /decide?token=" + server.token() + " HTTP/1.1\r\n" + fields +
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"page for another name", "GET /?token=" + server.token() + " HTTP/1.1\r\nHost: rebound.example:" +
                                      std::to_string(server.port()) + "\r\n\r\n", 403},
        {"page without Host", "GET /?token=" + server.token() + " HTTP/1.0\r\n\r\n", 403},
        {"page", "GET /?token=" + server.token() + " HTTP/1.1\r\nHost: " + self + "\r\nAccept-Encoding: gzip, br\r\n\r\n",
         200},
        {"form from another site", post("Host: " + self + "\r\nOrigin: http://evil.example\r\n"), 403},
        {"form from a page without origin", post("Host: " + self + "\r\nOrigin: null\r\n"), 403},
        {"form to another host", post("Host: evil.example\r\nOrigin: http://" + self + "\r\n"), 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection(server.port());
        ASSERT_TRUE(connection.send(c.request));
        std::string answer = connection.answer();
        EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 300);
        if (c.status == 403) {
            EXPECT_EQ(answer.find("data-pair"), std::string::npos);
        }
        // Sent as it is: compressing costs more than it saves on loopback.
        if (c.status == 200) {
            EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos);
            EXPECT_NE(answer.find("data-pair"), std::string::npos);
        }
    }
    EXPECT_EQ(stateOf(journal), PairState::Pending);
    // The page's own form, its origin told, is taken.
    Connection connection(server.port());
    ASSERT_TRUE(connection.send(post("Host: " + self + "\r\nOrigin: http://" + self + "\r\n")));
    EXPECT_EQ(statusOf(connection.answer()), 303);
    EXPECT_EQ(stateOf(journal), PairState::Identical);
    EXPECT_EQ(server.interrupt(), 0);
}

#ifdef CHECKER_WITH_MARIADB
// The page on a journal on a MariaDB server: a connection that the server
// has dropped (its idle limit, a restart) is made anew by the request that
// finds it gone, and a server still down gets a clear answer.
TEST(ReviewServerOnMariadb, ComesBackWithTheServer)
{
    std::string why;
    std::unique_ptr<testing_support::MariadbServer> database = testing_support::MariadbServer::start({}, why);
    if (!database) GTEST_SKIP() << why;
    // Connections idle for a second are dropped by the server.
    database->query("SET GLOBAL wait_timeout = 1");
    const std::string url = database->url();
    ASSERT_GT(seedJournal(url), 0);
    Server server(url);
    ASSERT_TRUE(server.address().starts_with("http://127.0.0.1:")) << server.address();
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(10);
    const std::string page = "/?token=" + server.token();
    auto status = [&] {
        auto answer = client.Get(page.c_str());
        return answer ? answer->status : -1;
    };
    EXPECT_EQ(status(), 200);
    auto judgeConnections = [&] {
        return database->query("SELECT count(*) FROM information_schema.processlist WHERE user = 'judge'");
    };
    for (int tries = 0; tries < 100 && judgeConnections() != std::vector<std::string>{"0"}; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(judgeConnections(), std::vector<std::string>{"0"});
    EXPECT_EQ(status(), 200) << "after the server dropped the idle connection";

    database->kill();
    ASSERT_TRUE(database->restart());
    EXPECT_EQ(status(), 200) << "the first request after a restart";

    database->stop();
    auto down = client.Get(page.c_str());
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_NE(down->body.find("Журнал недоступен: не удалось подключиться к журналу решений"), std::string::npos)
        << down->body;
    EXPECT_EQ(status(), 503);
    ASSERT_TRUE(database->restart());
    EXPECT_EQ(status(), 200) << "the first request once it is back";
    EXPECT_EQ(server.interrupt(), 0);
}
#endif

} // namespace
