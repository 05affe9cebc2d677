// checker-validator with decisions=PATH end to end: the built adapter's
// journal decides the pairs its check meets, from a real journal file, which
// the tests read and decide by direct SQL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/codepage.h"
#include "support/process.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
namespace fs = std::filesystem;

std::string adapterPath()
{
    const char* checker = std::getenv("CHECKER_BINARY");
    return (checker == nullptr ? fs::path(".") : fs::path(checker).parent_path()).string() + "/checker-validator";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool isEmptyDirectory(const std::string& path) { return fs::is_empty(path); }

struct Outcome {
    int status = -1;
    std::string errors;
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// One judged test: its files, feedback and temporary directories. The output
// reaches the adapter from a file, so that no pipe of one run can be held
// open by another run started at the same time.
class Judge {
public:
    Judge()
    {
        fs::create_directory(scratch.path("feedback"));
        fs::create_directory(scratch.path("tmp"));
    }

    // Starts the adapter; `wait` collects it.
    pid_t start(const std::string& output, const std::string& answer, const std::vector<std::string>& extra)
    {
        std::string outputFile = scratch.file("output.txt", output);
        std::vector<std::string> arguments{program, scratch.file("input.txt", "1\r\n"),
                                           scratch.file("answer.txt", answer), feedback()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (pipe(errors_) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            int in = open(outputFile.c_str(), O_RDONLY);
            dup2(in, STDIN_FILENO);
            dup2(errors_[1], STDERR_FILENO);
            close(errors_[0]);
            close(errors_[1]);
            setenv("TMPDIR", temporary().c_str(), 1);
            if (inChild) inChild();
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(126);
        }
        close(errors_[1]);
        return pid;
    }

    // Waits for the run (killed after a minute: it must never wait for a person).
    Outcome wait(pid_t pid)
    {
        Outcome run;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            pollfd poller{errors_[0], POLLIN, 0};
            if (poll(&poller, 1, 100) > 0) {
                char buffer[4096];
                ssize_t n = read(errors_[0], buffer, sizeof buffer);
                if (n <= 0) break;
                run.errors.append(buffer, static_cast<std::size_t>(n));
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                break;
            }
        }
        close(errors_[0]);
        waitpid(pid, &run.status, 0);
        return run;
    }

    Outcome run(const std::string& output, const std::string& answer, const std::vector<std::string>& extra)
    {
        return wait(start(output, answer, extra));
    }

    std::string feedback() const { return scratch.path("feedback"); }
    std::string temporary() const { return scratch.path("tmp"); }
    std::string judgeMessage() const { return Scratch::read(scratch.path("feedback/judgemessage.txt")); }
    std::string judgeError() const { return Scratch::read(scratch.path("feedback/judgeerror.txt")); }

    Scratch scratch;
    std::string program = adapterPath();
    std::function<void()> inChild; // runs in the child last, before exec

private:
    int errors_[2] = {-1, -1};
};

// Runs SQL on the journal directly, as a person with the sqlite3 shell would;
// returns the first column of every row.
std::vector<std::string> query(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return {"<cannot open>"};
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const void* data = sqlite3_column_blob(statement, 0);
            int size = sqlite3_column_bytes(statement, 0);
            rows.emplace_back(data != nullptr ? static_cast<const char*>(data) : "", static_cast<std::size_t>(size));
        }
    } else {
        rows.push_back(std::string("<error> ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

const std::string askingOutput = "TYPE Small = 8 BITS\r\nname = 'Done'\r\n";
const std::string askingAnswer = "8\r\nNAME='done'\r\n";

// A sighting names the run as the judge tells it: the feedback folder of a
// DOMjudge or Kattis-format run (absolute, though DOMjudge names it
// relatively), ejudge's identifiers where ejudge sets them. One test met by
// several runs keeps each; a run met twice is one.
TEST(AdapterAsOperator, ASightingNamesTheRunAsTheJudgeTellsIt)
{
    Judge judge;
    const std::string journal = judge.scratch.path("decisions.sqlite");
    const std::string input = judge.scratch.file("input.txt", "1\r\n");
    const std::string answer = judge.scratch.file("answer.txt", askingAnswer);
    const std::string output = judge.scratch.file("output.txt", askingOutput);
    auto call = [&](std::vector<std::string> arguments, std::vector<std::string> environment) {
        testing_support::ProcessRequest request;
        request.program = adapterPath();
        request.argv = {request.program};
        request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
        environment.push_back("PATH=/usr/bin:/bin");
        environment.push_back("TMPDIR=" + judge.temporary());
        request.environment = environment;
        request.input = askingOutput;
        request.directory = judge.scratch.path("");
        return testing_support::runProcess(request).exitCode();
    };
    // DOMjudge's call, twice: the same run.
    for (int time = 0; time < 2; ++time)
        EXPECT_EQ(call({input, answer, "feedback/", "decisions=" + journal}, {}), 43);
    // ejudge's wrong answer, with and without enable_extended_info.
    const std::vector<std::string> ejudge = {"EJUDGE=1", "CHECKER_DECISIONS=" + journal};
    std::vector<std::string> extended = ejudge;
    for (const char* variable : {"EJUDGE_USER_ID=12", "EJUDGE_RUN_ID=57", "EJUDGE_CONTEST_ID=1", "EJUDGE_TEST_NUM=3"})
        extended.push_back(variable);
    EXPECT_EQ(call({input, output, answer}, extended), 5);
    EXPECT_EQ(call({input, output, answer}, ejudge), 5);

    const std::string feedback = fs::canonical(judge.feedback()).string();
    EXPECT_EQ(query(journal, "SELECT run FROM sightings ORDER BY run"),
              (std::vector<std::string>{"", feedback,
                                        "EJUDGE_RUN_ID=57 EJUDGE_TEST_NUM=3 EJUDGE_CONTEST_ID=1 EJUDGE_USER_ID=12"}));
    // DOMjudge's second call of the same run is a rejudge: it writes nothing.
    EXPECT_EQ(query(journal, "SELECT runs FROM pairs"), std::vector<std::string>{"3"});
}

TEST(AdapterAsOperator, PendingPairIsRefusedUntilDecided)
{
    Judge judge;
    std::string journal = judge.scratch.path("decisions.sqlite");
    std::string decisions = "decisions=" + journal;

    Outcome run = judge.run(askingOutput, askingAnswer, {decisions});
    EXPECT_EQ(run.exitCode(), 43) << run.errors;
    std::string message = judge.judgeMessage();
    EXPECT_TRUE(message.starts_with("7 PC1 Частично верный ответ\n")) << message;
    EXPECT_NE(message.find("пара 1 ждёт решения в журнале решений " + journal), std::string::npos) << message;
    EXPECT_NE(message.find("строка выходного файла: name = 'Done'\n"), std::string::npos) << message;
    EXPECT_NE(message.find("строка верного ответа: NAME='done'\n"), std::string::npos) << message;
    EXPECT_EQ(query(journal, "SELECT output_line || '|' || answer_line || '|' || state || '|' || runs FROM pairs"),
              std::vector<std::string>{"name = 'Done'|NAME='done'|pending|1"});
    EXPECT_EQ(query(journal, "SELECT input || '|' || answer FROM sightings"),
              std::vector<std::string>{judge.scratch.path("input.txt") + "|" + judge.scratch.path("answer.txt")});
    // The judge's log shows the question as it was asked.
    EXPECT_NE(message.find("Они идентичны? (Y/N/S) >N\n"), std::string::npos) << message;
    EXPECT_TRUE(isEmptyDirectory(judge.temporary()));

    // Still pending: still refused. The same feedback folder is the same
    // run judged again, which adds nothing to the journal.
    run = judge.run(askingOutput, askingAnswer, {decisions});
    EXPECT_EQ(run.exitCode(), 43) << run.errors;
    // The journal file alone, copied once a run has ended, holds every run.
    const std::string copy = judge.scratch.path("copy.sqlite");
    fs::copy_file(journal, copy);
    EXPECT_EQ(query(copy, "SELECT runs FROM pairs"), std::vector<std::string>{"1"});
    EXPECT_EQ(query(journal, "SELECT runs FROM pairs"), std::vector<std::string>{"1"});

    query(journal, "UPDATE pairs SET state = 'identical', decided_by = 'test', decided_at = 'now'");
    run = judge.run(askingOutput, askingAnswer, {decisions});
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
    EXPECT_TRUE(judge.judgeMessage().starts_with("0 ok\nНе совпадают строки:\n")) << judge.judgeMessage();
    EXPECT_TRUE(contains(judge.judgeMessage(), "Они идентичны? (Y/N/S) >Y\n")) << judge.judgeMessage();

    query(journal, "UPDATE pairs SET state = 'different'");
    run = judge.run(askingOutput, askingAnswer, {decisions});
    EXPECT_EQ(run.exitCode(), 43) << run.errors;
    EXPECT_TRUE(judge.judgeMessage().starts_with("7 PC1 Частично верный ответ\n"
                                                       "dump: строка 2 выходного файла, строка 2 верного ответа\n"
                                                       "Не совпадают строки:\n"))
        << judge.judgeMessage();
    EXPECT_FALSE(contains(judge.judgeMessage(), "ждёт решения")) << judge.judgeMessage();
    EXPECT_EQ(query(journal, "SELECT count(*) FROM pairs"), std::vector<std::string>{"1"});
    EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
}

TEST(AdapterAsOperator, OneRunRecordsEveryPairThatNeedsAPerson)
{
    Judge judge;
    std::string journal = judge.scratch.path("decisions.sqlite");
    std::string output = "a = 1\r\nb = 'x'\r\nc = 'y'\r\nd = 'z'\r\n";
    std::string answer = "A=1\r\nB='X'\r\nC='Y'\r\nD='Z'\r\n";
    Outcome run = judge.run(output, answer, {"decisions=" + journal});
    EXPECT_EQ(run.exitCode(), 43) << run.errors;
    EXPECT_EQ(query(journal, "SELECT output_line FROM pairs ORDER BY id"),
              (std::vector<std::string>{"b = 'x'", "c = 'y'", "d = 'z'"}));
    std::string message = judge.judgeMessage();
    for (const char* line : {"строка выходного файла: b = 'x'\n", "строка выходного файла: c = 'y'\n", "строка выходного файла: d = 'z'\n"})
        EXPECT_NE(message.find(line), std::string::npos) << message;

    // The middle one decided different: it ends the run, nothing awaits.
    query(journal, "UPDATE pairs SET state = 'identical' WHERE id = 1");
    query(journal, "UPDATE pairs SET state = 'different' WHERE id = 2");
    run = judge.run(output, answer, {"decisions=" + journal});
    EXPECT_EQ(run.exitCode(), 43) << run.errors;
    EXPECT_TRUE(judge.judgeMessage().starts_with("1 WA Неверный ответ\n"
                                                "dump: строка 3 выходного файла, строка 3 верного ответа\n"
                                                "Не совпадают строки:\n"))
        << judge.judgeMessage();
    EXPECT_FALSE(contains(judge.judgeMessage(), "ждёт решения")) << judge.judgeMessage();

    query(journal, "UPDATE pairs SET state = 'identical'");
    run = judge.run(output, answer, {"decisions=" + journal});
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
    // Each run counts a pair it met once; the runs after the first are the
    // same run judged again (one feedback folder), which add nothing.
    EXPECT_EQ(query(journal, "SELECT group_concat(runs) FROM pairs"), std::vector<std::string>{"1,1,1"});
}

TEST(AdapterAsOperator, LinesAreRecordedByteForByte)
{
    // Control bytes (ESC among them), code page 866 letters and the no-break
    // space, all shown as glyphs and read back from the screen.
    std::string line = "q = '";
    for (int b = 1; b < 32; ++b)
        if (b != 10 && b != 13 && b != 26) line.push_back(static_cast<char>(b));
    if (library::screenGlyphs[0] != U' ') line.push_back('\0');
    for (int b = 127; b < 256; ++b) line.push_back(static_cast<char>(b));
    line += "'";
    Judge judge;
    std::string journal = judge.scratch.path("decisions.sqlite");
    Outcome run = judge.run(line + "\r\n", "Q='Q'\r\n", {"decisions=" + journal});
    EXPECT_EQ(run.exitCode(), 43) << run.errors;
    EXPECT_EQ(query(journal, "SELECT output_line FROM pairs"), std::vector<std::string>{line});
    EXPECT_EQ(query(journal, "SELECT answer_line FROM pairs"), std::vector<std::string>{"Q='Q'"});
    query(journal, "UPDATE pairs SET state = 'identical'");
    run = judge.run(line + "\r\n", "Q='Q'\r\n", {"decisions=" + journal});
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
}

// The console's text in the feedback is rendered in memory, without control
// bytes: a failure's beep, which used to reach judgemessage.txt as a BEL
// under decisions=, sounds nowhere.
TEST(AdapterAsOperator, NoControlByteReachesTheFeedback)
{
    Judge judge;
    Outcome run = judge.wait(judge.start("name = 'Done'\r\n", "NAME='done'\r\n",
                                         {"decisions=" + judge.scratch.path("decisions.sqlite")}));
    ASSERT_EQ(run.exitCode(), 43) << run.errors;
    // The answer missing: a failure of the checking, as in the fault this mends.
    Judge failing;
    failing.program = adapterPath();
    std::vector<std::string> arguments{failing.scratch.file("input.txt", "1\r\n"), failing.scratch.path("missing.txt"),
                                       failing.feedback(), "decisions=" + failing.scratch.path("decisions.sqlite")};
    testing_support::ProcessRequest request;
    request.program = adapterPath();
    request.argv = {request.program};
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.input = "TYPE INT = 16 BITS\r\n";
    EXPECT_EQ(testing_support::runProcess(request).exitCode(), 1);
    for (const std::string& text :
         {judge.judgeMessage(), failing.judgeMessage(), Scratch::read(failing.scratch.path("feedback/judgeerror.txt"))}) {
        for (char c : text)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\n') << "byte " << int(c) << " in\n" << text;
    }
}

TEST(AdapterAsOperator, AJournalThatCannotBeUsedFails)
{
    Judge judge;
    std::string text = judge.scratch.file("notes.txt", "not a database at all, but long enough to be read\n");
    std::string foreign = judge.scratch.path("foreign.sqlite");
    query(foreign, "CREATE TABLE t (x)");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"text file", text},
        {"another database", foreign},
        {"missing directory", judge.scratch.path("nowhere/decisions.sqlite")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run = judge.run(askingOutput, askingAnswer, {"decisions=" + c.path});
        EXPECT_EQ(run.exitCode(), 1) << run.errors;
        EXPECT_NE(judge.judgeError().find(c.path), std::string::npos) << judge.judgeError();
        // In the feedback files, so not on standard error too.
        EXPECT_EQ(run.errors, "");
        EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
    }
    EXPECT_EQ(query(foreign, "SELECT count(*) FROM sqlite_schema"), std::vector<std::string>{"1"});
}

TEST(AdapterAsOperator, ScoringModeGivesThePointsOfTheStrictVerdict)
{
    Judge judge;
    std::string decisions = "decisions=" + judge.scratch.path("decisions.sqlite");
    Outcome run = judge.run(askingOutput, askingAnswer, {"score", decisions});
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
    EXPECT_EQ(Scratch::read(judge.scratch.path("feedback/score.txt")), "1\n");
    EXPECT_TRUE(contains(judge.judgeMessage(), "ждёт решения")) << judge.judgeMessage();
    query(judge.scratch.path("decisions.sqlite"), "UPDATE pairs SET state = 'identical'");
    run = judge.run(askingOutput, askingAnswer, {"score", decisions});
    EXPECT_EQ(run.exitCode(), 42) << run.errors;
    EXPECT_EQ(Scratch::read(judge.scratch.path("feedback/score.txt")), "3\n");
}

TEST(AdapterAsOperator, AloneUnderALimitOfProcessesItJudges)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the adapter as another user";
    // One program, nothing beside it, and no process of its own to start: a
    // judge's limit of one process for the user is enough. The limit counts
    // every process of the user, so the user is one of this test's own.
    const uid_t user = static_cast<uid_t>(40000 + getpid() % 10000);
    Judge judge;
    fs::permissions(judge.scratch.directory(), fs::perms(0755));
    fs::create_directory(judge.scratch.path("bin"));
    fs::create_directory(judge.scratch.path("journal"));
    fs::copy_file(adapterPath(), judge.scratch.path("bin/checker-validator"));
    for (const char* directory : {"feedback", "tmp", "journal"})
        ASSERT_EQ(chown(judge.scratch.path(directory).c_str(), user, user), 0);
    judge.program = judge.scratch.path("bin/checker-validator");
    judge.inChild = [user] {
        rlimit one{1, 1};
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0 ||
            setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(124);
    };
    const std::string journal = judge.scratch.path("journal/decisions.sqlite");
    Outcome run = judge.run(askingOutput, askingAnswer, {"score", "decisions=" + journal});
    EXPECT_EQ(run.exitCode(), 42) << run.errors << judge.judgeMessage();
    EXPECT_EQ(Scratch::read(judge.scratch.path("feedback/score.txt")), "1\n");
    EXPECT_TRUE(contains(judge.judgeMessage(), "ждёт решения")) << judge.judgeMessage();
    EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
    query(journal, "UPDATE pairs SET state = 'identical'");
    run = judge.run(askingOutput, askingAnswer, {"score", "decisions=" + journal});
    EXPECT_EQ(run.exitCode(), 42) << run.errors << judge.judgeMessage();
    EXPECT_EQ(Scratch::read(judge.scratch.path("feedback/score.txt")), "3\n");
}

TEST(AdapterAsOperator, ParallelRunsOnOneJournalLoseNothing)
{
    constexpr int runs = 32;
    Scratch shared;
    std::string decisions = "decisions=" + shared.path("decisions.sqlite");
    std::vector<std::unique_ptr<Judge>> judges;
    std::vector<pid_t> started;
    for (int i = 0; i < runs; ++i) {
        judges.push_back(std::make_unique<Judge>());
        started.push_back(judges.back()->start("common = 'Q'\r\nv = 'run " + std::to_string(i) + "'\r\n",
                                               "COMMON='q'\r\nV='RUN'\r\n", {decisions}));
    }
    for (int i = 0; i < runs; ++i) {
        Outcome run = judges[i]->wait(started[i]);
        EXPECT_EQ(run.exitCode(), 43) << "run " << i << ": " << run.errors;
        EXPECT_TRUE(contains(judges[i]->judgeMessage(), "строка выходного файла: v = 'run " + std::to_string(i) + "'\n"));
        EXPECT_TRUE(isEmptyDirectory(judges[i]->temporary()));
    }
    std::string journal = shared.path("decisions.sqlite");
    EXPECT_EQ(query(journal, "SELECT count(*) FROM pairs"), std::vector<std::string>{std::to_string(runs + 1)});
    EXPECT_EQ(query(journal, "SELECT runs FROM pairs WHERE output_line = CAST('common = ''Q''' AS BLOB)"),
              std::vector<std::string>{std::to_string(runs)});
    EXPECT_EQ(query(journal, "SELECT count(*) FROM sightings"), std::vector<std::string>{std::to_string(2 * runs)});
    std::set<std::string> owners;
    for (const std::string& line : query(journal, "SELECT output_line FROM pairs WHERE runs = 1")) owners.insert(line);
    EXPECT_EQ(owners.size(), static_cast<std::size_t>(runs));
}

} // namespace

namespace {

// A check that meets pairs nobody has decided and then fails (the jury's
// answer is unusable behind them) is a failure of the checking: nothing of
// it is recorded, and no verdict is made of the pairs it met.
TEST(AdapterAsOperator, ACheckThatFailsBehindItsPairsRecordsNothing)
{
    Judge judge;
    const std::string journal = judge.scratch.path("decisions.sqlite");
    Outcome run = judge.run("name = 'Done'\r\nx = 1\r\nTYPE A = 1 BITS\r\n", "NAME='done'\r\nX=2\r\nabc\r\n",
                            {"decisions=" + journal});
    EXPECT_EQ(run.exitCode(), 1) << run.errors;
    EXPECT_TRUE(contains(judge.judgeError(), "Вместо \"abc\" ожидалось целое число")) << judge.judgeError();
    EXPECT_EQ(query(journal, "SELECT count(*) FROM pairs"), std::vector<std::string>{"0"});
    EXPECT_EQ(query(journal, "SELECT count(*) FROM sightings"), std::vector<std::string>{"0"});
}

// The adapter killed outright while its run goes on (the output still
// coming): the journal keeps every whole run before it and nothing of the
// killed one, and the next run works.
TEST(AdapterAsOperator, KilledMidRunItLeavesTheJournalWhole)
{
    Judge judge;
    const std::string journal = judge.scratch.path("decisions.sqlite");
    Outcome first = judge.run(askingOutput, askingAnswer, {"decisions=" + journal});
    ASSERT_EQ(first.exitCode(), 43) << first.errors;

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::string arguments[] = {adapterPath(), judge.scratch.file("input.txt", "1\r\n"),
                               judge.scratch.file("answer2.txt", "A=1\r\nB=2\r\nC=3\r\n"), judge.feedback(),
                               "decisions=" + journal};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[0], STDIN_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(126);
    }
    close(pipeEnds[0]);
    // Two pairs that need a person, then nothing more for a while.
    const std::string part = "a = 'x'\r\nb = 'y'\r\n";
    ASSERT_EQ(write(pipeEnds[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipeEnds[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(query(journal, "SELECT output_line FROM pairs"), std::vector<std::string>{"name = 'Done'"});
    EXPECT_EQ(query(journal, "SELECT count(*) FROM sightings"), std::vector<std::string>{"1"});

    Outcome after = judge.run(askingOutput, askingAnswer, {"decisions=" + journal});
    EXPECT_EQ(after.exitCode(), 43) << after.errors;
    // The run before the killed one used the same feedback folder: a rejudge.
    EXPECT_EQ(query(journal, "SELECT runs FROM pairs"), std::vector<std::string>{"1"});
}

} // namespace
