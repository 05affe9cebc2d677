// The MariaDB journal's name and its operations against a real server that
// the test starts (skipped where no server programs are installed).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "journal/mariadb.h"
#include "support/mariadb_server.h"

namespace {

using journal::Decided;
using journal::LinePair;
using journal::MariadbAddress;
using journal::openJournal;
using journal::PairRecord;
using journal::PairState;
using testing_support::MariadbServer;

struct UrlCase {
    const char* url;
    const char* host; // nullptr: refused
    unsigned port;
    const char* database;
    const char* options;
    const char* refusal; // a part of the message
};

TEST(MariadbUrl, PartsAreReadOrRefused)
{
    const UrlCase cases[] = {
        {"mariadb://db.example.org/contest?options=/etc/judge.cnf", "db.example.org", 0, "contest", "/etc/judge.cnf", ""},
        {"mariadb://10.1.2.3:3307/ru_2024?options=judge.cnf", "10.1.2.3", 3307, "ru_2024", "judge.cnf", ""},
        {"mariadb://[fd00::1]:3306/c?options=/x", "fd00::1", 3306, "c", "/x", ""},
        {"mariadb://[fd00::1]/c?options=/x", "fd00::1", 0, "c", "/x", ""},
        {"mysql://db/contest?options=/x", nullptr, 0, "", "", "не начинается с mariadb://"},
        {"mariadb://db/contest", nullptr, 0, "", "", "не называет файла параметров"},
        {"mariadb://db/contest?options=", nullptr, 0, "", "", "не называет файла параметров"},
        {"mariadb://db/contest?options=/x&ssl=0", nullptr, 0, "", "", "параметры, кроме"},
        {"mariadb://db/contest?user=judge", nullptr, 0, "", "", "параметры, кроме"},
        {"mariadb://db?options=/x", nullptr, 0, "", "", "не называет базы данных"},
        {"mariadb://db/?options=/x", nullptr, 0, "", "", "имя базы данных"},
        {"mariadb://db/con-test?options=/x", nullptr, 0, "", "", "имя базы данных"},
        {"mariadb://db/c;DROP TABLE pairs?options=/x", nullptr, 0, "", "", "имя базы данных"},
        {"mariadb://db/a`b?options=/x", nullptr, 0, "", "", "имя базы данных"},
        {"mariadb://db/c/d?options=/x", nullptr, 0, "", "", "имя базы данных"},
        {"mariadb://db/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa?options=/x", nullptr, 0, "", "",
         "имя базы данных"},
        {"mariadb://db:0/c?options=/x", nullptr, 0, "", "", "порт"},
        {"mariadb://db:65536/c?options=/x", nullptr, 0, "", "", "порт"},
        {"mariadb://db:33o6/c?options=/x", nullptr, 0, "", "", "порт"},
        {"mariadb://db:/c?options=/x", nullptr, 0, "", "", "порт"},
        {"mariadb:///c?options=/x", nullptr, 0, "", "", "узел"},
        {"mariadb://-db/c?options=/x", nullptr, 0, "", "", "узел"},
        {"mariadb://d_b/c?options=/x", nullptr, 0, "", "", "узел"},
        {"mariadb://judge@db/c?options=/x", nullptr, 0, "", "", "содержит пользователя или пароль"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        std::string error;
        std::optional<MariadbAddress> address = journal::parseMariadbUrl(c.url, error);
        if (c.host == nullptr) {
            EXPECT_FALSE(address);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(address) << error;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->database, c.database);
        EXPECT_EQ(address->optionsFile, c.options);
    }
}

TEST(MariadbUrl, APasswordIsRefusedWithoutBeingRepeated)
{
    // Passwords with the URL's own separators in them: none may leak into
    // the message, whichever part the parser would take them for.
    for (const char* url : {"mariadb://judge:S3cr3tW0rd@db/contest?options=/x",
                            "mariadb://judge:S3cr/3tW0rd@db/contest?options=/x",
                            "mariadb://judge:S3cr?3tW0rd@db/contest?options=/x",
                            "mariadb://judge:S3cr:3tW0rd@db:3306/contest?options=/x"}) {
        SCOPED_TRACE(url);
        std::string error;
        EXPECT_FALSE(journal::parseMariadbUrl(url, error));
        EXPECT_NE(error.find("содержит пользователя или пароль"), std::string::npos) << error;
        for (const char* piece : {"S3cr", "3tW0rd", "judge:"}) EXPECT_EQ(error.find(piece), std::string::npos) << error;
        EXPECT_FALSE(openJournal(url, error));
        EXPECT_EQ(error.find("S3cr"), std::string::npos) << error;
    }
}

// One server for the suite; each test has a database of its own.
class MariadbJournalTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = MariadbServer::start({}, why);
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        if (!server) GTEST_SKIP() << why;
        static int databases = 0;
        database = "journal_" + std::to_string(++databases);
        url = server->freshDatabase(database);
    }

