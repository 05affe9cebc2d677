#include "journal/sqlitejournal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "journal/networkfs.h"
#include "journal/texts.h"

namespace journal {
namespace {

// Marks the file as a decisions journal, so that a path that names some other
// database is refused instead of being written into. ("CKRJ")
constexpr int applicationId = 0x434B524A;
// 2: a sighting names the run as well as the test.
constexpr int schemaVersion = 2;
// Many judge runs write at once; each waits its turn instead of failing.
constexpr int busyTimeoutMs = 30000;
constexpr mode_t newFileMode = 0660;
// SQLite's Unix files take absolute paths of fewer than 512 bytes, its
// "-journal" file's included.
constexpr std::size_t longestPath = 511 - 7;

constexpr const char* schema =
    "CREATE TABLE pairs ("
    " id INTEGER PRIMARY KEY,"
    " output_line BLOB NOT NULL,"
    " answer_line BLOB NOT NULL,"
    " state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'identical', 'different')),"
    " first_seen TEXT NOT NULL,"
    " last_seen TEXT NOT NULL,"
    " runs INTEGER NOT NULL DEFAULT 0,"
    " decided_by TEXT,"
    " decided_at TEXT,"
    " UNIQUE (output_line, answer_line));"
    "CREATE TABLE sightings ("
    " pair_id INTEGER NOT NULL REFERENCES pairs (id),"
    " input TEXT NOT NULL,"
    " answer TEXT NOT NULL,"
    " run TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (pair_id, input, answer, run)) WITHOUT ROWID;";

// From format 1, whose sightings name the test alone: its rows are kept,
// with no run. The key changes, so the table is made anew.
constexpr const char* fromFormat1 =
    "CREATE TABLE sightings_2 ("
    " pair_id INTEGER NOT NULL REFERENCES pairs (id),"
    " input TEXT NOT NULL,"
    " answer TEXT NOT NULL,"
    " run TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (pair_id, input, answer, run)) WITHOUT ROWID;"
    "INSERT INTO sightings_2 (pair_id, input, answer) SELECT pair_id, input, answer FROM sightings;"
    "DROP TABLE sightings;"
    "ALTER TABLE sightings_2 RENAME TO sightings;"
    "PRAGMA user_version = 2;";

constexpr const char* now = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

std::string describe(sqlite3* db, const std::string& what)
{
    if (db == nullptr) return what + ": " + std::string(texts::outOfMemory);
    // SQLite says "disk I/O error" for a full disk met while it sizes its
    // shared memory, and "database or disk is full" elsewhere: the jury is
    // told which it is.
    const int failure = sqlite3_system_errno(db);
    if (failure == ENOSPC || failure == EDQUOT || (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_FULL)
        return what + ": " + std::string(texts::diskFull) + std::strerror(failure != 0 ? failure : ENOSPC);
    return what + ": " + sqlite3_errmsg(db);
}

bool exists(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// The files of a journal that a run found, so that a run that fails leaves
// behind nothing it made: not the journal file it created (while it holds
// no journal yet), not SQLite's side files that no other connection uses.
struct Found {
    std::string path;
    bool created = false; // the journal file is this run's own
    bool wal = false, shm = false, rollback = false;

    explicit Found(std::string file) : path(std::move(file))
    {
        wal = exists(path + "-wal");
        shm = exists(path + "-shm");
        rollback = exists(path + "-journal");
    }

    // After the connection that failed to open is closed.
    void tidy() const
    {
        struct stat status {};
        bool empty = stat(path.c_str(), &status) == 0 && status.st_size == 0;
        if (created && empty) {
            // Nothing is in it: no run's work can be lost with it.
            if (!rollback) unlink((path + "-journal").c_str());
            unlink(path.c_str());
        }
        // An empty -wal holds nothing to lose; the -shm goes with it only
        // when no connection anywhere has it open: each one holds a read lock
        // on its "dead man switch" byte, which SQLite keeps at offset 128.
        if (!wal && stat((path + "-wal").c_str(), &status) == 0 && status.st_size == 0 && unused(path + "-shm"))
            unlink((path + "-wal").c_str());
        if (!shm && !exists(path + "-wal") && unused(path + "-shm")) unlink((path + "-shm").c_str());
    }

    static bool unused(const std::string& shm)
    {
        int file = ::open(shm.c_str(), O_RDWR | O_CLOEXEC);
        if (file < 0) return false;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 128;
        lock.l_len = 1;
        bool free = fcntl(file, F_SETLK, &lock) == 0;
        close(file);
        return free;
    }
};

// One prepared statement, finalized on every way out.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ready() const { return statement_ != nullptr; }
    void bindBlob(int index, const std::string& bytes)
    {
        // data() is never null, so an empty line stays an empty blob, not NULL.
        sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    void bindText(int index, const std::string& text)
    {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bindInteger(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(statement_); }
    void reset()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    std::int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
    std::string bytes(int column)
    {
        const void* data = sqlite3_column_blob(statement_, column);
        int size = sqlite3_column_bytes(statement_, column);
        return data != nullptr ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                               : std::string();
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

bool execute(sqlite3* db, const char* sql, std::string& error, std::string_view what)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    error = describe(db, std::string(what));
    return false;
}

// A pair's columns as `recordAt` reads them, and the order of list():
// pending first (oldest first), then decided (latest first).
constexpr const char* selectPairs = "SELECT id, output_line, answer_line, state, first_seen, last_seen, runs,"
                                    " coalesce(decided_by, ''), coalesce(decided_at, '') FROM pairs";
constexpr const char* pairOrder = " ORDER BY state <> 'pending', CASE WHEN state = 'pending' THEN id END,"
                                  " decided_at DESC, id DESC";

PairRecord recordAt(Statement& row)
{
    PairRecord record;
    record.id = row.integer(0);
    record.lines = {row.bytes(1), row.bytes(2)};
    record.state = stateFromName(row.bytes(3)).value_or(PairState::Pending);
    record.firstSeen = row.bytes(4);
    record.lastSeen = row.bytes(5);
    record.runs = row.integer(6);
    record.decidedBy = row.bytes(7);
    record.decidedAt = row.bytes(8);
    return record;
}

// Steps `tests` (pair_id, input, answer, run) and gives each sighting to its
// pair among `records` (`index`: id to place). SQLITE_DONE when all went well.
int attachTests(Statement& tests, std::vector<PairRecord>& records, const std::map<std::int64_t, std::size_t>& index)
{
    int step = SQLITE_DONE;
    while ((step = tests.step()) == SQLITE_ROW) {
        auto found = index.find(tests.integer(0));
        if (found != index.end())
            records[found->second].tests.push_back({tests.bytes(1), tests.bytes(2), tests.bytes(3)});
    }
    return step;
}

// One integer from a query that gives one row.
std::optional<std::int64_t> single(sqlite3* db, const char* sql)
{
    Statement query(db, sql);
    if (!query.ready() || query.step() != SQLITE_ROW) return std::nullopt;
    return query.integer(0);
}

// Gives a new or empty file the schema, or checks that the file already is a
// journal. Inside one write transaction, so that runs starting together on a
// new file create the schema once.
bool prepareSchema(sqlite3* db, std::string& error)
{
    if (!execute(db, "BEGIN IMMEDIATE", error, std::string(texts::cannotOpen))) return false;
    auto rollback = [&](std::string why) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        error = std::move(why);
        return false;
    };
    std::optional<std::int64_t> id = single(db, "PRAGMA application_id");
    std::optional<std::int64_t> objects = single(db, "SELECT count(*) FROM sqlite_schema");
    std::optional<std::int64_t> version = single(db, "PRAGMA user_version");
    if (!id || !objects || !version) return rollback(describe(db, std::string(texts::cannotRead)));
    if (*id == applicationId) {
        // Inside the write transaction: runs that start together on an old
        // journal migrate it once.
        if (*version == 1 && sqlite3_exec(db, fromFormat1, nullptr, nullptr, nullptr) != SQLITE_OK)
            return rollback(describe(db, std::string(texts::cannotMigrate)));
        if (*version == 1) return execute(db, "COMMIT", error, std::string(texts::cannotMigrate));
        if (*version != schemaVersion)
            return rollback(std::string(texts::hasFormat) + std::to_string(*version) + std::string(texts::readsFormat) +
                            std::to_string(schemaVersion));
        return execute(db, "COMMIT", error, std::string(texts::cannotOpen));
    }
    if (*id != 0 || *objects != 0) return rollback(std::string(texts::notAJournal));
    std::string create = std::string(schema) + "PRAGMA application_id = " + std::to_string(applicationId) +
                         "; PRAGMA user_version = " + std::to_string(schemaVersion) + ";";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return rollback(describe(db, std::string(texts::cannotCreate)));
    return execute(db, "COMMIT", error, std::string(texts::cannotCreate));
}

// Switching to WAL needs the file to itself, and SQLite reports a busy file
// at once there instead of waiting: so wait here, as long as for any lock.
bool switchToWal(sqlite3* db)
{
    auto mode = [&](const char* sql, std::string& result) {
        Statement pragma(db, sql);
        if (!pragma.ready()) return SQLITE_ERROR;
        int step = pragma.step();
        if (step == SQLITE_ROW) result = pragma.bytes(0);
        return step;
    };
    std::string current;
    if (mode("PRAGMA journal_mode", current) == SQLITE_ROW && current == "wal") return true;
    for (int waited = 0;;) {
        int step = mode("PRAGMA journal_mode = WAL", current);
        if (step == SQLITE_ROW) return current == "wal";
        if ((step & 0xFF) != SQLITE_BUSY && (step & 0xFF) != SQLITE_LOCKED) return false;
        if (waited >= busyTimeoutMs) return false;
        int pause = waited < 100 ? 1 : 10;
        sqlite3_sleep(pause);
        waited += pause;
    }
}

class SqliteJournal final : public Journal {
public:
    SqliteJournal(sqlite3* db, Found found) : db_(db), found_(std::move(found)) {}
    SqliteJournal(const SqliteJournal&) = delete;
    SqliteJournal& operator=(const SqliteJournal&) = delete;
    ~SqliteJournal() override
    {
        lookup_.reset();
        lookupRun_.reset();
        sqlite3_close(db_);
        // Only after a failed opening: a connection that opened may share
        // this process with others on the same file, whose locks a look at
        // the side files would drop.
        if (!opened_) found_.tidy();
    }
    void opened() { opened_ = true; }

    std::optional<PairState> lookup(const LinePair& pair, std::string& error) override;
    // One statement, prepared once and stepped for each pair, in one read
    // transaction.
    std::optional<std::vector<PairStatus>> lookupRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                                     std::string& error) override;
    std::vector<std::int64_t> recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                        std::string& error) override;
    std::optional<std::vector<PairRecord>> list(std::string& error) override;
    Decided decide(std::int64_t id, PairState seen, PairState state, const std::string& by,
                   std::string& error) override;
    std::optional<PairPage> query(const PairQuery& query, std::string& error) override;
    Decided decideAll(const std::vector<std::int64_t>& ids, PairState seen, PairState state, const std::string& by,
                      std::string& error) override;

private:
    // One decision, inside whatever transaction the caller holds.
    Decided decideOne(std::int64_t id, PairState seen, PairState state, const std::string& by, std::string& error);

    sqlite3* db_ = nullptr;
    Found found_;
    bool opened_ = false;
    std::unique_ptr<Statement> lookup_;
    std::unique_ptr<Statement> lookupRun_;
};

} // namespace

std::unique_ptr<Journal> openSqliteJournal(const std::string& path, std::string& error)
{
    // A journal is named by a path: "file:NAME" would be read as a URI, and
    // SQLite would create NAME instead, with its own permissions.
    const std::string file = path.starts_with('/') ? path : "./" + path;
    std::string absolute = path;
    if (!path.starts_with('/')) {
        char here[4096];
        absolute = std::string(getcwd(here, sizeof here) != nullptr ? here : "") + "/" + path;
    }
    if (absolute.size() > longestPath) {
        error = std::string(texts::cannotOpen) + " " + path + std::string(texts::absolutePathIs) +
                std::to_string(absolute.size()) + std::string(texts::sqliteOpensAtMost) +
                std::to_string(longestPath) + std::string(texts::keepShorterPath);
        return nullptr;
    }
    // Before anything is created there: other machines' runs would not see
    // this file's locks.
    if (std::optional<std::string> kind = networkFilesystemOf(path)) {
        error = std::string(texts::journalAt) + path + std::string(texts::onNetworkFilesystem) + *kind +
                std::string(texts::networkLocksUnseen);
        return nullptr;
    }
    // A new journal is for the jury alone, whoever else uses the machine: its
    // owner (the judge's user) and its group (the jury's), whatever the umask.
    // SQLite gives its -wal and -shm files the same permissions.
    Found found(file);
    int created = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, newFileMode);
    if (created >= 0) {
        found.created = true;
        fchmod(created, newFileMode);
        close(created);
    }
    sqlite3* db = nullptr;
    int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    auto journal = std::make_unique<SqliteJournal>(db, std::move(found));
    if (opened != SQLITE_OK) {
        error = describe(db, std::string(texts::cannotOpen) + " " + path);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_db_readonly(db, "main") != 0) {
        error = std::string(texts::cannotOpen) + " " + path + std::string(texts::forWriting);
        return nullptr;
    }
    if (!prepareSchema(db, error)) {
        error = path + ": " + error;
        return nullptr;
    }
    // After the check, so that a file which is no journal is left untouched.
    // WAL lets readers go on while one run writes.
    if (!switchToWal(db)) {
        error = describe(db, std::string(texts::cannotSwitchToWal) + path);
        return nullptr;
    }
    journal->opened();
    return journal;
}

std::optional<PairState> SqliteJournal::lookup(const LinePair& pair, std::string& error)
{
    // Prepared once: a run looks up every pair it meets.
    if (!lookup_)
        lookup_ = std::make_unique<Statement>(db_,
                                              "SELECT state FROM pairs WHERE output_line = ?1 AND answer_line = ?2");
    Statement& query = *lookup_;
    if (!query.ready()) {
        error = describe(db_, std::string(texts::cannotRead));
        return std::nullopt;
    }
    query.bindBlob(1, pair.outputLine);
    query.bindBlob(2, pair.answerLine);
    const int step = query.step();
    std::optional<std::string> name;
    if (step == SQLITE_ROW) name = query.bytes(0);
    else if (step != SQLITE_DONE) error = describe(db_, std::string(texts::cannotRead));
    // Reset at once: a statement left running would hold its read
    // transaction into the run's write.
    query.reset();
    if (!name) return std::nullopt;
    std::optional<PairState> state = stateFromName(*name);
    if (!state) error = std::string(texts::unknownState);
    return state;
}

std::optional<std::vector<PairStatus>> SqliteJournal::lookupRun(const std::vector<LinePair>& pairs,
                                                                const Sighting& sighting, std::string& error)
{
    if (!lookupRun_)
        lookupRun_ = std::make_unique<Statement>(
            db_, "SELECT id, state, EXISTS (SELECT 1 FROM sightings WHERE pair_id = pairs.id AND input = ?3"
                 " AND answer = ?4 AND run = ?5) FROM pairs WHERE output_line = ?1 AND answer_line = ?2");
    Statement& query = *lookupRun_;
    if (!query.ready()) {
        error = describe(db_, std::string(texts::cannotRead));
        return std::nullopt;
    }
    // One read transaction, so that every pair is told as of one moment.
    if (!execute(db_, "BEGIN", error, std::string(texts::cannotRead))) return std::nullopt;
    std::vector<PairStatus> statuses;
    statuses.reserve(pairs.size());
    bool good = true;
    for (const LinePair& pair : pairs) {
        query.bindBlob(1, pair.outputLine);
        query.bindBlob(2, pair.answerLine);
        query.bindText(3, sighting.input);
        query.bindText(4, sighting.answer);
        query.bindText(5, sighting.run);
        PairStatus status;
        int step = query.step();
        if (step == SQLITE_ROW) {
            status.id = query.integer(0);
            status.state = stateFromName(query.bytes(1));
            status.seenByRun = !sighting.run.empty() && query.integer(2) != 0;
            if (!status.state) error = std::string(texts::unknownState);
        } else if (step != SQLITE_DONE) {
            error = describe(db_, std::string(texts::cannotRead));
        }
        query.reset();
        if (!error.empty()) {
            good = false;
            break;
        }
        statuses.push_back(status);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!good) return std::nullopt;
    return statuses;
}

std::vector<std::int64_t> SqliteJournal::recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                             std::string& error)
{
    std::vector<std::int64_t> ids;
    if (pairs.empty()) return ids;
    if (!execute(db_, "BEGIN IMMEDIATE", error, std::string(texts::cannotWrite))) return ids;
    Statement upsert(db_, std::string("INSERT INTO pairs (output_line, answer_line, first_seen, last_seen, runs) "
                                      "VALUES (?1, ?2, ") +
                              now + ", " + now +
                              ", 1) ON CONFLICT (output_line, answer_line) DO UPDATE SET "
                              "last_seen = excluded.last_seen, runs = runs + 1 RETURNING id");
    Statement seen(db_, "INSERT OR IGNORE INTO sightings (pair_id, input, answer, run) VALUES (?1, ?2, ?3, ?4)");
    bool good = upsert.ready() && seen.ready();
    for (const LinePair& pair : pairs) {
        if (!good) break;
        upsert.bindBlob(1, pair.outputLine);
        upsert.bindBlob(2, pair.answerLine);
        good = upsert.step() == SQLITE_ROW;
        if (!good) break;
        std::int64_t id = upsert.integer(0);
        good = upsert.step() == SQLITE_DONE;
        upsert.reset();
        seen.bindInteger(1, id);
        seen.bindText(2, sighting.input);
        seen.bindText(3, sighting.answer);
        seen.bindText(4, sighting.run);
        good = good && seen.step() == SQLITE_DONE;
        seen.reset();
        ids.push_back(id);
    }
    if (good && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return ids;
    error = describe(db_, std::string(texts::cannotWrite));
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    ids.clear();
    return ids;
}

std::optional<std::vector<PairRecord>> SqliteJournal::list(std::string& error)
{
    // One read transaction, so that the pairs and their tests agree.
    if (!execute(db_, "BEGIN", error, std::string(texts::cannotRead))) return std::nullopt;
    Statement pairs(db_, std::string(selectPairs) + pairOrder);
    Statement tests(db_, "SELECT pair_id, input, answer, run FROM sightings ORDER BY pair_id, input, answer, run");
    std::vector<PairRecord> records;
    std::map<std::int64_t, std::size_t> index;
    bool good = pairs.ready() && tests.ready();
    int step = SQLITE_DONE;
    while (good && (step = pairs.step()) == SQLITE_ROW) {
        index[pairs.integer(0)] = records.size();
        records.push_back(recordAt(pairs));
    }
    good = good && step == SQLITE_DONE && attachTests(tests, records, index) == SQLITE_DONE;
    if (!good) error = describe(db_, std::string(texts::cannotRead));
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!good) return std::nullopt;
    return records;
}

