// One journal on a MariaDB server for a whole contest: the built
// checker-validator run on judging machines (network namespaces that reach
// the test's own server over veth pairs), many runs at once, decisions made
// on one side and applied on the other, and the faults of the server and of
// the network. Skipped where namespaces or the server cannot be had.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef CHECKER_REVIEW_BUILT
#include <httplib.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "journal/mariadb.h"
#include "support/judging_machines.h"
#include "support/mariadb_server.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using journal::openJournal;
using journal::PairRecord;
using journal::PairState;
using testing_support::JudgingMachines;
using testing_support::MariadbServer;
using testing_support::Scratch;

std::string adapterPath()
{
    const char* checker = std::getenv("CHECKER_BINARY");
    return (checker == nullptr ? fs::path(".") : fs::path(checker).parent_path()).string() + "/checker-validator";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Outcome {
    int exitCode = -1;
    std::string message; // judgemessage.txt
    std::string errors;
    double seconds = 0;
};

// One test judged on a judging machine: its files in a scratch folder of
// its own, the output on standard input.
Outcome judgeOn(const JudgingMachines& machines, int machine, const std::string& journal, const std::string& output,
                const std::string& answer)
{
    Scratch scratch;
    fs::create_directory(scratch.path("feedback"));
    testing_support::ProcessRequest request;
    request.program = adapterPath();
    request.argv = {request.program, scratch.file("input.txt", "1\r\n"), scratch.file("answer.txt", answer),
                 scratch.path("feedback"), "decisions=" + journal};
    request.input = output;
    // Runs started at once from many threads: none keeps another's pipes.
    request.onlyStandardDescriptors = true;
    request.inChild = machines.enter(machine);
    request.timeoutSeconds = 60;
    auto started = std::chrono::steady_clock::now();
    testing_support::ProcessResult result = testing_support::runProcess(request);
    Outcome outcome;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.exitCode = result.exitCode();
    outcome.errors = result.standardError;
    // As DOMjudge shows them: judgeerror.txt, when written, after judgemessage.txt.
    outcome.message = Scratch::read(scratch.path("feedback/judgemessage.txt"));
    if (fs::exists(scratch.path("feedback/judgeerror.txt")))
        outcome.message += Scratch::read(scratch.path("feedback/judgeerror.txt"));
    return outcome;
}

// `count` runs at once on one machine; the k-th gets `output(k)` and `answer(k)`.
template <typename Make>
std::vector<Outcome> judgeAtOnce(const JudgingMachines& machines, int machine, const std::string& journal, int count,
                                 Make make)
{
    std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (int k = 0; k < count; ++k)
        threads.emplace_back([&, k] {
            auto [output, answer] = make(k);
            outcomes[static_cast<std::size_t>(k)] = judgeOn(machines, machine, journal, output, answer);
        });
    for (std::thread& thread : threads) thread.join();
    return outcomes;
}

const std::string sharedOutput = "c = 'shared'\r\n";
const std::string sharedAnswer = "C='SHARED'\r\n";

class ContestTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        machines = JudgingMachines::create(2, why);
        if (!machines) GTEST_SKIP() << why;
        server = MariadbServer::start({machines->hostAddress(0), machines->hostAddress(1)}, why);
        if (!server) GTEST_SKIP() << why;
    }

    // Whatever a test left, the server goes before the namespaces.
    void TearDown() override
    {
        server.reset();
        machines.reset();
    }

    // The journal's URL as machine i reaches the server.
    std::string journalOn(int machine) const { return server->url(machines->hostAddress(machine)); }

    // Runs on `machine` that wait inside the server: the pairs table is held
    // by the administrator, so that a fault meets them in mid-run.
    std::vector<std::thread> startHeldRuns(int machine, int count, std::vector<Outcome>& outcomes)
    {
        outcomes.assign(static_cast<std::size_t>(count), {});
        std::vector<std::thread> threads;
        for (int k = 0; k < count; ++k)
            threads.emplace_back([this, machine, k, &outcomes] {
                outcomes[static_cast<std::size_t>(k)] =
                    judgeOn(*machines, machine, journalOn(machine), sharedOutput, sharedAnswer);
            });
        return threads;
    }

    bool waitForWaiters(int count)
    {
        for (int tries = 0; tries < 300; ++tries) {
            std::vector<std::string> rows = server->query(
                "SELECT count(*) FROM information_schema.processlist WHERE state LIKE 'Waiting for table%'");
            if (!rows.empty() && rows[0] == std::to_string(count)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::unique_ptr<JudgingMachines> machines;
    std::unique_ptr<MariadbServer> server;
};

TEST_F(ContestTest, RunsOnManyMachinesShareOnePairAndADecisionReachesThemAll)
{
    constexpr int runsEach = 16;
    // Every run meets the shared pair and one of its own.
    auto test = [](int machine) {
        return [machine](int k) {
            std::string tag = std::to_string(machine) + "_" + std::to_string(k);
            return std::pair{sharedOutput + "r = 'run" + tag + "'\r\n", sharedAnswer + "R='RUN" + tag + "'\r\n"};
        };
    };
    std::vector<Outcome> first, second;
    std::thread other([&] { second = judgeAtOnce(*machines, 1, journalOn(1), runsEach, test(1)); });
    first = judgeAtOnce(*machines, 0, journalOn(0), runsEach, test(0));
    other.join();
    first.insert(first.end(), second.begin(), second.end());
    for (const Outcome& run : first) {
        EXPECT_EQ(run.exitCode, 43) << run.errors << run.message;
        EXPECT_TRUE(contains(run.message, "ждёт решения в журнале решений mariadb://")) << run.message;
    }
    std::string db = MariadbServer::database;
    EXPECT_EQ(server->query("SELECT runs FROM " + db + ".pairs WHERE output_line = 'c = ''shared'''"),
              std::vector<std::string>{"32"});
    EXPECT_EQ(server->query("SELECT count(*), sum(runs), count(DISTINCT output_line) FROM " + db + ".pairs"),
              std::vector<std::string>{"33|64|33"});
    // Each run's test has files of its own: 32 sightings of the shared pair, one of each other.
    EXPECT_EQ(server->query("SELECT count(*) FROM " + db + ".sightings"), std::vector<std::string>{"64"});

    // Decided from this machine, through the journal as the review page uses it.
    std::string error;
    std::unique_ptr<journal::Journal> journal = openJournal(server->url(), error);
    ASSERT_TRUE(journal) << error;
    std::optional<std::vector<PairRecord>> records = journal->list(error);
    ASSERT_TRUE(records) << error;
    std::int64_t shared = 0;
    for (const PairRecord& record : *records)
        if (record.lines.outputLine == "c = 'shared'") shared = record.id;
    ASSERT_EQ(journal->decide(shared, PairState::Pending, PairState::Identical, "jury", error), journal::Decided::Recorded)
        << error;

    for (int machine : {1, 0}) {
        Outcome run = judgeOn(*machines, machine, journalOn(machine), sharedOutput, sharedAnswer);
        EXPECT_EQ(run.exitCode, 42) << run.errors << run.message;
        EXPECT_FALSE(contains(run.message, "ждёт решения")) << run.message;
    }
}

TEST_F(ContestTest, AServerThatGoesAwayMidRunFailsTheRunsAndKeepsTheDecisions)
{
    // The tables and one decision, before the fault.
    Outcome before = judgeOn(*machines, 0, journalOn(0), sharedOutput, sharedAnswer);
    ASSERT_EQ(before.exitCode, 43) << before.errors << before.message;
    server->query(std::string("UPDATE ") + MariadbServer::database + ".pairs SET state = 'identical'");

    std::vector<Outcome> outcomes;
    std::vector<std::thread> threads;
    {
        testing_support::AdminSession hold(*server);
        hold.query(std::string("LOCK TABLES ") + MariadbServer::database + ".pairs WRITE");
        threads = startHeldRuns(0, 4, outcomes);
        EXPECT_TRUE(waitForWaiters(4));
        server->kill();
    }
    auto killed = std::chrono::steady_clock::now();
    for (std::thread& thread : threads) thread.join();
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_LT(waited, 5.0);
    for (const Outcome& run : outcomes) {
        EXPECT_EQ(run.exitCode, 1) << run.errors << run.message;
        EXPECT_TRUE(contains(run.message, "журнал решений")) << run.message;
        EXPECT_TRUE(contains(run.message, "Lost connection") || contains(run.message, "gone away")) << run.message;
    }
    // Not reachable at all while it is down.
    Outcome down = judgeOn(*machines, 1, journalOn(1), sharedOutput, sharedAnswer);
    EXPECT_EQ(down.exitCode, 1) << down.errors << down.message;
    EXPECT_LT(down.seconds, 5.0);
    EXPECT_TRUE(contains(down.message, "не удалось подключиться к журналу решений")) << down.message;

    ASSERT_TRUE(server->restart());
    for (int machine : {0, 1}) {
        Outcome run = judgeOn(*machines, machine, journalOn(machine), sharedOutput, sharedAnswer);
        EXPECT_EQ(run.exitCode, 42) << run.errors << run.message;
    }
    // The failed runs recorded nothing: one run before, two after.
    EXPECT_EQ(server->query(std::string("SELECT runs FROM ") + MariadbServer::database + ".pairs"),
              std::vector<std::string>{"3"});
}

// More runs at once on the judging machines than the server takes
// connections: each waits its turn within its budget, and none fails.
TEST_F(ContestTest, RunsBeyondTheServersConnectionsWaitForOne)
{
    Outcome first = judgeOn(*machines, 0, journalOn(0), sharedOutput, sharedAnswer);
    ASSERT_EQ(first.exitCode, 43) << first.errors << first.message;
    ASSERT_EQ(server->query("SET GLOBAL max_connections = 20"), std::vector<std::string>{});
    constexpr int runsEach = 200;
    auto test = [](int) { return std::pair{sharedOutput, sharedAnswer}; };
    std::vector<Outcome> second;
    std::thread other([&] { second = judgeAtOnce(*machines, 1, journalOn(1), runsEach, test); });
    std::vector<Outcome> outcomes = judgeAtOnce(*machines, 0, journalOn(0), runsEach, test);
    other.join();
    outcomes.insert(outcomes.end(), second.begin(), second.end());
    int failed = 0;
    for (const Outcome& run : outcomes) {
        if (run.exitCode == 43) continue;
        if (++failed == 1) ADD_FAILURE() << run.exitCode << " " << run.errors << run.message;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(server->query(std::string("SELECT runs FROM ") + MariadbServer::database + ".pairs"),
              std::vector<std::string>{std::to_string(2 * runsEach + 1)});
}

// A machine cut off from the server while its runs wait there, or before it
// connects: its runs fail at their budget (3 s here) with the cause, the
// other machine goes on, and once mended the machine judges again.
class ContestCutTest : public ContestTest {
protected:
    void SetUp() override
    {
        setenv("CHECKER_JOURNAL_SECONDS", "3", 1);
        ContestTest::SetUp();
    }
    void TearDown() override
    {
        ContestTest::TearDown();
        unsetenv("CHECKER_JOURNAL_SECONDS");
    }

    void cutOffMidRun(const std::function<bool(JudgingMachines&)>& cut, const std::function<bool(JudgingMachines&)>& mend);
};

void ContestCutTest::cutOffMidRun(const std::function<bool(JudgingMachines&)>& cut,
                                  const std::function<bool(JudgingMachines&)>& mend)
{
    Outcome before = judgeOn(*machines, 1, journalOn(1), sharedOutput, sharedAnswer);
    ASSERT_EQ(before.exitCode, 43) << before.errors << before.message;
    std::vector<Outcome> outcomes;
    std::vector<std::thread> threads;
    Outcome unreachable;
    std::thread late;
    std::chrono::steady_clock::time_point cutAt;
    {
        testing_support::AdminSession hold(*server);
        hold.query(std::string("LOCK TABLES ") + MariadbServer::database + ".pairs WRITE");
        threads = startHeldRuns(1, 3, outcomes);
        EXPECT_TRUE(waitForWaiters(3));
        ASSERT_TRUE(cut(*machines));
        cutAt = std::chrono::steady_clock::now();
        // And a run that starts after the cut, before it connects.
        late = std::thread([&] { unreachable = judgeOn(*machines, 1, journalOn(1), sharedOutput, sharedAnswer); });
        // The lock goes with the session: the server would answer now,
        // but nothing reaches the machine.
    }
    for (std::thread& thread : threads) thread.join();
    late.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - cutAt).count(), 6.0);
    for (const Outcome& run : outcomes) {
        EXPECT_EQ(run.exitCode, 1) << run.errors << run.message;
        EXPECT_TRUE(contains(run.message, "работа с журналом решений не уложилась в 3 с")) << run.message;
    }
    EXPECT_EQ(unreachable.exitCode, 1) << unreachable.errors << unreachable.message;
    EXPECT_LT(unreachable.seconds, 5.0);
    EXPECT_TRUE(contains(unreachable.message, "журнал")) << unreachable.message;
    // The other machine goes on meanwhile.
    Outcome other = judgeOn(*machines, 0, journalOn(0), sharedOutput, sharedAnswer);
    EXPECT_EQ(other.exitCode, 43) << other.errors << other.message;

    ASSERT_TRUE(mend(*machines));
    Outcome again = judgeOn(*machines, 1, journalOn(1), sharedOutput, sharedAnswer);
    EXPECT_EQ(again.exitCode, 43) << again.errors << again.message;
    EXPECT_EQ(server->query(std::string("SELECT runs FROM ") + MariadbServer::database + ".pairs"),
              std::vector<std::string>{"3"});
}

TEST_F(ContestCutTest, AMachineWhosePacketsAreDroppedFailsItsRunsWithinTheirBudget)
{
    cutOffMidRun([](JudgingMachines& m) { return m.cutOff(1); }, [](JudgingMachines& m) { return m.reconnect(1); });
}

TEST_F(ContestCutTest, AMachineWhoseLinkGoesDownFailsItsRunsWithinTheirBudget)
{
    cutOffMidRun([](JudgingMachines& m) { return m.setLink(1, false); },
                 [](JudgingMachines& m) { return m.setLink(1, true); });
}

} // namespace

