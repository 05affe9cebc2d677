#include "journal/mariadb.h"
#include "journal/sha256.h"
#include "journal/texts.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <utility>

namespace journal {
namespace {

// 2: a sighting names the run as well as the test.
constexpr int journalFormat = 2;

using Clock = std::chrono::steady_clock;

// Each wait on the server is bounded, so that a server that is gone or stops
// answering fails the operation instead of holding the judge or the page.
constexpr int connectTimeoutSeconds = 5;
constexpr int readTimeoutSeconds = 10;
constexpr int writeTimeoutSeconds = 10;
// A connection that writes waits for another's row locks no longer than
// this, and tries the whole transaction again while time is left. Read
// committed takes no gap locks, so runs that add pairs side by side seldom
// wait for each other. Set before the first write only: a run that only
// looks its pairs up never pays the round trip.
constexpr const char* writeSession =
    "SET SESSION innodb_lock_wait_timeout = 3, SESSION tx_isolation = 'READ-COMMITTED'";
constexpr auto retryWindow = std::chrono::seconds(8);
// A server with all its connections taken (for all users, or for this one)
// is asked again after a pause that doubles from the first to the last,
// each drawn between half and all of it, so that the runs turned away
// together do not come back together: for a run while its budget lasts, for
// the review page this long.
constexpr auto firstBusyPause = std::chrono::milliseconds(20);
constexpr auto longestBusyPause = std::chrono::milliseconds(1000);
constexpr auto busyWindow = std::chrono::seconds(5);
// Look-ups of more pairs than this are asked in pieces of this many.
constexpr std::size_t pairsAQuery = 1000;

// Spliced into the SQL, so the server's clock dates the records of every machine that shares it.
// The text is 10 characters of date, a T, 8 of time and a Z: 20, as the CHAR(20) columns hold. Its
// fixed width makes text order the same as time order, which the sorting by decided_at needs.
constexpr const char* now = "DATE_FORMAT(UTC_TIMESTAMP(), '%Y-%m-%dT%H:%i:%sZ')";

// The pairs are keyed by a hash of their exact bytes, which keeps the unique
// key short whatever the lines' length; the bytes are stored and compared too.
constexpr const char* createPairs =
    "CREATE TABLE IF NOT EXISTS pairs ("
    " id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
    " pair_hash BINARY(32) NOT NULL,"
    " output_line LONGBLOB NOT NULL,"
    " answer_line LONGBLOB NOT NULL,"
    " state ENUM('pending', 'identical', 'different') NOT NULL DEFAULT 'pending',"
    " first_seen CHAR(20) NOT NULL,"
    " last_seen CHAR(20) NOT NULL,"
    " runs BIGINT NOT NULL DEFAULT 0,"
    " decided_by BLOB NULL,"
    " decided_at CHAR(20) NULL,"
    " UNIQUE KEY pair (pair_hash)"
    ") ENGINE=InnoDB";
// test_hash covers the test's names and the run (none: the names alone, as
// format 1 had it).
constexpr const char* createSightings =
    "CREATE TABLE IF NOT EXISTS sightings ("
    " pair_id BIGINT NOT NULL,"
    " test_hash BINARY(32) NOT NULL,"
    " input BLOB NOT NULL,"
    " answer BLOB NOT NULL,"
    " run BLOB NOT NULL DEFAULT '',"
    " PRIMARY KEY (pair_id, test_hash),"
    " FOREIGN KEY (pair_id) REFERENCES pairs (id)"
    ") ENGINE=InnoDB";
// One row: which journal format the database holds.
constexpr const char* createFormat =
    "CREATE TABLE IF NOT EXISTS journal_format ("
    " one TINYINT NOT NULL PRIMARY KEY,"
    " format INT NOT NULL"
    ") ENGINE=InnoDB";
constexpr const char* readFormat = "SELECT format FROM journal_format WHERE one = 1";
// From format 1: its sightings are kept, with no run, under the keys they
// have. Each statement may run again: runs that start together on an old
// journal all try it.
constexpr const char* fromFormat1[] = {
    "ALTER TABLE sightings ADD COLUMN IF NOT EXISTS run BLOB NOT NULL DEFAULT ''",
    "UPDATE journal_format SET format = 2 WHERE one = 1 AND format = 1"};

// True for 1 to `longest` characters, each an ASCII letter, a digit or one of `others`. The ranges
// are written out, so the locale has no say. An empty text fails, which lets a caller look at
// front() once this has passed.
bool isPlainName(const std::string& text, std::size_t longest, const std::string& others)
{
    if (text.empty() || text.size() > longest) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               others.find(c) != std::string::npos;
    });
}

// Brackets mark an IPv6 address, which is judged by what they enclose: [::1] is tested as ::1, and
// [] fails as empty. This looks at the characters alone; whether the address means anything shows
// when connecting.
bool isHostName(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return isPlainName(host.substr(1, host.size() - 2), 45, ":.");
    return isPlainName(host, 253, ".-") && host.front() != '-' && host.front() != '.';
}

