// The decisions journal on real SQLite files in a scratch directory: exact
// bytes kept, states, counts, refused files, and many processes writing one
// file at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <string>

#include "journal/journal.h"
#include "support/scratch.h"

namespace {

using journal::Decided;
using journal::Journal;
using journal::LinePair;
using journal::openJournal;
using journal::PairState;
using testing_support::Scratch;

std::unique_ptr<Journal> openOrThrow(const std::string& path)
{
    std::string error;
    std::unique_ptr<Journal> journal = openJournal(path, error);
    if (!journal) throw std::runtime_error(error);
    return journal;
}

// Every byte a line can hold (no CR, LF), and an empty line.
std::string everyLineByte()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        if (b != 10 && b != 13) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(Journal, KeepsPairsAsExactBytesAndCountsRuns)
{
    Scratch scratch;
    std::string path = scratch.path("decisions.sqlite");
    const LinePair binary{everyLineByte(), std::string("a\0b", 3)};
    const LinePair empty{"", "X=1"};
    const LinePair other{"a\0c", "a\0b"};
    {
        std::unique_ptr<Journal> journal = openOrThrow(path);
        std::string error;
        EXPECT_FALSE(journal->lookup(binary, error));
        EXPECT_EQ(error, "");
        std::vector<std::int64_t> first = journal->recordRun({binary, empty}, {"t1.in", "t1.ans"}, error);
        ASSERT_EQ(first.size(), 2u) << error;
        std::vector<std::int64_t> second = journal->recordRun({binary}, {"t2.in", "t2.ans"}, error);
        ASSERT_EQ(second.size(), 1u) << error;
        EXPECT_EQ(second[0], first[0]);
        EXPECT_EQ(journal->lookup(binary, error), PairState::Pending);
        EXPECT_EQ(journal->lookup(empty, error), PairState::Pending);
        EXPECT_FALSE(journal->lookup(other, error)) << "pairs differing behind a zero byte are apart";
    }
    // Reopened: everything is still there.
    std::unique_ptr<Journal> journal = openOrThrow(path);
    std::string error;
    auto records = journal->list(error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 2u);
    const journal::PairRecord& kept = (*records)[0];
    EXPECT_EQ(kept.lines, binary);
    EXPECT_EQ(kept.runs, 2);
    EXPECT_EQ(kept.state, PairState::Pending);
    ASSERT_EQ(kept.tests.size(), 2u);
    EXPECT_EQ(kept.tests[0].input, "t1.in");
    EXPECT_EQ(kept.tests[1].answer, "t2.ans");
    EXPECT_EQ(kept.firstSeen.size(), 20u) << kept.firstSeen; // 2026-01-01T00:00:00Z
    EXPECT_EQ(kept.decidedBy, "");
    EXPECT_EQ((*records)[1].lines, empty);
    EXPECT_EQ((*records)[1].runs, 1);
}

// The runs that meet one pair in one test are kept apart, each once.
TEST(Journal, EachRunOfATestIsASightingOfItsOwn)
{
    Scratch scratch;
    std::unique_ptr<Journal> journal = openOrThrow(scratch.path("j.sqlite"));
    std::string error;
    const LinePair pair{"name = 'Done'", "NAME='done'"};
    for (const char* run : {"/judgings/1/feedback", "/judgings/2/feedback", "/judgings/1/feedback", ""})
        ASSERT_EQ(journal->recordRun({pair}, {"testdata.in", "testdata.out", run}, error).size(), 1u) << error;
    auto records = journal->list(error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].runs, 4);
    std::vector<std::string> runs;
    for (const journal::Sighting& sighting : (*records)[0].tests) {
        EXPECT_EQ(sighting.input, "testdata.in");
        runs.push_back(sighting.run);
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"", "/judgings/1/feedback", "/judgings/2/feedback"}));
}