#ifdef CHECKER_REVIEW_BUILT
namespace {

// checker-review on this machine, as a jury member runs it; stopped at the end.
class ReviewPage {
public:
    explicit ReviewPage(const std::string& journal)
    {
        std::string program = fs::path(adapterPath()).parent_path().string() + "/checker-review";
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(program.c_str(), program.c_str(), journal.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        // The first line: http://127.0.0.1:PORT/?token=TOKEN
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        close(out[0]);
    }
    ~ReviewPage()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    ReviewPage(const ReviewPage&) = delete;
    ReviewPage& operator=(const ReviewPage&) = delete;

    int port() const { return std::atoi(address_.substr(address_.rfind(':') + 1).c_str()); }
    std::string token() const { return address_.substr(address_.find("token=") + 6); }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

TEST_F(ContestTest, APairDecidedOnThePageIsAppliedOnTheOtherMachine)
{
    Outcome first = judgeOn(*machines, 0, journalOn(0), sharedOutput, sharedAnswer);
    ASSERT_EQ(first.exitCode, 43) << first.errors << first.message;
    ASSERT_TRUE(contains(first.message, "пара 1 ждёт решения")) << first.message;

    ReviewPage page(server->url());
    ASSERT_TRUE(page.address().starts_with("http://127.0.0.1:")) << page.address();
    httplib::Client client("127.0.0.1", page.port());
    httplib::Result shown = client.Get("/?token=" + page.token());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    // The quoted letter marked: the first character that differs as the checker compares.
    EXPECT_TRUE(contains(shown->body, "c = &#39;<mark>s</mark>hared&#39;")) << shown->body;
    httplib::Result decided = client.Post("/decide?token=" + page.token(), "id=1&seen=pending&decision=identical",
                                          "application/x-www-form-urlencoded");
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->status, 303) << decided->body;

    Outcome second = judgeOn(*machines, 1, journalOn(1), sharedOutput, sharedAnswer);
    EXPECT_EQ(second.exitCode, 42) << second.errors << second.message;
    EXPECT_EQ(server->query(std::string("SELECT state, runs FROM ") + MariadbServer::database + ".pairs"),
              std::vector<std::string>{"identical|2"});
}

} // namespace
#endif