// 32 bytes of SHA-256 over the texts, each after its length, so that no two
// different lists of texts give the same input.
std::string keyOf(std::initializer_list<const std::string*> texts)
{
    std::string input;
    for (const std::string* text : texts) {
        std::uint64_t size = text->size();
        for (int shift = 0; shift < 64; shift += 8) input.push_back(static_cast<char>((size >> shift) & 0xFF));
        input += *text;
    }
    const Sha256Digest digest = sha256(input);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Has to be called before the next command on the connection, which replaces the error text and
// number read here.
std::string describe(MYSQL* connection, const std::string& what)
{
    return what + ": " + mysql_error(connection) + std::string(texts::errorNumber) + std::to_string(mysql_errno(connection)) + ")";
}

bool isRetryable(unsigned code) { return code == ER_LOCK_DEADLOCK || code == ER_LOCK_WAIT_TIMEOUT; }
bool isBusy(unsigned code) { return code == ER_CON_COUNT_ERROR || code == ER_TOO_MANY_USER_CONNECTIONS; }

// Bytes as an SQL hexadecimal literal: hex digits alone, whatever the bytes.
std::string hexLiteral(const std::string& bytes)
{
    std::string out = "X'";
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        out += "0123456789ABCDEF"[b >> 4];
        out += "0123456789ABCDEF"[b & 15];
    }
    return out + "'";
}

// A result of a text query, freed on every way out.
using Result = std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)>;

// Runs SQL made here alone (no text from outside: that goes as parameters)
// and takes its rows; null with `error` set on failure.
Result rowsOf(MYSQL* connection, const std::string& sql, std::string& error, const std::string& what)
{
    Result none(nullptr, mysql_free_result);
    if (mysql_real_query(connection, sql.data(), sql.size()) != 0) {
        error = describe(connection, what);
        return none;
    }
    Result rows(mysql_store_result(connection), mysql_free_result);
    if (!rows) error = describe(connection, what);
    return rows;
}