// A journal of format 1, whose sightings named the test alone, is migrated
// when it is opened: its pairs, decisions and sightings stay, with no run.
TEST(Journal, AFormatOneJournalIsMigratedKeepingItsRows)
{
    Scratch scratch;
    const std::string path = scratch.path("old.sqlite");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const char* formatOne =
            "CREATE TABLE pairs (id INTEGER PRIMARY KEY, output_line BLOB NOT NULL, answer_line BLOB NOT NULL,"
            " state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'identical', 'different')),"
            " first_seen TEXT NOT NULL, last_seen TEXT NOT NULL, runs INTEGER NOT NULL DEFAULT 0,"
            " decided_by TEXT, decided_at TEXT, UNIQUE (output_line, answer_line));"
            "CREATE TABLE sightings (pair_id INTEGER NOT NULL REFERENCES pairs (id), input TEXT NOT NULL,"
            " answer TEXT NOT NULL, PRIMARY KEY (pair_id, input, answer)) WITHOUT ROWID;"
            "PRAGMA application_id = 1129009738; PRAGMA user_version = 1;"
            "INSERT INTO pairs VALUES (1, CAST('a = 1' AS BLOB), CAST('A=1.0' AS BLOB), 'identical',"
            " '2026-01-01T00:00:00Z', '2026-01-02T00:00:00Z', 3, 'jury', '2026-01-03T00:00:00Z');"
            "INSERT INTO pairs VALUES (2, CAST('b = 2' AS BLOB), CAST('B=2.0' AS BLOB), 'pending',"
            " '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', 1, NULL, NULL);"
            "INSERT INTO sightings VALUES (1, 'tests/01', 'tests/01.a'), (1, 'tests/02', 'tests/02.a'),"
            " (2, 'tests/01', 'tests/01.a');";
        ASSERT_EQ(sqlite3_exec(db, formatOne, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    std::unique_ptr<Journal> journal = openOrThrow(path);
    std::string error;
    EXPECT_EQ(journal->lookup({"a = 1", "A=1.0"}, error), PairState::Identical);
    // The same test met again without a run is the sighting it was; with a run, one more.
    ASSERT_EQ(journal->recordRun({{"b = 2", "B=2.0"}}, {"tests/01", "tests/01.a"}, error).size(), 1u) << error;
    ASSERT_EQ(journal->recordRun({{"b = 2", "B=2.0"}}, {"tests/01", "tests/01.a", "EJUDGE_RUN_ID=9"}, error).size(),
              1u)
        << error;
    auto records = journal->list(error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 2u);
    const journal::PairRecord& pending = (*records)[0];
    EXPECT_EQ(pending.id, 2);
    EXPECT_EQ(pending.runs, 3);
    ASSERT_EQ(pending.tests.size(), 2u);
    EXPECT_EQ(pending.tests[0].run, "");
    EXPECT_EQ(pending.tests[1].run, "EJUDGE_RUN_ID=9");
    const journal::PairRecord& decided = (*records)[1];
    EXPECT_EQ(decided.decidedBy, "jury");
    EXPECT_EQ(decided.runs, 3);
    ASSERT_EQ(decided.tests.size(), 2u);
    EXPECT_EQ(decided.tests[1].input, "tests/02");
    EXPECT_EQ(decided.tests[1].run, "");
    journal.reset();
    // Opened again: already migrated.
    EXPECT_TRUE(openOrThrow(path));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), 2);
    sqlite3_finalize(version);
    sqlite3_close(db);
}

TEST(Journal, DecisionsAndUndo)
{
    Scratch scratch;
    std::unique_ptr<Journal> journal = openOrThrow(scratch.path("j.sqlite"));
    std::string error;
    const LinePair a{"name = 'Done'", "NAME='done'"}, b{"x=1", "X=1.0"};
    std::vector<std::int64_t> ids = journal->recordRun({a, b}, {"in", "ans"}, error);
    ASSERT_EQ(ids.size(), 2u);

    EXPECT_EQ(journal->decide(ids[1], PairState::Pending, PairState::Different, "jury", error), Decided::Recorded) << error;
    EXPECT_EQ(journal->lookup(b, error), PairState::Different);
    EXPECT_EQ(journal->decide(ids[0], PairState::Pending, PairState::Identical, "jury", error), Decided::Recorded) << error;
    EXPECT_EQ(journal->lookup(a, error), PairState::Identical);
    auto records = journal->list(error);
    ASSERT_TRUE(records);
    EXPECT_EQ((*records)[0].decidedBy, "jury");
    EXPECT_FALSE((*records)[0].decidedAt.empty());

    // Undo: pending again, listed first, without a decider.
    EXPECT_EQ(journal->decide(ids[1], PairState::Different, PairState::Pending, "", error), Decided::Recorded) << error;
    records = journal->list(error);
    ASSERT_TRUE(records);
    EXPECT_EQ((*records)[0].id, ids[1]);
    EXPECT_EQ((*records)[0].state, PairState::Pending);
    EXPECT_EQ((*records)[0].decidedBy, "");
    EXPECT_EQ((*records)[1].state, PairState::Identical);

    // A decided pair met again keeps its decision.
    ASSERT_EQ(journal->recordRun({a}, {"in2", "ans2"}, error).size(), 1u);
    EXPECT_EQ(journal->lookup(a, error), PairState::Identical);

    EXPECT_EQ(journal->decide(9999, PairState::Pending, PairState::Identical, "jury", error), Decided::NoPair);
    EXPECT_NE(error.find("9999"), std::string::npos) << error;
}