    std::unique_ptr<journal::Journal> open()
    {
        std::string error;
        std::unique_ptr<journal::Journal> journal = openJournal(url, error);
        if (!journal) ADD_FAILURE() << error;
        return journal;
    }


    static std::unique_ptr<MariadbServer> server;
    static std::string why;
    std::string database;
    std::string url;
};

std::unique_ptr<MariadbServer> MariadbJournalTest::server;
std::string MariadbJournalTest::why;

TEST_F(MariadbJournalTest, ARunRecordsItsPairsOnceAndADecisionIsReadBack)
{
    std::unique_ptr<journal::Journal> opened = open();
    ASSERT_TRUE(opened);
    journal::Journal& journal = *opened;
    std::string error;
    LinePair first{"a = 'x'", "A='X'"}, second{"b = 1", "B=2"};
    EXPECT_FALSE(journal.lookup(first, error));
    EXPECT_EQ(error, "");

    std::vector<std::int64_t> ids = journal.recordRun({first, second}, {"tests/01", "tests/01.a"}, error);
    ASSERT_EQ(ids.size(), 2u) << error;
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(journal.lookup(first, error), PairState::Pending);
    // Another run of the same test and one of another test: the same ids.
    EXPECT_EQ(journal.recordRun({second, first}, {"tests/01", "tests/01.a"}, error),
              (std::vector<std::int64_t>{ids[1], ids[0]}));
    EXPECT_EQ(journal.recordRun({first}, {"tests/02", "tests/02.a"}, error), std::vector<std::int64_t>{ids[0]});

    ASSERT_EQ(journal.decide(ids[1], PairState::Pending, PairState::Different, "jury", error), Decided::Recorded) << error;
    ASSERT_EQ(journal.decide(ids[1], PairState::Pending, PairState::Different, "jury", error), Decided::Recorded)
        << "deciding again: " << error;
    EXPECT_EQ(journal.lookup(second, error), PairState::Different);
    EXPECT_EQ(journal.decide(ids[1] + 100, PairState::Pending, PairState::Identical, "jury", error), Decided::NoPair);
    EXPECT_EQ(error, "в журнале решений нет пары " + std::to_string(ids[1] + 100));

    std::optional<std::vector<PairRecord>> records = journal.list(error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 2u);
    const PairRecord& pending = (*records)[0];
    EXPECT_EQ(pending.lines, first);
    EXPECT_EQ(pending.state, PairState::Pending);
    EXPECT_EQ(pending.runs, 3);
    EXPECT_EQ(pending.decidedBy, "");
    ASSERT_EQ(pending.tests.size(), 2u);
    EXPECT_EQ(pending.tests[0].input, "tests/01");
    EXPECT_EQ(pending.tests[1].answer, "tests/02.a");
    EXPECT_EQ(pending.firstSeen.size(), 20u) << pending.firstSeen;
    EXPECT_EQ(pending.firstSeen[10], 'T');
    EXPECT_EQ(pending.firstSeen.back(), 'Z');
    const PairRecord& decided = (*records)[1];
    EXPECT_EQ(decided.state, PairState::Different);
    EXPECT_EQ(decided.runs, 2);
    EXPECT_EQ(decided.decidedBy, "jury");
    EXPECT_EQ(decided.decidedAt.size(), 20u);

    // Taken back: pending again, with nobody's name.
    ASSERT_EQ(journal.decide(ids[1], PairState::Different, PairState::Pending, "", error), Decided::Recorded) << error;
    EXPECT_EQ(journal.lookup(second, error), PairState::Pending);
    records = journal.list(error);
    ASSERT_TRUE(records) << error;
    EXPECT_EQ((*records)[1].decidedBy, "");
    EXPECT_EQ((*records)[1].decidedAt, "");
}