// Cuts a run's connection when an operation outlives the run's budget, so
// that whatever the client library waits for fails at once: a timer of the
// process whose signal shuts the socket down. No thread: starting one costs
// a decided run more than all its look-ups. Where no timer can be made, the
// client's limit on each wait still holds.
class Watchdog {
public:
    Watchdog()
    {
        // Installed once and left: a timer's signal carries its own
        // watchdog, so every watchdog of the process shares the handler.
        const int number = SIGRTMIN;
        struct sigaction current {};
        sigaction(number, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != onDue) {
            struct sigaction action {};
            action.sa_sigaction = onDue;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            sigaction(number, &action, nullptr);
        }
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = number;
        event.sigev_value.sival_ptr = &state_;
        made_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
    }
    ~Watchdog()
    {
        if (made_) timer_delete(timer_);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(int socket, Clock::time_point until)
    {
        state_.socket = socket;
        state_.fired = 0;
        if (!made_) return;
        // The steady clock is the monotonic one.
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(since / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(since % 1000000000);
        // A deadline gone by already is due at once.
        if (when.it_value.tv_sec <= 0 && when.it_value.tv_nsec <= 0) when.it_value.tv_nsec = 1;
        timer_settime(timer_, TIMER_ABSTIME, &when, nullptr);
    }
    // Before the socket may be closed; true when it was cut.
    bool disarm()
    {
        if (made_) {
            itimerspec none{};
            timer_settime(timer_, 0, &none, nullptr);
        }
        state_.socket = -1;
        return state_.fired != 0;
    }

private:
    struct State {
        volatile std::sig_atomic_t socket = -1;
        volatile std::sig_atomic_t fired = 0;
    };

    static void onDue(int, siginfo_t* info, void*)
    {
        const int saved = errno;
        auto* state = static_cast<State*>(info->si_value.sival_ptr);
        if (state != nullptr && state->socket >= 0) {
            shutdown(state->socket, SHUT_RDWR);
            state->fired = 1;
        }
        errno = saved;
    }

    State state_;
    timer_t timer_{};
    bool made_ = false;
};

// One value of a statement's parameters or results.
struct Field {
    enum Kind { Bytes, Integer } kind = Bytes;
    std::string bytes;
    long long integer = 0;
    // For a parameter, bindTo() sets this to the size of the bytes; for a result, the client
    // library writes the column's full length here during the fetch.
    unsigned long length = 0;
    my_bool isNull = 0;

    static Field of(const std::string& text) { return {Bytes, text}; }
    static Field of(std::int64_t value) { return {Integer, {}, value}; }
};

// Points the bind at the field's own members. The field must therefore stay where it is, and its
// bytes must not be resized, until the statement has run or the row has been fetched.
void bindTo(MYSQL_BIND& bind, Field& field)
{
    bind = MYSQL_BIND{};
    bind.is_null = &field.isNull;
    bind.length = &field.length;
    if (field.kind == Field::Integer) {
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &field.integer;
    } else {
        bind.buffer_type = MYSQL_TYPE_BLOB;
        // data() is never null, so an empty line stays an empty value, not NULL.
        bind.buffer = field.bytes.data();
        bind.buffer_length = field.bytes.size();
        field.length = field.bytes.size();
    }
}

// One prepared statement, closed on every way out. The SQL is always one of
// this file's constants: text from outside reaches the server as parameters.
class Statement {
public:
    // On a failed prepare the error is copied before the handle is closed, because closing frees
    // it. The null handle then makes execute() return false with that error kept, so a caller
    // needs no check of its own after construction.
    Statement(MYSQL* connection, const std::string& sql) : connection_(connection), statement_(mysql_stmt_init(connection))
    {
        if (statement_ != nullptr && mysql_stmt_prepare(statement_, sql.data(), sql.size()) != 0) {
            error_ = mysql_stmt_errno(statement_);
            message_ = mysql_stmt_error(statement_);
            mysql_stmt_close(statement_);
            statement_ = nullptr;
        }
    }
    ~Statement()
    {
        if (statement_ != nullptr) mysql_stmt_close(statement_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Runs with these parameters; false on failure (see `errorCode`).
    bool execute(std::vector<Field> parameters)
    {
        if (statement_ == nullptr) return fail();
        // Kept in the object because the binds point into these fields, which must outlive the
        // call that sends them. A later call replaces them, so one prepared statement can serve
        // many rows.
        parameters_ = std::move(parameters);
        std::vector<MYSQL_BIND> binds(parameters_.size());
        for (std::size_t i = 0; i < binds.size(); ++i) bindTo(binds[i], parameters_[i]);
        if (!binds.empty() && mysql_stmt_bind_param(statement_, binds.data()) != 0) return fail();
        if (mysql_stmt_execute(statement_) != 0) return fail();
        return true;
    }

    // The next row as `kinds` says, or nullopt at the end or on failure
    // (`errorCode` tells them apart).
    std::optional<std::vector<Field>> fetch(const std::vector<Field::Kind>& kinds)
    {
        // Both vectors have their full size from the start; growing them later would move the
        // fields that the binds point to.
        std::vector<Field> row(kinds.size());
        std::vector<MYSQL_BIND> binds(kinds.size());
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            row[i].kind = kinds[i];
            bindTo(binds[i], row[i]);
            // Bytes are fetched in a second step, once their length is known.
            if (kinds[i] == Field::Bytes) binds[i].buffer_length = 0;
        }
        if (mysql_stmt_bind_result(statement_, binds.data()) != 0) {
            fail();
            return std::nullopt;
        }
        int fetched = mysql_stmt_fetch(statement_);
        if (fetched == MYSQL_NO_DATA) return std::nullopt;
        // Only 1 is a failure here. A result of MYSQL_DATA_TRUNCATED is expected, since byte
        // columns were given room for 0 bytes, and it goes on to the second step.
        if (fetched == 1) {
            fail();
            return std::nullopt;
        }
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            // NULL and empty columns both end up as empty bytes. For a column of 5 bytes the first
            // step leaves length at 5, so five bytes are set aside and then read from offset 0.
            if (kinds[i] != Field::Bytes || row[i].isNull || row[i].length == 0) continue;
            row[i].bytes.assign(row[i].length, '\0');
            MYSQL_BIND column{};
            column.buffer_type = MYSQL_TYPE_BLOB;
            column.buffer = row[i].bytes.data();
            column.buffer_length = row[i].length;
            if (mysql_stmt_fetch_column(statement_, &column, static_cast<unsigned>(i), 0) != 0) {
                fail();
                return std::nullopt;
            }
        }
        return row;
    }

    // Meaningful after an INSERT has run on this statement and before it runs again.
    std::uint64_t insertId() { return mysql_stmt_insert_id(statement_); }
    std::uint64_t affectedRows() { return mysql_stmt_affected_rows(statement_); }
    unsigned errorCode() const { return error_; }
    const std::string& message() const { return message_; }

private:
    // Looks for the reason in the statement, then in the connection, and falls back on out of
    // memory when neither has one, as when no handle could be made. The code is thus not 0 after a
    // failure, and the callers of fetch() rely on that to tell a failure from the end of the rows.
    bool fail()
    {
        if (statement_ != nullptr) {
            error_ = mysql_stmt_errno(statement_);
            message_ = mysql_stmt_error(statement_);
        }
        if (error_ == 0) {
            error_ = mysql_errno(connection_);
            message_ = mysql_error(connection_);
        }
        if (error_ == 0) {
            error_ = CR_OUT_OF_MEMORY;
            message_ = std::string(texts::outOfMemory);
        }
        return false;
    }

    MYSQL* connection_;
    MYSQL_STMT* statement_;
    std::vector<Field> parameters_;
    unsigned error_ = 0;
    std::string message_;
};

std::string describe(const Statement& statement, const std::string& what)
{
    return what + ": " + statement.message() + std::string(texts::errorNumber) + std::to_string(statement.errorCode()) + ")";
}

// For statements that return no rows: a result set would be left unread here, and the connection
// would refuse the next command.
bool execute(MYSQL* connection, const char* sql, std::string& error, const std::string& what)
{
    if (mysql_query(connection, sql) == 0) return true;
    error = describe(connection, what);
    return false;
}

// Reads the journal's format, creating the tables on the database's first
// run: one query when they are there.
bool prepareTables(MYSQL* connection, std::string& error)
{
    auto format = [&]() -> std::optional<std::int64_t> {
        std::string why;
        Result rows = rowsOf(connection, readFormat, why, std::string(texts::cannotRead));
        if (!rows) {
            if (mysql_errno(connection) != ER_NO_SUCH_TABLE) error = why;
            return std::nullopt;
        }
        MYSQL_ROW row = mysql_fetch_row(rows.get());
        if (row == nullptr || row[0] == nullptr) return std::nullopt;
        return std::strtoll(row[0], nullptr, 10);
    };
    std::optional<std::int64_t> found = format();
    if (!found && error.empty()) {
        const std::string insertFormat = "INSERT INTO journal_format (one, format) VALUES (1, " +
                                         std::to_string(journalFormat) + ") ON DUPLICATE KEY UPDATE one = one";
        for (const char* sql : {createPairs, createSightings, createFormat, insertFormat.c_str()})
            if (!execute(connection, sql, error, std::string(texts::cannotCreateTables))) return false;
        found = format();
    }
    if (!found) {
        if (error.empty()) error = std::string(texts::noFormatRow);
        return false;
    }
    if (*found == 1) {
        for (const char* sql : fromFormat1)
            if (!execute(connection, sql, error, std::string(texts::cannotMigrate))) return false;
        found = format();
        if (!found) {
            if (error.empty()) error = std::string(texts::noFormatRow);
            return false;
        }
    }
    if (*found != journalFormat) {
        error = std::string(texts::hasFormat) + std::to_string(*found) + std::string(texts::readsFormat) +
                std::to_string(journalFormat);
        return false;
    }
    return true;
}

// The option file holds the password: it must be a regular file that only
// its owner may read or write, as ssh asks of a key file. The client library
// would pass over one it cannot read without a word.
bool optionFileIsPrivate(const std::string& path, std::string& error)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = std::string(texts::cannotReadOptionFile) + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::string(texts::optionFile) + path + std::string(texts::notARegularFile);
        return false;
    }
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        error = std::string(texts::optionFile) + path + std::string(texts::openToOthers) + mode +
                std::string(texts::keepToOwner) + path;
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error = std::string(texts::cannotReadOptionFile) + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

// The connection, and what is needed to make it anew. A journal for the
// review page bounds each operation on its own and reconnects when an
// operation finds the connection gone; a journal for a judge run draws every
// operation from one budget and never reconnects.
class MariadbJournal final : public Journal {
public:
    MariadbJournal(std::string url, MariadbAddress address, std::optional<std::chrono::milliseconds> runBudget)
        : url_(std::move(url)), address_(std::move(address))
    {
        if (runBudget) {
            budget_ = *runBudget;
            left_ = *runBudget;
            watchdog_ = std::make_unique<Watchdog>();
        }
    }
    MariadbJournal(const MariadbJournal&) = delete;
    MariadbJournal& operator=(const MariadbJournal&) = delete;
    ~MariadbJournal() override;