TEST(Journal, RefusesFilesThatAreNoJournal)
{
    Scratch scratch;
    // Another program's database.
    std::string foreign = scratch.path("foreign.sqlite");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    std::string foreignBefore = Scratch::read(foreign);
    mkdir(scratch.path("directory").c_str(), 0700);
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"text file", scratch.file("text.txt", "TYPE INT = 16 BITS\r\n"), "not a database"},
        {"another database", foreign, "но не журнал решений"},
        {"directory", scratch.path("directory"), "не удалось открыть"},
        {"missing directory", scratch.path("nowhere/j.sqlite"), "не удалось открыть"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(openJournal(c.path, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
    EXPECT_EQ(Scratch::read(foreign), foreignBefore) << "a foreign database is left as it was";
}

TEST(Journal, AnEmptyFileBecomesAJournal)
{
    Scratch scratch;
    std::string path = scratch.file("empty.sqlite", "");
    std::string error;
    std::unique_ptr<Journal> journal = openJournal(path, error);
    ASSERT_TRUE(journal) << error;
    EXPECT_EQ(journal->recordRun({{"a", "b"}}, {"in", "ans"}, error).size(), 1u) << error;
}

TEST(Journal, ANewJournalIsForItsOwnerAndGroupOnly)
{
    Scratch scratch;
    std::string path = scratch.path("j.sqlite");
    mode_t previous = umask(022);
    {
        std::unique_ptr<Journal> journal = openOrThrow(path);
        std::string error;
        ASSERT_EQ(journal->recordRun({{"a", "b"}}, {"in", "ans"}, error).size(), 1u) << error;
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0660u);
        ASSERT_EQ(stat((path + "-wal").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0660u);
    }
    umask(previous);
    // An existing file keeps its permissions.
    std::string other = scratch.file("other.sqlite", "");
    chmod(other.c_str(), 0600);
    openOrThrow(other);
    struct stat status {};
    ASSERT_EQ(stat(other.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(Journal, ReadOnlyFileIsRefused)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    Scratch scratch;
    std::string path = scratch.path("j.sqlite");
    openOrThrow(path);
    chmod(path.c_str(), 0444);
    std::string error;
    EXPECT_FALSE(openJournal(path, error));
    EXPECT_NE(error.find("для записи"), std::string::npos) << error;
}

// 32 processes start together on a file that does not exist yet, each
// recording a pair of its own and one pair they all share, several times.
TEST(Journal, ParallelRunsLoseAndDuplicateNothing)
{
    Scratch scratch;
    std::string path = scratch.path("shared.sqlite");
    constexpr int processes = 32;
    constexpr int rounds = 5;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char go;
            if (read(gate[0], &go, 1) != 0) _exit(3);
            for (int round = 0; round < rounds; ++round) {
                std::string error;
                std::unique_ptr<Journal> journal = openJournal(path, error);
                if (!journal) {
                    std::fprintf(stderr, "open: %s\n", error.c_str());
                    _exit(1);
                }
                LinePair own{"own " + std::to_string(p), "OWN"};
                LinePair shared{"shared", "SHARED"};
                if (journal->recordRun({own, shared}, {"in" + std::to_string(p), "ans"}, error).size() != 2) {
                    std::fprintf(stderr, "record: %s\n", error.c_str());
                    _exit(2);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]); // everybody starts now
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    std::unique_ptr<Journal> journal = openOrThrow(path);
    std::string error;
    auto records = journal->list(error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), static_cast<std::size_t>(processes + 1));
    std::set<std::string> outputs;
    for (const journal::PairRecord& record : *records) {
        outputs.insert(record.lines.outputLine);
        if (record.lines.outputLine == "shared") {
            EXPECT_EQ(record.runs, processes * rounds);
            EXPECT_EQ(record.tests.size(), static_cast<std::size_t>(processes));
        } else {
            EXPECT_EQ(record.runs, rounds);
            EXPECT_EQ(record.tests.size(), 1u);
        }
    }
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(processes + 1));
}

} // namespace

namespace {

// A journal is named by a path, never by a URI: "file:NAME" is the file of
// that name, created for the jury alone, and NAME is never made.
TEST(Journal, AFileColonNameIsAPathNotAUri)
{
    Scratch scratch;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(scratch.path("").c_str()), 0);
    std::string error;
    std::unique_ptr<Journal> journal = openJournal("file:decisions.sqlite", error);
    EXPECT_TRUE(journal) << error;
    journal.reset();
    struct stat status {};
    EXPECT_EQ(stat("file:decisions.sqlite", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0660u);
    EXPECT_NE(stat("decisions.sqlite", &status), 0);
    ASSERT_EQ(chdir(here), 0);
}

// SQLite opens no journal whose path, with "-journal" after it, has 512
// bytes or more: such a journal fails saying so, and one just below works.
TEST(Journal, AVeryLongPathFailsSayingWhy)
{
    Scratch scratch;
    std::string directory = scratch.path("");
    while (directory.size() < 600) {
        directory += std::string(100, 'd') + "/";
        mkdir(directory.c_str(), 0700);
    }
    std::string error;
    std::string path = directory + "decisions.sqlite";
    EXPECT_FALSE(openJournal(path, error));
    EXPECT_NE(error.find("SQLite открывает файлы по путям не длиннее 504 байт"), std::string::npos) << error;
    // Just below the limit, in folders: a name holds at most 255 bytes.
    std::string shorter = scratch.path("");
    while (shorter.size() + 101 < 504) {
        shorter += std::string(100, 's') + "/";
        mkdir(shorter.c_str(), 0700);
    }
    shorter += std::string(504 - shorter.size(), 'j');
    ASSERT_EQ(shorter.size(), 504u);
    EXPECT_TRUE(openJournal(shorter, error)) << error;
    EXPECT_FALSE(openJournal(shorter + "j", error));
    EXPECT_NE(error.find("не длиннее 504 байт"), std::string::npos) << error;
}

// Runs `body` in a child process that sees a small disk (a tmpfs of
// 256 KiB) at `folder`, in a mount namespace of its own, so that filling it
// touches nothing else. What the body found wrong comes back in `found`;
// false where no namespace can be made (not root, a sandbox).
bool onSmallDisk(const std::string& folder, const std::function<std::string()>& body, std::string& found)
{
    int out[2];
    if (pipe(out) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string found = "\x01";
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0)
            found = body();
        for (std::size_t sent = 0; sent < found.size();) {
            ssize_t n = write(out[1], found.data() + sent, found.size() - sent);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(out[1]);
    found.clear();
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) found.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return found != "\x01";
}

// Fills the disk that holds `folder` with one file.
void fillDisk(const std::string& folder)
{
    int file = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(4096, 'f');
    while (write(file, block.data(), block.size()) > 0) {
    }
    while (write(file, block.data(), 1) > 0) {
    }
    close(file);
}

std::set<std::string> filesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// A full disk is said in words, and a run that fails on it leaves nothing
// that was not there before: no empty journal, no side files.
TEST(Journal, AFullDiskIsSaidSoAndLeavesNothingBehind)
{
    Scratch scratch;
    const std::string disk = scratch.path("disk");
    std::filesystem::create_directory(disk);
    std::string found;
    bool made = onSmallDisk(disk, [&] {
        std::string wrong;
        auto check = [&](bool good, const std::string& what) {
            if (!good) wrong += what + "\n";
        };
        // A journal that exists, with one pair, before the disk is full.
        const std::string existing = disk + "/j.sqlite";
        const journal::Sighting first{"in", "ans", "first"}, second{"in", "ans", "second"};
        {
            std::string error;
            std::unique_ptr<Journal> journal = openJournal(existing, error);
            std::size_t recorded = journal ? journal->recordRun({{"a = 1", "A=2"}}, first, error).size() : 0;
            check(recorded == 1, "the first run: " + error);
        }
        check(filesIn(disk) == std::set<std::string>{"j.sqlite"}, "side files after a good run");
        fillDisk(disk);

        std::string error;
        std::unique_ptr<Journal> fresh = openJournal(disk + "/new.sqlite", error);
        check(!fresh, "a new journal on a full disk opened");
        check(error.find("на диске нет места") != std::string::npos, "a new journal: " + error);
        check(filesIn(disk) == std::set<std::string>{"filler", "j.sqlite"}, "a new journal left files behind");

        std::vector<LinePair> many;
        for (int i = 0; i < 200; ++i) many.push_back({std::string(200, 'x') + std::to_string(i), "X"});
        error.clear();
        {
            std::unique_ptr<Journal> journal = openJournal(existing, error);
            std::size_t recorded = journal ? journal->recordRun(many, second, error).size() : 0;
            check(recorded == 0, "a run recorded on a full disk");
            check(error.find("на диске нет места") != std::string::npos, "an existing journal: " + error);
        }
        std::set<std::string> left = filesIn(disk);
        std::string names;
        for (const std::string& name : left) names += name + " ";
        check(left == std::set<std::string>{"filler", "j.sqlite"}, "an existing journal left files behind: " + names);

        // The journal is whole once there is room again.
        std::filesystem::remove(disk + "/filler");
        std::unique_ptr<Journal> journal = openJournal(existing, error);
        std::optional<PairState> state;
        if (journal) state = journal->lookup({"a = 1", "A=2"}, error);
        if (state != PairState::Pending) wrong += "the journal after: " + error + "\n";
        return wrong;
    }, found);
    if (!made) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(found, "");
}

} // namespace