// One decision for the pairs a page shows is all of them or none: an id that
// names no pair leaves every pair as it was.
TEST_F(MariadbJournalTest, ADecisionForManyPairsIsAllOrNothing)
{
    std::unique_ptr<journal::Journal> journal = open();
    ASSERT_TRUE(journal);
    std::string error;
    const std::vector<LinePair> pairs = {{"a = 1", "A=2"}, {"b = 1", "B=2"}, {"c = 1", "C=2"}};
    std::vector<std::int64_t> ids = journal->recordRun(pairs, {"tests/01", "tests/01.a"}, error);
    ASSERT_EQ(ids.size(), 3u) << error;

    EXPECT_EQ(journal->decideAll({ids[0], ids[1], ids[2] + 100}, PairState::Pending, PairState::Different, "jury", error),
              Decided::NoPair);
    for (const LinePair& pair : pairs) EXPECT_EQ(journal->lookup(pair, error), PairState::Pending) << error;

    ASSERT_EQ(journal->decideAll({ids[0], ids[2]}, PairState::Pending, PairState::Identical, "jury", error), Decided::Recorded)
        << error;
    EXPECT_EQ(journal->lookup(pairs[0], error), PairState::Identical);
    EXPECT_EQ(journal->lookup(pairs[1], error), PairState::Pending);
    EXPECT_EQ(journal->lookup(pairs[2], error), PairState::Identical);
    ASSERT_EQ(journal->decideAll({ids[0], ids[2]}, PairState::Identical, PairState::Pending, "", error), Decided::Recorded)
        << error;
    EXPECT_EQ(journal->lookup(pairs[2], error), PairState::Pending);
}

// Each run that meets a pair in a test is a sighting of its own. A database
// of format 1 (sightings without runs, as the format-2 tables lose their run
// column) is migrated when opened: its rows stay, as sightings with no run,
// under the keys they had.
TEST_F(MariadbJournalTest, RunsAreKeptApartAndAFormatOneDatabaseIsMigrated)
{
    const LinePair pair{"name = 'Done'", "NAME='done'"};
    std::string error;
    {
        std::unique_ptr<journal::Journal> journal = open();
        ASSERT_TRUE(journal);
        ASSERT_EQ(journal->recordRun({pair}, {"tests/01", "tests/01.a"}, error).size(), 1u) << error;
        ASSERT_EQ(journal->decide(1, PairState::Pending, PairState::Identical, "jury", error), Decided::Recorded) << error;
    }
    EXPECT_EQ(server->query("ALTER TABLE " + database + ".sightings DROP COLUMN run"), std::vector<std::string>{});
    server->query("UPDATE " + database + ".journal_format SET format = 1");

    std::unique_ptr<journal::Journal> journal = open();
    ASSERT_TRUE(journal);
    EXPECT_EQ(server->query("SELECT format FROM " + database + ".journal_format"), std::vector<std::string>{"2"});
    EXPECT_EQ(journal->lookup(pair, error), PairState::Identical);
    for (const char* run : {"", "/judgings/7/feedback", "/judgings/8/feedback", "/judgings/7/feedback"})
        ASSERT_EQ(journal->recordRun({pair}, {"tests/01", "tests/01.a", run}, error).size(), 1u) << error;
    std::optional<std::vector<PairRecord>> records = journal->list(error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].runs, 5);
    EXPECT_EQ((*records)[0].decidedBy, "jury");
    std::vector<std::string> runs;
    for (const journal::Sighting& sighting : (*records)[0].tests) runs.push_back(sighting.run);
    EXPECT_EQ(runs, (std::vector<std::string>{"", "/judgings/7/feedback", "/judgings/8/feedback"}));
    // A run filter on the review page finds it.
    journal::PairQuery query;
    query.decided = true;
    query.test = "judgings/8";
    std::optional<journal::PairPage> page = journal->query(query, error);
    ASSERT_TRUE(page) << error;
    EXPECT_EQ(page->total, 1u);
}