    // Connects and checks the tables; false with `error` set.
    bool open(std::string& error);

    std::optional<PairState> lookup(const LinePair& pair, std::string& error) override;
    // One query for all the pairs (a few for very many), by their keys.
    std::optional<std::vector<PairStatus>> lookupRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                                     std::string& error) override;
    std::vector<std::int64_t> recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                        std::string& error) override;
    std::optional<std::vector<PairRecord>> list(std::string& error) override;
    // The page alone from the server, filtered there.
    std::optional<PairPage> query(const PairQuery& query, std::string& error) override;
    Decided decide(std::int64_t id, PairState seen, PairState state, const std::string& by,
                   std::string& error) override;
    // All of them or none, in one transaction.
    Decided decideAll(const std::vector<std::int64_t>& ids, PairState seen, PairState state, const std::string& by,
                      std::string& error) override;

private:
    bool forRun() const { return watchdog_ != nullptr; }
    // Makes the connection and checks the tables, asking again while the
    // server has too many connections; false with `error` set.
    bool connect(std::string& error);
    // Runs `work` (true when it came to an end the caller can use, false
    // with `error` set) within the journal's limits. For the page: on a
    // connection that is missing or turns out gone, made anew first, and
    // with `again` once more after a failure that found it gone. For a run:
    // within what is left of the budget.
    template <typename Work>
    bool operate(bool again, std::string& error, Work work);
    // Before the first write of a connection.
    bool readyToWrite(std::string& error);
    // The pairs `where` (SQL with `parameters` for its ?) selects, in the order
    // of list(), with their tests; with `paged`, the window and the count.
    std::optional<PairPage> select(const std::string& where, std::vector<Field> parameters, bool paged,
                                   std::size_t offset, std::size_t limit, std::string& error);
    std::optional<PairPage> selectOnce(const std::string& where, std::vector<Field> parameters, bool paged,
                                       std::size_t offset, std::size_t limit, std::string& error);
    Decided decideOne(std::int64_t id, PairState seen, PairState state, const std::string& by, std::string& error);
    std::string outOfTime() const;
    void disconnect();

    std::string url_;
    MariadbAddress address_;
    MYSQL* connection_ = nullptr;
    bool writing_ = false; // the write session's settings made
    std::chrono::milliseconds budget_{0};
    Clock::duration left_{0};
    std::unique_ptr<Watchdog> watchdog_;
};

std::optional<MariadbAddress> parseMariadbUrl(const std::string& url, std::string& error)
{
    // Builds the message from fixed texts and leaves the URL out, so a password written into it is
    // not repeated there.
    auto refuse = [&](const std::string& why) -> std::optional<MariadbAddress> {
        error = std::string(texts::journalUrl) + why + std::string(texts::urlForm);
        return std::nullopt;
    };
    if (!isMariadbUrl(url)) return refuse(std::string(texts::urlNotMariadb));
    std::string rest = url.substr(std::string(mariadbScheme).size());
    std::size_t query = rest.find('?');
    // A password may hold '/' or '?', so any '@' before the options counts.
    std::size_t optionsAt = rest.rfind("?options=");
    if (rest.substr(0, optionsAt).find('@') != std::string::npos)
        return refuse(std::string(texts::urlHasCredentials));
    if (query == std::string::npos) return refuse(std::string(texts::urlNoOptionFile));
    // After the scheme, host:3307/journal?options=FILE splits into the location host:3307/journal
    // and the options options=FILE. The first slash then divides the location into host:3307 and
    // the database journal.
    std::string location = rest.substr(0, query);
    std::string options = rest.substr(query + 1);
    std::size_t slash = location.find('/');
    if (slash == std::string::npos) return refuse(std::string(texts::urlNoDatabase));
    std::string authority = location.substr(0, slash);
    MariadbAddress address;
    address.database = location.substr(slash + 1);

    // The last colon starts a port unless a closing bracket follows it. In [::1] the last colon is
    // inside the brackets, so there is no port; in [::1]:3307 it comes after them, which leaves
    // [::1] as the host and 3307 as the port.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        std::string port = authority.substr(colon + 1);
        authority.resize(colon);
        // The tests run from left to right, so stoul() sees one to five digits and cannot throw. 0
        // and 65536 are refused, 65535 passes.
        if (!isPlainName(port, 5, "") || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(port) == 0 || std::stoul(port) > 65535)
            return refuse(std::string(texts::urlBadPort));
        address.port = static_cast<unsigned>(std::stoul(port));
    }
    if (!isHostName(authority))
        return refuse(std::string(texts::urlBadHost));
    address.host = authority;
    if (authority.front() == '[') address.host = authority.substr(1, authority.size() - 2);
    // A second slash in the location ends up in the database name and is refused here, as a slash
    // is not among the characters allowed.
    if (!isPlainName(address.database, 64, "_"))
        return refuse(std::string(texts::urlBadDatabase));
    const std::string optionsKey = "options=";
    // One option is known and it must come first. An ampersand is refused wherever it stands, so
    // the path of the option file cannot hold one either.
    if (!options.starts_with(optionsKey) || options.find('&') != std::string::npos)
        return refuse(std::string(texts::urlOtherOptions));
    address.optionsFile = options.substr(optionsKey.size());
    if (address.optionsFile.empty()) return refuse(std::string(texts::urlNoOptionFile));
    return address;
}