Decided SqliteJournal::decide(std::int64_t id, PairState seen, PairState state, const std::string& by,
                              std::string& error)
{
    // One write transaction, so that the state looked at after a refusal
    // is the one that refused it.
    if (!execute(db_, "BEGIN IMMEDIATE", error, std::string(texts::cannotWrite))) return Decided::Failed;
    Decided decided = decideOne(id, seen, state, by, error);
    if (decided == Decided::Recorded && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return decided;
    if (decided == Decided::Recorded) {
        error = describe(db_, std::string(texts::cannotWrite));
        decided = Decided::Failed;
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return decided;
}

Decided SqliteJournal::decideOne(std::int64_t id, PairState seen, PairState state, const std::string& by,
                                 std::string& error)
{
    bool undo = state == PairState::Pending;
    // Only from the state the decision was taken on, and never onto itself.
    Statement update(db_, undo ? std::string("UPDATE pairs SET state = 'pending', decided_by = NULL, "
                                             "decided_at = NULL WHERE id = ?1 AND state = ?4 AND state <> 'pending'")
                               : std::string("UPDATE pairs SET state = ?2, decided_by = ?3, decided_at = ") + now +
                                     " WHERE id = ?1 AND state = ?4 AND state <> ?2");
    if (!update.ready()) {
        error = describe(db_, std::string(texts::cannotWrite));
        return Decided::Failed;
    }
    update.bindInteger(1, id);
    if (!undo) {
        update.bindText(2, stateName(state));
        update.bindText(3, by);
    }
    update.bindText(4, stateName(seen));
    if (update.step() != SQLITE_DONE) {
        error = describe(db_, std::string(texts::cannotWrite));
        return Decided::Failed;
    }
    if (sqlite3_changes(db_) == 1) return Decided::Recorded;
    Statement current(db_, "SELECT state FROM pairs WHERE id = ?1");
    if (!current.ready()) {
        error = describe(db_, std::string(texts::cannotRead));
        return Decided::Failed;
    }
    current.bindInteger(1, id);
    int step = current.step();
    if (step == SQLITE_DONE) {
        error = std::string(texts::noPair) + std::to_string(id);
        return Decided::NoPair;
    }
    if (step != SQLITE_ROW) {
        error = describe(db_, std::string(texts::cannotRead));
        return Decided::Failed;
    }
    if (stateFromName(current.bytes(0)) == state) return Decided::Recorded;
    error = std::string(texts::pairNumber) + std::to_string(id) + std::string(texts::changedSince);
    return Decided::Changed;
}

Decided SqliteJournal::decideAll(const std::vector<std::int64_t>& ids, PairState seen, PairState state,
                                 const std::string& by, std::string& error)
{
    if (!execute(db_, "BEGIN IMMEDIATE", error, std::string(texts::cannotWrite))) return Decided::Failed;
    for (std::int64_t id : ids) {
        if (Decided decided = decideOne(id, seen, state, by, error); decided != Decided::Recorded) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return decided;
        }
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return Decided::Recorded;
    error = describe(db_, std::string(texts::cannotWrite));
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return Decided::Failed;
}

std::optional<PairPage> SqliteJournal::query(const PairQuery& query, std::string& error)
{
    // The conditions as SQL with numbered parameters: ?1 the text, ?2 the
    // test, ?3 the limit, ?4 the offset, then the ids.
    std::string where;
    if (!query.ids.empty()) {
        where = "id IN (";
        for (std::size_t i = 0; i < query.ids.size(); ++i)
            where += (i > 0 ? ", ?" : "?") + std::to_string(5 + i);
        where += ")";
    } else {
        where = query.decided ? "state <> 'pending'" : "state = 'pending'";
    }
    if (!query.text.empty()) where += " AND (instr(output_line, ?1) > 0 OR instr(answer_line, ?1) > 0)";
    if (!query.test.empty())
        where += " AND EXISTS (SELECT 1 FROM sightings WHERE pair_id = pairs.id"
                 " AND (instr(input, ?2) > 0 OR instr(answer, ?2) > 0 OR instr(run, ?2) > 0))";
    auto bind = [&](Statement& statement) {
        if (!query.text.empty()) statement.bindBlob(1, query.text);
        if (!query.test.empty()) statement.bindText(2, query.test);
        for (std::size_t i = 0; i < query.ids.size(); ++i) statement.bindInteger(static_cast<int>(5 + i), query.ids[i]);
    };

    // One read transaction, so that the count, the pairs and their tests agree.
    if (!execute(db_, "BEGIN", error, std::string(texts::cannotRead))) return std::nullopt;
    Statement count(db_, "SELECT count(*) FROM pairs WHERE " + where);
    Statement pairs(db_, std::string(selectPairs) + " WHERE " + where + pairOrder + " LIMIT ?3 OFFSET ?4");
    PairPage page;
    std::map<std::int64_t, std::size_t> index;
    bool good = count.ready() && pairs.ready();
    if (good) {
        bind(count);
        good = count.step() == SQLITE_ROW;
        if (good) page.total = static_cast<std::size_t>(count.integer(0));
    }
    int step = SQLITE_DONE;
    if (good) {
        bind(pairs);
        pairs.bindInteger(3, static_cast<std::int64_t>(std::min<std::size_t>(query.limit, INT64_MAX)));
        pairs.bindInteger(4, static_cast<std::int64_t>(std::min<std::size_t>(query.offset, INT64_MAX)));
    }
    while (good && (step = pairs.step()) == SQLITE_ROW) {
        index[pairs.integer(0)] = page.records.size();
        page.records.push_back(recordAt(pairs));
    }
    good = good && step == SQLITE_DONE;
    if (good && !page.records.empty()) {
        std::string ids;
        for (const PairRecord& record : page.records) ids += (ids.empty() ? "" : ", ") + std::to_string(record.id);
        Statement tests(db_, "SELECT pair_id, input, answer, run FROM sightings WHERE pair_id IN (" + ids +
                                 ") ORDER BY pair_id, input, answer, run");
        good = tests.ready() && attachTests(tests, page.records, index) == SQLITE_DONE;
    }
    if (!good) error = describe(db_, std::string(texts::cannotRead));
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!good) return std::nullopt;
    return page;
}

} // namespace journal