TEST_F(MariadbJournalTest, LinesAreKeptByteForByte)
{
    std::unique_ptr<journal::Journal> opened = open();
    ASSERT_TRUE(opened);
    journal::Journal& journal = *opened;
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
    // Splitting the same bytes differently makes other pairs; so does an empty line.
    std::vector<LinePair> pairs = {{every, "x"}, {"ab", "c"}, {"a", "bc"}, {"", "c"}, {"c", ""}, {std::string(70000, 'q'), "Q"}};
    std::string error;
    std::vector<std::int64_t> ids = journal.recordRun(pairs, {"in", "ans"}, error);
    ASSERT_EQ(ids.size(), pairs.size()) << error;
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), pairs.size());
    ASSERT_EQ(journal.decide(ids[1], PairState::Pending, PairState::Identical, "jury", error), Decided::Recorded);
    EXPECT_EQ(journal.lookup({"ab", "c"}, error), PairState::Identical);
    EXPECT_EQ(journal.lookup({"a", "bc"}, error), PairState::Pending);
    EXPECT_FALSE(journal.lookup({"ab", "c "}, error));
    std::optional<std::vector<PairRecord>> records = journal.list(error);
    ASSERT_TRUE(records) << error;
    std::vector<LinePair> kept;
    for (const PairRecord& record : *records)
        if (record.state == PairState::Pending) kept.push_back(record.lines);
    EXPECT_EQ(kept, (std::vector<LinePair>{pairs[0], pairs[2], pairs[3], pairs[4], pairs[5]}));
}