MariadbJournal::~MariadbJournal() { disconnect(); }

void MariadbJournal::disconnect()
{
    if (watchdog_) watchdog_->disarm();
    if (connection_ != nullptr) mysql_close(connection_);
    connection_ = nullptr;
    writing_ = false;
}

std::string MariadbJournal::outOfTime() const
{
    return std::string(texts::runBudget) + std::to_string(budget_.count() / 1000) + std::string(texts::runBudgetSpent);
}

bool MariadbJournal::connect(std::string& error)
{
    if (!optionFileIsPrivate(address_.optionsFile, error)) return false;
    const Clock::time_point started = Clock::now();
    auto timeLeft = [&]() -> Clock::duration {
        return forRun() ? left_ - (Clock::now() - started) : busyWindow - (Clock::now() - started);
    };
    // Whole seconds, as the client takes them, and never beyond the budget by more than the rounding.
    auto limit = [&](int most) {
        if (!forRun()) return static_cast<unsigned>(most);
        auto seconds = std::chrono::ceil<std::chrono::seconds>(timeLeft()).count();
        return static_cast<unsigned>(std::clamp<long long>(seconds, 1, most));
    };
    std::minstd_rand jitter(static_cast<unsigned>(getpid()) ^
                            static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    Clock::duration pause = firstBusyPause;
    for (;;) {
        MYSQL* connection = mysql_init(nullptr);
        if (connection == nullptr) {
            error = std::string(texts::cannotStartClient);
            return false;
        }
        my_bool no = 0;
        unsigned connectTimeout = limit(connectTimeoutSeconds), readTimeout = limit(readTimeoutSeconds),
                 writeTimeout = limit(writeTimeoutSeconds);
        unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_options(connection, MYSQL_READ_DEFAULT_FILE, address_.optionsFile.c_str());
        mysql_options(connection, MYSQL_READ_DEFAULT_GROUP, "client");
        mysql_options(connection, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
        mysql_options(connection, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
        mysql_options(connection, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
        // A lost connection is never made anew behind the journal's back:
        // a new one would be outside its transaction.
        mysql_options(connection, MYSQL_OPT_RECONNECT, &no);
        mysql_options(connection, MYSQL_OPT_LOCAL_INFILE, &no);
        mysql_options(connection, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // The URL names a host, so "localhost" too means TCP, not the option file's socket.
        mysql_options(connection, MYSQL_OPT_PROTOCOL, &protocol);
        // Found rows, not changed rows, so that a decision's count is of the pairs it names.
        if (mysql_real_connect(connection, address_.host.c_str(), nullptr, nullptr, address_.database.c_str(),
                               address_.port, nullptr, CLIENT_FOUND_ROWS) != nullptr) {
            connection_ = connection;
            error.clear();
            break;
        }
        unsigned code = mysql_errno(connection);
        error = describe(connection, std::string(texts::cannotConnect) + url_);
        mysql_close(connection);
        if (!isBusy(code)) return false;
        Clock::duration wait = pause / 2 + Clock::duration(jitter() % (pause.count() / 2 + 1));
        if (timeLeft() <= wait) return false;
        std::this_thread::sleep_for(wait);
        pause = std::min<Clock::duration>(pause * 2, longestBusyPause);
    }
    if (watchdog_) watchdog_->arm(static_cast<int>(mysql_get_socket(connection_)), started + left_);
    bool prepared = prepareTables(connection_, error);
    if (watchdog_ && watchdog_->disarm()) error = outOfTime();
    if (!prepared) {
        error = url_ + ": " + error;
        disconnect();
        return false;
    }
    return true;
}

bool MariadbJournal::open(std::string& error)
{
    if (!forRun()) return connect(error);
    const Clock::time_point started = Clock::now();
    bool opened = connect(error);
    left_ -= Clock::now() - started;
    return opened;
}

template <typename Work>
bool MariadbJournal::operate(bool again, std::string& error, Work work)
{
    if (forRun()) {
        if (left_ <= Clock::duration::zero()) {
            error = outOfTime();
            return false;
        }
        if (connection_ == nullptr) {
            error = std::string(texts::connectionLost);
            return false;
        }
        const Clock::time_point started = Clock::now();
        watchdog_->arm(static_cast<int>(mysql_get_socket(connection_)), started + left_);
        bool done = work();
        bool cut = watchdog_->disarm();
        left_ -= Clock::now() - started;
        if (cut || (!done && left_ <= Clock::duration::zero())) {
            error = outOfTime();
            // Cut off mid-answer: nothing more can be read on it.
            disconnect();
            return false;
        }
        return done;
    }
    bool fresh = connection_ == nullptr;
    if (fresh && !connect(error)) return false;
    if (work()) return true;
    // A failure on a connection that still answers is the answer; on one
    // that the server has dropped (a restart, its idle limit), the
    // operation is tried on a new one, unless it was fresh already.
    if (mysql_ping(connection_) == 0) return false;
    disconnect();
    if (fresh || !again) return false;
    if (!connect(error)) return false;
    error.clear();
    return work();
}

bool MariadbJournal::readyToWrite(std::string& error)
{
    if (writing_) return true;
    writing_ = execute(connection_, writeSession, error, std::string(texts::cannotSetUpSession));
    return writing_;
}

std::optional<PairState> MariadbJournal::lookup(const LinePair& pair, std::string& error)
{
    std::optional<std::vector<PairStatus>> statuses = lookupRun({pair}, Sighting{}, error);
    if (!statuses) return std::nullopt;
    return (*statuses)[0].state;
}

std::optional<std::vector<PairStatus>> MariadbJournal::lookupRun(const std::vector<LinePair>& pairs,
                                                                 const Sighting& sighting, std::string& error)
{
    std::vector<PairStatus> statuses(pairs.size());
    if (pairs.empty()) return statuses;
    // The keys are SHA-256 digests of the lines, so the query holds hex
    // digits alone; the rows' bytes are compared here as well.
    std::multimap<std::string, std::size_t> wanted;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        wanted.emplace(keyOf({&pairs[i].outputLine, &pairs[i].answerLine}), i);
    const std::string seen =
        sighting.run.empty()
            ? std::string("0")
            : "EXISTS (SELECT 1 FROM sightings WHERE pair_id = pairs.id AND test_hash = " +
                  hexLiteral(keyOf({&sighting.input, &sighting.answer, &sighting.run})) + ")";
    bool done = operate(true, error, [&] {
        for (auto piece = wanted.begin(); piece != wanted.end();) {
            std::string sql = "SELECT id, state, pair_hash, output_line, answer_line, " + seen +
                              " FROM pairs WHERE pair_hash IN (";
            std::size_t count = 0;
            for (std::string last; piece != wanted.end() && count < pairsAQuery; ++piece) {
                if (piece->first == last) continue;
                last = piece->first;
                sql += (count++ > 0 ? ", " : "") + hexLiteral(piece->first);
            }
            Result rows = rowsOf(connection_, sql + ")", error, std::string(texts::cannotRead));
            if (!rows) return false;
            while (MYSQL_ROW row = mysql_fetch_row(rows.get())) {
                unsigned long* lengths = mysql_fetch_lengths(rows.get());
                std::string key(row[2], lengths[2]);
                for (auto [at, end] = wanted.equal_range(key); at != end; ++at) {
                    const LinePair& pair = pairs[at->second];
                    if (pair.outputLine != std::string_view(row[3], lengths[3]) ||
                        pair.answerLine != std::string_view(row[4], lengths[4]))
                        continue;
                    PairStatus& status = statuses[at->second];
                    status.id = std::strtoll(row[0], nullptr, 10);
                    status.state = stateFromName(std::string(row[1], lengths[1]));
                    status.seenByRun = row[5][0] == '1';
                    if (!status.state) {
                        error = std::string(texts::unknownState);
                        return false;
                    }
                }
            }
            if (mysql_errno(connection_) != 0) {
                error = describe(connection_, std::string(texts::cannotRead));
                return false;
            }
        }
        return true;
    });
    if (!done) return std::nullopt;
    return statuses;
}

std::vector<std::int64_t> MariadbJournal::recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                                    std::string& error)
{
    std::vector<std::int64_t> ids;
    if (pairs.empty()) return ids;
    // In the order met, so that the ids of new pairs follow it as in the
    // journal file; runs that lock the same rows in another order deadlock
    // now and then, and the server's victim tries again.
    std::vector<std::string> keys;
    for (const LinePair& pair : pairs) keys.push_back(keyOf({&pair.outputLine, &pair.answerLine}));
    std::string testKey = sighting.run.empty() ? keyOf({&sighting.input, &sighting.answer})
                                               : keyOf({&sighting.input, &sighting.answer, &sighting.run});

    const std::string upsertSql = std::string("INSERT INTO pairs (pair_hash, output_line, answer_line, first_seen, "
                                              "last_seen, runs) VALUES (?, ?, ?, ") +
                                  now + ", " + now +
                                  ", 1) ON DUPLICATE KEY UPDATE id = LAST_INSERT_ID(id), "
                                  "last_seen = VALUES(last_seen), runs = runs + 1";
    const char* seenSql = "INSERT INTO sightings (pair_id, test_hash, input, answer, run) VALUES (?, ?, ?, ?, ?) "
                          "ON DUPLICATE KEY UPDATE pair_id = pair_id";
    // Written once at most: a transaction that may have been committed
    // before its connection went is never written again.
    bool recorded = operate(false, error, [&] {
        if (!readyToWrite(error)) return false;
        auto started = Clock::now();
        for (;;) {
            ids.assign(pairs.size(), 0);
            unsigned failure = 0;
            std::string why;
            auto attempt = [&]() {
                if (mysql_query(connection_, "START TRANSACTION") != 0) {
                    failure = mysql_errno(connection_);
                    why = describe(connection_, std::string(texts::cannotWrite));
                    return false;
                }
                Statement upsert(connection_, upsertSql);
                Statement seen(connection_, seenSql);
                for (std::size_t index = 0; index < pairs.size(); ++index) {
                    const LinePair& pair = pairs[index];
                    if (!upsert.execute(
                            {Field::of(keys[index]), Field::of(pair.outputLine), Field::of(pair.answerLine)})) {
                        failure = upsert.errorCode();
                        why = describe(upsert, std::string(texts::cannotWrite));
                        return false;
                    }
                    ids[index] = static_cast<std::int64_t>(upsert.insertId());
                    if (!seen.execute({Field::of(ids[index]), Field::of(testKey), Field::of(sighting.input),
                                       Field::of(sighting.answer), Field::of(sighting.run)})) {
                        failure = seen.errorCode();
                        why = describe(seen, std::string(texts::cannotWrite));
                        return false;
                    }
                }
                if (mysql_commit(connection_) != 0) {
                    failure = mysql_errno(connection_);
                    why = describe(connection_, std::string(texts::cannotWrite));
                    return false;
                }
                return true;
            };
            if (attempt()) return true;
            // A lost connection takes its transaction with it; the server keeps nothing of it.
            mysql_rollback(connection_);
            bool timeLeft = Clock::now() - started < retryWindow && (!forRun() || Clock::now() - started < left_);
            if (!isRetryable(failure) || !timeLeft) {
                error = why;
                ids.clear();
                return false;
            }
        }
    });
    if (!recorded) ids.clear();
    return ids;
}

std::optional<std::vector<PairRecord>> MariadbJournal::list(std::string& error)
{
    // Selects all pairs without a window, so the two zeros for offset and limit are not used.
    std::optional<PairPage> page = select("TRUE", {}, false, 0, 0, error);
    if (!page) return std::nullopt;
    return std::move(page->records);
}

std::optional<PairPage> MariadbJournal::query(const PairQuery& query, std::string& error)
{
    // The conditions in the order of their parameters.
    std::string where;
    // Text from the query is added here and never to the SQL. With ids 4 and 9 and a text, the SQL
    // has four question marks, filled by 4, 9, the text and the text again; a test adds three
    // more. A condition and its parameters must be added together and in the same order.
    std::vector<Field> parameters;
    if (!query.ids.empty()) {
        where = "id IN (";
        for (std::size_t i = 0; i < query.ids.size(); ++i) {
            where += i > 0 ? ", ?" : "?";
            parameters.push_back(Field::of(query.ids[i]));
        }
        where += ")";
    } else {
        where = query.decided ? "state <> 'pending'" : "state = 'pending'";
    }
    if (!query.text.empty()) {
        where += " AND (INSTR(output_line, ?) > 0 OR INSTR(answer_line, ?) > 0)";
        parameters.push_back(Field::of(query.text));
        parameters.push_back(Field::of(query.text));
    }
    if (!query.test.empty()) {
        where += " AND EXISTS (SELECT 1 FROM sightings WHERE pair_id = pairs.id"
                 " AND (INSTR(input, ?) > 0 OR INSTR(answer, ?) > 0 OR INSTR(run, ?) > 0))";
        for (int i = 0; i < 3; ++i) parameters.push_back(Field::of(query.test));
    }
    return select(where, std::move(parameters), true, query.offset, query.limit, error);
}

std::optional<PairPage> MariadbJournal::select(const std::string& where, std::vector<Field> parameters, bool paged,
                                               std::size_t offset, std::size_t limit, std::string& error)
{
    std::optional<PairPage> result;
    bool done = operate(true, error, [&] {
        result = selectOnce(where, parameters, paged, offset, limit, error);
        return result.has_value();
    });
    if (!done) return std::nullopt;
    return result;
}

std::optional<PairPage> MariadbJournal::selectOnce(const std::string& where, std::vector<Field> parameters,
                                                   bool paged, std::size_t offset, std::size_t limit,
                                                   std::string& error)
{
    // One snapshot, so that the count, the pairs and their tests agree.
    if (!execute(connection_, "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY", error,
                 std::string(texts::cannotRead)))
        return std::nullopt;
    auto fail = [&](const Statement& statement) -> std::optional<PairPage> {
        error = describe(statement, std::string(texts::cannotRead));
        mysql_rollback(connection_);
        return std::nullopt;
    };
    using K = Field::Kind;
    PairPage page;
    if (paged) {
        Statement count(connection_, "SELECT COUNT(*) FROM pairs WHERE " + where);
        if (!count.execute(parameters)) return fail(count);
        std::optional<std::vector<Field>> row = count.fetch({K::Integer});
        if (!row) return fail(count);
        page.total = static_cast<std::size_t>((*row)[0].integer);
        while (count.fetch({K::Integer})) {
        }
    }
    const auto largest = static_cast<std::size_t>(INT64_MAX);
    Statement pairs(connection_, "SELECT id, output_line, answer_line, state, first_seen, last_seen, runs,"
                                 " coalesce(decided_by, ''), coalesce(decided_at, '') FROM pairs WHERE " +
                                     where +
                                     " ORDER BY state <> 'pending', CASE WHEN state = 'pending' THEN id END,"
                                     " decided_at DESC, id DESC" +
                                     (paged ? " LIMIT ? OFFSET ?" : ""));
    if (paged) {
        parameters.push_back(Field::of(static_cast<std::int64_t>(std::min(limit, largest))));
        parameters.push_back(Field::of(static_cast<std::int64_t>(std::min(offset, largest))));
    }
    std::map<std::int64_t, std::size_t> index;
    if (!pairs.execute(std::move(parameters))) return fail(pairs);
    while (std::optional<std::vector<Field>> row =
               pairs.fetch({K::Integer, K::Bytes, K::Bytes, K::Bytes, K::Bytes, K::Bytes, K::Integer, K::Bytes,
                            K::Bytes})) {
        std::vector<Field>& f = *row;
        PairRecord record;
        record.id = f[0].integer;
        record.lines = {f[1].bytes, f[2].bytes};
        record.state = stateFromName(f[3].bytes).value_or(PairState::Pending);
        record.firstSeen = f[4].bytes;
        record.lastSeen = f[5].bytes;
        record.runs = f[6].integer;
        record.decidedBy = f[7].bytes;
        record.decidedAt = f[8].bytes;
        index[record.id] = page.records.size();
        page.records.push_back(std::move(record));
    }
    if (pairs.errorCode() != 0) return fail(pairs);
    if (!paged) page.total = page.records.size();
    if (page.records.empty()) {
        mysql_rollback(connection_);
        return page;
    }
    // The page's tests only; the ids are the database's own numbers.
    std::string ids;
    if (paged) {
        for (const PairRecord& record : page.records) ids += (ids.empty() ? "" : ", ") + std::to_string(record.id);
    }
    Statement tests(connection_, "SELECT pair_id, input, answer, run FROM sightings" +
                                     (paged ? " WHERE pair_id IN (" + ids + ")" : std::string()) +
                                     " ORDER BY pair_id, input, answer, run");
    if (!tests.execute({})) return fail(tests);
    while (std::optional<std::vector<Field>> row = tests.fetch({K::Integer, K::Bytes, K::Bytes, K::Bytes})) {
        auto found = index.find((*row)[0].integer);
        if (found != index.end())
            page.records[found->second].tests.push_back({(*row)[1].bytes, (*row)[2].bytes, (*row)[3].bytes});
    }
    if (tests.errorCode() != 0) return fail(tests);
    mysql_rollback(connection_);
    return page;
}

Decided MariadbJournal::decide(std::int64_t id, PairState seen, PairState state, const std::string& by,
                               std::string& error)
{
    return decideAll({id}, seen, state, by, error);
}

Decided MariadbJournal::decideAll(const std::vector<std::int64_t>& ids, PairState seen, PairState state,
                                  const std::string& by, std::string& error)
{
    Decided decided = Decided::Failed;
    // Tried again on a new connection after the old one went: a decision
    // whose commit did reach the server finds its pairs decided so already.
    operate(true, error, [&] {
        decided = Decided::Failed;
        if (!readyToWrite(error) ||
            !execute(connection_, "START TRANSACTION", error, std::string(texts::cannotWrite)))
            return false;
        for (std::int64_t id : ids) {
            decided = decideOne(id, seen, state, by, error);
            if (decided != Decided::Recorded) {
                mysql_rollback(connection_);
                return decided != Decided::Failed;
            }
        }
        if (mysql_commit(connection_) == 0) return true;
        error = describe(connection_, std::string(texts::cannotWrite));
        mysql_rollback(connection_);
        decided = Decided::Failed;
        return false;
    });
    if (decided == Decided::Recorded) error.clear();
    return decided;
}

Decided MariadbJournal::decideOne(std::int64_t id, PairState seen, PairState state, const std::string& by,
                                  std::string& error)
{
    bool undo = state == PairState::Pending;
    // Only from the state the decision was taken on, and never onto itself.
    Statement update(connection_,
                     undo ? std::string("UPDATE pairs SET state = 'pending', decided_by = NULL, decided_at = NULL "
                                        "WHERE id = ? AND state = ? AND state <> 'pending'")
                          : std::string("UPDATE pairs SET state = ?, decided_by = ?, decided_at = ") + now +
                                " WHERE id = ? AND state = ? AND state <> ?");
    std::vector<Field> parameters;
    if (!undo) parameters = {Field::of(std::string(stateName(state))), Field::of(by)};
    parameters.push_back(Field::of(id));
    parameters.push_back(Field::of(std::string(stateName(seen))));
    if (!undo) parameters.push_back(Field::of(std::string(stateName(state))));
    if (!update.execute(std::move(parameters))) {
        error = describe(update, std::string(texts::cannotWrite));
        return Decided::Failed;
    }
    if (update.affectedRows() == 1) return Decided::Recorded;
    Statement current(connection_, "SELECT state FROM pairs WHERE id = ?");
    if (!current.execute({Field::of(id)})) {
        error = describe(current, std::string(texts::cannotRead));
        return Decided::Failed;
    }
    std::optional<std::vector<Field>> row = current.fetch({Field::Bytes});
    if (!row) {
        if (current.errorCode() != 0) {
            error = describe(current, std::string(texts::cannotRead));
            return Decided::Failed;
        }
        error = std::string(texts::noPair) + std::to_string(id);
        return Decided::NoPair;
    }
    while (current.fetch({Field::Bytes})) {
    }
    if (stateFromName((*row)[0].bytes) == state) return Decided::Recorded;
    error = std::string(texts::pairNumber) + std::to_string(id) + std::string(texts::changedSince);
    return Decided::Changed;
}

std::unique_ptr<Journal> openMariadbJournal(const std::string& url,
                                            std::optional<std::chrono::milliseconds> runBudget, std::string& error)
{
    std::optional<MariadbAddress> address = parseMariadbUrl(url, error);
    if (!address) return nullptr;
    auto journal = std::make_unique<MariadbJournal>(url, std::move(*address), runBudget);
    if (!journal->open(error)) return nullptr;
    return journal;
}

} // namespace journal