TEST_F(MariadbJournalTest, RunsWritingAtOnceLoseNothing)
{
    // 12 connections record overlapping pairs in differing orders, as runs
    // on many machines do; every run counts once on every pair it met.
    constexpr int writers = 12, runsEach = 15;
    std::vector<LinePair> pairs;
    for (int i = 0; i < 6; ++i) pairs.push_back({"x = " + std::to_string(i), "X=" + std::to_string(i)});
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    std::string firstError;
    std::mutex errorLock;
    for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back([&, writer] {
            for (int run = 0; run < runsEach; ++run) {
                std::string error;
                std::unique_ptr<journal::Journal> journal = openJournal(url, error);
                std::vector<LinePair> met = pairs;
                std::rotate(met.begin(), met.begin() + (writer + run) % met.size(), met.end());
                if (journal && journal->recordRun(met, {"test" + std::to_string(writer % 3), "a"}, error).size() ==
                                   met.size())
                    continue;
                ++failures;
                std::lock_guard<std::mutex> hold(errorLock);
                firstError = error;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << firstError;
    EXPECT_EQ(server->query("SELECT count(*), min(runs), max(runs) FROM " + database + ".pairs"),
              std::vector<std::string>{"6|180|180"});
    EXPECT_EQ(server->query("SELECT count(*) FROM " + database + ".sightings"), std::vector<std::string>{"18"});
}

TEST_F(MariadbJournalTest, AnotherFormatOrAnUnusableServerIsRefused)
{
    ASSERT_TRUE(open());
    server->query("UPDATE " + database + ".journal_format SET format = 3");
    std::string error;
    EXPECT_FALSE(openJournal(url, error));
    EXPECT_NE(error.find("журнал решений имеет формат 3, а эта программа читает формат 2"), std::string::npos) << error;

    // A wrong password: the server's refusal, which does not repeat it.
    std::string wrong = server->optionFile() + ".wrong";
    std::ofstream(wrong) << "[client]\nuser=judge\npassword=NotTheSecret9\n";
    std::filesystem::permissions(wrong, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string wrongUrl = url.substr(0, url.find("?options=")) + "?options=" + wrong;
    EXPECT_FALSE(openJournal(wrongUrl, error));
    EXPECT_NE(error.find("Access denied"), std::string::npos) << error;
    EXPECT_EQ(error.find("NotTheSecret9"), std::string::npos) << error;
    std::filesystem::remove(wrong);

    EXPECT_FALSE(openJournal(url.substr(0, url.find("?options=")) + "?options=/nonexistent/judge.cnf", error));
    EXPECT_NE(error.find("не удалось прочитать файл параметров журнала решений /nonexistent/judge.cnf"), std::string::npos) << error;

    // No server on the port: refused at once, with the cause.
    std::string closed = "mariadb://127.0.0.1:1/contest?options=" + server->optionFile();
    EXPECT_FALSE(openJournal(closed, error));
    EXPECT_NE(error.find("не удалось подключиться к журналу решений " + closed), std::string::npos) << error;
}

// The option file holds the judge's password: one that others may read or
// write, or that is no regular file, is refused before anything is sent.
TEST_F(MariadbJournalTest, AnOptionFileThatOthersMayReadIsRefused)
{
    namespace fs = std::filesystem;
    const std::string base = url.substr(0, url.find("?options=")) + "?options=";
    const std::string loose = server->optionFile() + "." + database;
    fs::copy_file(server->optionFile(), loose, fs::copy_options::overwrite_existing);
    struct Case {
        fs::perms mode;
        const char* refusal; // nullptr: opened
    };
    using P = fs::perms;
    const Case cases[] = {
        {P::owner_read | P::owner_write | P::group_read | P::others_read, "(права 0644)"},
        {P::owner_read | P::group_read, "(права 0440)"},
        {P::owner_read | P::owner_write | P::others_write, "(права 0602)"},
        {P::owner_read | P::owner_write | P::group_exec, "(права 0610)"},
        {P::owner_read, nullptr},
        {P::owner_read | P::owner_write, nullptr},
    };
    for (const Case& c : cases) {
        fs::permissions(loose, c.mode);
        SCOPED_TRACE(static_cast<int>(c.mode));
        std::string error;
        std::unique_ptr<journal::Journal> journal = openJournal(base + loose, error);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(journal) << error;
            continue;
        }
        EXPECT_FALSE(journal);
        EXPECT_NE(error.find("файл параметров журнала решений " + loose + " доступен не только владельцу " +
                             c.refusal + ": в нём пароль, оставьте его только владельцу: chmod 600 " + loose),
                  std::string::npos)
            << error;
        // Nothing was sent: a journal for a run says the same.
        EXPECT_FALSE(journal::openJournalForRun(base + loose, error));
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
    fs::remove(loose);
    for (const std::string& other : {fs::temp_directory_path().string(), std::string("/dev/null")}) {
        std::string error;
        EXPECT_FALSE(openJournal(base + other, error));
        EXPECT_NE(error.find("файл параметров журнала решений " + other + " не является обычным файлом"),
                  std::string::npos)
            << error;
    }
    // The system's own secrets are no option file either.
    if (fs::exists("/etc/shadow")) {
        std::string error;
        EXPECT_FALSE(openJournal(base + "/etc/shadow", error));
        EXPECT_NE(error.find("доступен не только владельцу"), std::string::npos) << error;
    }
}

// More runs at once than the server takes connections, for all its users
// (error 1040) or for this one (1203): each waits its turn and none fails.
TEST_F(MariadbJournalTest, RunsBeyondTheServersConnectionsWaitForOne)
{
    ASSERT_TRUE(open());
    struct Limit {
        const char* set;
        const char* reset;
    };
    const Limit limits[] = {{"SET GLOBAL max_connections = 20", "SET GLOBAL max_connections = 400"},
                            {"SET GLOBAL max_user_connections = 10", "SET GLOBAL max_user_connections = 0"}};
    constexpr int runs = 400;
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.set);
        ASSERT_EQ(server->query(limit.set), std::vector<std::string>{});
        std::atomic<int> failures{0};
        std::mutex errorLock;
        std::string firstError;
        std::vector<std::thread> threads;
        for (int k = 0; k < runs; ++k)
            threads.emplace_back([&, k] {
                // As a judge run uses it: opened, its pairs looked up, recorded, closed.
                std::string error;
                const LinePair pair{"x = " + std::to_string(k % 50), "X=" + std::to_string(k % 50)};
                const journal::Sighting sighting{"in", "ans", std::string(limit.set) + std::to_string(k)};
                std::unique_ptr<journal::Journal> journal = journal::openJournalForRun(url, error);
                bool good = journal && journal->lookupRun({pair}, sighting, error) &&
                            journal->recordRun({pair}, sighting, error).size() == 1;
                if (good) return;
                ++failures;
                std::lock_guard<std::mutex> hold(errorLock);
                firstError = error;
            });
        for (std::thread& thread : threads) thread.join();
        server->query(limit.reset);
        EXPECT_EQ(failures.load(), 0) << firstError;
    }
    EXPECT_EQ(server->query("SELECT count(*), sum(runs) FROM " + database + ".pairs"),
              std::vector<std::string>{"50|" + std::to_string(2 * runs)});
}

// A server that answers each statement slowly (a delaying proxy between):
// the run's work with it ends at its budget, with the cause, and nothing of
// it is recorded.
TEST_F(MariadbJournalTest, ARunOnASlowServerEndsAtItsBudgetRecordingNothing)
{
    ASSERT_TRUE(open());
    testing_support::DelayingProxy proxy(server->port(), std::chrono::milliseconds(200));
    ASSERT_GT(proxy.port(), 0u);
    const std::string slow = "mariadb://127.0.0.1:" + std::to_string(proxy.port()) + url.substr(url.find('/', 10));
    std::vector<LinePair> pairs;
    for (int i = 0; i < 50; ++i) pairs.push_back({"s = " + std::to_string(i), "S=" + std::to_string(-i)});
    setenv("CHECKER_JOURNAL_SECONDS", "2", 1);
    auto started = std::chrono::steady_clock::now();
    std::string error;
    std::unique_ptr<journal::Journal> journal = journal::openJournalForRun(slow, error);
    unsetenv("CHECKER_JOURNAL_SECONDS");
    ASSERT_TRUE(journal) << error;
    EXPECT_TRUE(journal->lookupRun(pairs, {"in", "ans", "run"}, error)) << error;
    EXPECT_TRUE(journal->recordRun(pairs, {"in", "ans", "run"}, error).empty());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(error, "работа с журналом решений не уложилась в 2 с, отведённые на неё одной проверке");
    // Spent: what follows fails at once.
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(journal->lookupRun(pairs, {"in", "ans", "run"}, error));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.5);
    journal.reset();
    EXPECT_EQ(server->query("SELECT count(*) FROM " + database + ".pairs"), std::vector<std::string>{"0"});
    // The page's journal on the same slow server bounds each operation on its own.
    std::unique_ptr<journal::Journal> page = openJournal(slow, error);
    ASSERT_TRUE(page) << error;
    EXPECT_EQ(page->recordRun({pairs[0]}, {"in", "ans", "run"}, error).size(), 1u) << error;
    EXPECT_EQ(page->lookup(pairs[0], error), PairState::Pending) << error;
}

} // namespace
