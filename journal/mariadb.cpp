/*
 * Keeps the journal in a MariaDB database. Opening parses the URL, connects with the user and
 * password of the option file, sets up the session and creates or upgrades the tables; the journal
 * object then owns that one connection. Its operations call ready() first, which may replace the
 * connection, so a transaction has to start after that call. Values travel as Field objects bound
 * to a Statement, and rows come back the same way. Listing and paging share select(), single and
 * grouped decisions share decideOne(), and recordRun() alone repeats its transaction after a lock
 * conflict.
 */
#include "journal/mariadb.h"
#include "journal/texts.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <utility>

namespace journal {
namespace {

// 2: a sighting names the run as well as the test.
constexpr int journalFormat = 2;

// Each wait on the server is bounded, so that a server that is gone or stops
// answering fails the run within 15 s instead of holding the judge.
constexpr unsigned connectTimeoutSeconds = 5;
constexpr unsigned readTimeoutSeconds = 10;
constexpr unsigned writeTimeoutSeconds = 10;
// A run that waits for another run's row locks gives up before its read
// limit, and tries the whole transaction again while time is left.
// Read committed takes no gap locks, so runs that add pairs side by side
// seldom wait for each other.
constexpr const char* sessionSettings[] = {"SET SESSION innodb_lock_wait_timeout = 3",
                                           "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"};
// Counted from the first attempt and looked at after a failed one, so a last attempt may start
// just before the 8 seconds are over and end after them.
constexpr auto retryWindow = std::chrono::seconds(8);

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
        // The length takes eight bytes, lowest first, whatever the machine's byte order. The lists
        // ("ab", "c") and ("a", "bc") both make 19 bytes of input, but the first begins with a 2
        // and the second with a 1. Stored keys depend on this layout: with another one, lookup()
        // would no longer find the pairs already recorded.
        std::uint64_t size = text->size();
        for (int shift = 0; shift < 64; shift += 8) input.push_back(static_cast<char>((size >> shift) & 0xFF));
        input += *text;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty key; otherwise the key has 32 bytes, the width of the
    // BINARY(32) columns.
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Has to be called before the next command on the connection, which replaces the error text and
// number read here.
std::string describe(MYSQL* connection, const std::string& what)
{
    return what + ": " + mysql_error(connection) + std::string(texts::errorNumber) + std::to_string(mysql_errno(connection)) + ")";
}

// The server broke off a lock conflict, so the same transaction may succeed when it is run again.
// Any other code makes recordRun() give up at once.
bool isRetryable(unsigned code) { return code == ER_LOCK_DEADLOCK || code == ER_LOCK_WAIT_TIMEOUT; }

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

// Reads the journal's format, creating the tables on the database's first run.
bool prepareTables(MYSQL* connection, std::string& error)
{
    // Nullopt with `error` still empty sends the caller on to create the tables, as when the table
    // or its row does not exist yet. The statement is closed when the lambda returns, which frees
    // the connection for the commands that follow.
    auto format = [&]() -> std::optional<std::int64_t> {
        Statement read(connection, readFormat);
        if (!read.execute({})) {
            if (read.errorCode() != ER_NO_SUCH_TABLE) error = describe(read, std::string(texts::cannotRead));
            return std::nullopt;
        }
        std::optional<std::vector<Field>> row = read.fetch({Field::Integer});
        if (!row) return std::nullopt;
        return (*row)[0].integer;
    };
    std::optional<std::int64_t> found = format();
    if (!found && error.empty()) {
        // Of several runs starting on an empty database, one inserts the row and the others hit
        // its key. Setting `one` to itself changes nothing, so they go on without an error and a
        // format already stored is left as it is.
        const std::string insertFormat = "INSERT INTO journal_format (one, format) VALUES (1, " +
                                         std::to_string(journalFormat) + ") ON DUPLICATE KEY UPDATE one = one";
        // pairs comes before sightings, whose foreign key refers to it. The format row goes in
        // last: if the work is cut short, the next opening finds no row and goes through the same
        // statements again, which pass over what exists.
        for (const char* sql : {createPairs, createSightings, createFormat, insertFormat.c_str()})
            if (!execute(connection, sql, error, std::string(texts::cannotCreateTables))) return false;
        found = format();
    }
    if (!found) {
        if (error.empty()) error = std::string(texts::noFormatRow);
        return false;
    }
    if (*found == 1) {
        // The column is added before the number changes, so an upgrade cut short still reads as
        // format 1 and is taken up again by the next opening. The format is then read back from
        // the database, not assumed.
        for (const char* sql : fromFormat1)
            if (!execute(connection, sql, error, std::string(texts::cannotMigrate))) return false;
        found = format();
        if (!found) {
            if (error.empty()) error = std::string(texts::noFormatRow);
            return false;
        }
    }
    // A database marked 3, for example, is refused with both numbers in the message, and its pairs
    // are not touched.
    if (*found != journalFormat) {
        error = std::string(texts::hasFormat) + std::to_string(*found) + std::string(texts::readsFormat) +
                std::to_string(journalFormat);
        return false;
    }
    return true;
}

} // namespace

// The connection and what is needed to make it again after an idle spell.
class MariadbJournal final : public Journal {
public:
    // Takes over the connection, which the destructor closes, and keeps the URL for ready() to
    // connect with again.
    MariadbJournal(MYSQL* connection, std::string url) : connection_(connection), url_(std::move(url)) {}
    MariadbJournal(const MariadbJournal&) = delete;
    MariadbJournal& operator=(const MariadbJournal&) = delete;
    ~MariadbJournal() override;

    std::optional<PairState> lookup(const LinePair& pair, std::string& error) override;
    std::vector<std::int64_t> recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                        std::string& error) override;
    std::optional<std::vector<PairRecord>> list(std::string& error) override;
    // The page alone from the server, filtered there.
    std::optional<PairPage> query(const PairQuery& query, std::string& error) override;
    bool decide(std::int64_t id, PairState state, const std::string& by, std::string& error) override;
    // All of them or none, in one transaction.
    bool decideAll(const std::vector<std::int64_t>& ids, PairState state, const std::string& by,
                   std::string& error) override;

private:
    // The pairs `where` (SQL with `parameters` for its ?) selects, in the order
    // of list(), with their tests; with `paged`, the window and the count.
    std::optional<PairPage> select(const std::string& where, std::vector<Field> parameters, bool paged,
                                   std::size_t offset, std::size_t limit, std::string& error);
    // Does not call ready() itself: inside decideAll() a new connection would leave the decisions
    // made so far behind in the old one's transaction. The caller has to do it first.
    bool decideOne(std::int64_t id, PairState state, const std::string& by, std::string& error);
    // After an idle spell the server may have closed the connection: it is
    // checked, and made anew, before the operation. Runs of a judge are far
    // shorter than that, so they never pay for the check.
    bool ready(std::string& error);

    // Null after an attempt to connect again has failed; the next operation then tries once more.
    MYSQL* connection_ = nullptr;
    std::string url_;
    std::chrono::steady_clock::time_point lastUse_ = std::chrono::steady_clock::now();
};

// A connection made and set up, or null with `error` set.
MYSQL* connectTo(const std::string& url, std::string& error);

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

MYSQL* connectTo(const std::string& url, std::string& error)
{
    std::optional<MariadbAddress> address = parseMariadbUrl(url, error);
    if (!address) return nullptr;
    // The client library passes over an option file it cannot read.
    if (access(address->optionsFile.c_str(), R_OK) != 0) {
        error = std::string(texts::cannotReadOptionFile) + address->optionsFile;
        return nullptr;
    }
    MYSQL* connection = mysql_init(nullptr);
    if (connection == nullptr) {
        error = std::string(texts::cannotStartClient);
        return nullptr;
    }
    // Closed on every way out but success.
    std::unique_ptr<MYSQL, void (*)(MYSQL*)> held(connection, mysql_close);
    // The options have to be set before mysql_real_connect(), which is where they take effect. The
    // library is given pointers to these values, so they are variables and not constants passed by
    // value.
    my_bool no = 0;
    unsigned connectTimeout = connectTimeoutSeconds, readTimeout = readTimeoutSeconds,
             writeTimeout = writeTimeoutSeconds;
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(connection, MYSQL_READ_DEFAULT_FILE, address->optionsFile.c_str());
    mysql_options(connection, MYSQL_READ_DEFAULT_GROUP, "client");
    mysql_options(connection, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(connection, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(connection, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    // A lost connection fails the run: a new one would be outside its transaction.
    mysql_options(connection, MYSQL_OPT_RECONNECT, &no);
    // Keeps LOAD DATA LOCAL off, so the client does not send files of this machine to the server.
    mysql_options(connection, MYSQL_OPT_LOCAL_INFILE, &no);
    mysql_options(connection, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The URL names a host, so "localhost" too means TCP, not the option file's socket.
    mysql_options(connection, MYSQL_OPT_PROTOCOL, &protocol);
    // Found rows, not changed rows, so that deciding a pair again is no error.
    if (mysql_real_connect(connection, address->host.c_str(), nullptr, nullptr, address->database.c_str(),
                           address->port, nullptr, CLIENT_FOUND_ROWS) == nullptr) {
        // The URL may stand in this message, because parseMariadbUrl() has refused one with an '@'
        // before its options.
        error = describe(connection, std::string(texts::cannotConnect) + url);
        return nullptr;
    }
    // These settings belong to the session and are lost with it. Since ready() also connects
    // through this function, a replaced connection gets them again.
    for (const char* setting : sessionSettings)
        if (!execute(connection, setting, error, std::string(texts::cannotSetUpSession))) return nullptr;
    if (!prepareTables(connection, error)) {
        error = url + ": " + error;
        return nullptr;
    }
    // Gives the connection to the caller, who has to close it.
    return held.release();
}

MariadbJournal::~MariadbJournal()
{
    if (connection_ != nullptr) mysql_close(connection_);
}

bool MariadbJournal::ready(std::string& error)
{
    // A gap of 31 seconds leads to a ping, one of 20 seconds does not. The steady clock is used,
    // so setting the system time neither hides an idle spell nor makes one up.
    constexpr auto idleLimit = std::chrono::seconds(30);
    auto now = std::chrono::steady_clock::now();
    bool idle = now - lastUse_ > idleLimit;
    lastUse_ = now;
    // A working or recently used connection is kept. Otherwise the old handle is closed before a
    // new one takes its place, and when connecting fails the member is left null, so it is not
    // closed a second time.
    if (connection_ != nullptr && (!idle || mysql_ping(connection_) == 0)) return true;
    if (connection_ != nullptr) mysql_close(connection_);
    connection_ = connectTo(url_, error);
    return connection_ != nullptr;
}

std::optional<PairState> MariadbJournal::lookup(const LinePair& pair, std::string& error)
{
    if (!ready(error)) return std::nullopt;
    // The hash finds the row through its unique key, and comparing both lines makes the answer
    // rest on the exact bytes. The columns are BLOBs, so case and trailing spaces count.
    Statement query(connection_, "SELECT state FROM pairs WHERE pair_hash = ? AND output_line = ? AND answer_line = ?");
    if (!query.execute({Field::of(keyOf({&pair.outputLine, &pair.answerLine})), Field::of(pair.outputLine),
                        Field::of(pair.answerLine)})) {
        error = describe(query, std::string(texts::cannotRead));
        return std::nullopt;
    }
    std::optional<std::vector<Field>> row = query.fetch({Field::Bytes});
    if (!row) {
        // No row and no error code means that the pair has never been seen: nullopt is returned
        // with `error` unchanged. Callers have to look at `error` to tell that from a failure.
        if (query.errorCode() != 0) error = describe(query, std::string(texts::cannotRead));
        return std::nullopt;
    }
    std::optional<PairState> state = stateFromName((*row)[0].bytes);
    if (!state) error = std::string(texts::unknownState);
    return state;
}

std::vector<std::int64_t> MariadbJournal::recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                                    std::string& error)
{
    if (!ready(error)) return {};
    std::vector<std::int64_t> ids;
    // A run that asked nothing records nothing, not even its sighting. The empty result comes
    // without an error, so callers should judge success by `error` and not by the ids.
    if (pairs.empty()) return ids;
    // In the order met, so that the ids of new pairs follow it as in the
    // journal file; runs that lock the same rows in another order deadlock
    // now and then, and the server's victim tries again.
    std::vector<std::string> keys;
    // Worked out once, before the loop, as the keys stay the same however often the transaction is
    // tried.
    for (const LinePair& pair : pairs) keys.push_back(keyOf({&pair.outputLine, &pair.answerLine}));
    // Passing an empty run as a third text would still add its eight length bytes and so give
    // another key. With the two names alone, a sighting kept from format 1 is recognised and not
    // stored twice.
    std::string testKey = sighting.run.empty() ? keyOf({&sighting.input, &sighting.answer})
                                               : keyOf({&sighting.input, &sighting.answer, &sighting.run});

    // A new pair starts with 1 run, and a known one goes from 4 to 5, say. Its state, decision and
    // first_seen are not in the update and stay as they are. LAST_INSERT_ID(id) makes insertId()
    // give the known row's id, just as it gives a new row's.
    const std::string upsertSql = std::string("INSERT INTO pairs (pair_hash, output_line, answer_line, first_seen, "
                                              "last_seen, runs) VALUES (?, ?, ?, ") +
                                  now + ", " + now +
                                  ", 1) ON DUPLICATE KEY UPDATE id = LAST_INSERT_ID(id), "
                                  "last_seen = VALUES(last_seen), runs = runs + 1";
    // The same test and run met again hits the primary key, and the assignment of pair_id to
    // itself leaves the row as it was instead of failing.
    const char* seenSql = "INSERT INTO sightings (pair_id, test_hash, input, answer, run) VALUES (?, ?, ?, ?, ?) "
                          "ON DUPLICATE KEY UPDATE pair_id = pair_id";
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        // Starts afresh on each attempt, because ids of new pairs from an attempt that was rolled
        // back no longer exist.
        ids.assign(pairs.size(), 0);
        unsigned failure = 0;
        std::string why;
        // Does the whole transaction once. On failure it saves the code and the text straight
        // away, since the rollback that follows is a command too and would replace them.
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
                if (!upsert.execute({Field::of(keys[index]), Field::of(pair.outputLine), Field::of(pair.answerLine)})) {
                    failure = upsert.errorCode();
                    why = describe(upsert, std::string(texts::cannotWrite));
                    return false;
                }
                // Needed at once as the sighting's pair_id, and must be read before the next pair
                // runs the same statement. InnoDB does not take back numbers handed out to failed
                // attempts, so ids can have gaps.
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
        if (attempt()) return ids;
        // A lost connection takes its transaction with it; the server keeps nothing of it.
        mysql_rollback(connection_);
        // A deadlock 5 seconds after the start leads to another attempt, one after 9 seconds is
        // reported. The rollback comes before this choice because a lock wait that times out
        // normally undoes just its own statement and leaves the transaction open.
        if (!isRetryable(failure) || std::chrono::steady_clock::now() - started > retryWindow) {
            error = why;
            ids.clear();
            return ids;
        }
    }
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
    // Has to come before the transaction starts, as a new connection would know nothing of it.
    if (!ready(error)) return std::nullopt;
    // One snapshot, so that the count, the pairs and their tests agree.
    if (!execute(connection_, "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY", error,
                 std::string(texts::cannotRead)))
        return std::nullopt;
    // Describes the error before the rollback replaces it, then ends the transaction so that the
    // connection can be used for the next operation.
    auto fail = [&](const Statement& statement) -> std::optional<PairPage> {
        error = describe(statement, std::string(texts::cannotRead));
        mysql_rollback(connection_);
        return std::nullopt;
    };
    using K = Field::Kind;
    PairPage page;
    if (paged) {
        Statement count(connection_, "SELECT COUNT(*) FROM pairs WHERE " + where);
        // The parameters are copied here because the page's statement needs the same ones again,
        // with the window added after them.
        if (!count.execute(parameters)) return fail(count);
        std::optional<std::vector<Field>> row = count.fetch({K::Integer});
        if (!row) return fail(count);
        page.total = static_cast<std::size_t>((*row)[0].integer);
        // Reads on to the end of the result. Rows are not buffered on this side, and the
        // connection takes no other statement while some are still waiting.
        while (count.fetch({K::Integer})) {
        }
    }
    // A std::size_t can be larger than the signed number sent to the server and would turn
    // negative there, so limit and offset are capped.
    const auto largest = static_cast<std::size_t>(INT64_MAX);
    // The first sort key is 0 for pending and 1 for decided. The second orders pending pairs by id
    // and is NULL for decided ones, which go by decided_at and then id, both falling. Pending 3
    // and 8 with decided 2 and a later decided 5 come out as 3, 8, 5, 2. Because ids are unique
    // the order is complete, so pages of unchanged data neither overlap nor skip a pair.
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
    // From a pair's id to its place in page.records. Places are kept instead of pointers because
    // the vector moves its records as it grows.
    std::map<std::int64_t, std::size_t> index;
    if (!pairs.execute(std::move(parameters))) return fail(pairs);
    while (std::optional<std::vector<Field>> row =
               pairs.fetch({K::Integer, K::Bytes, K::Bytes, K::Bytes, K::Bytes, K::Bytes, K::Integer, K::Bytes,
                            K::Bytes})) {
        std::vector<Field>& f = *row;
        PairRecord record;
        record.id = f[0].integer;
        record.lines = {f[1].bytes, f[2].bytes};
        // A word that stateFromName() does not know is shown as pending here, while lookup()
        // reports it as an error.
        record.state = stateFromName(f[3].bytes).value_or(PairState::Pending);
        record.firstSeen = f[4].bytes;
        record.lastSeen = f[5].bytes;
        record.runs = f[6].integer;
        record.decidedBy = f[7].bytes;
        record.decidedAt = f[8].bytes;
        // Taken before the push, when the size is the place the record is about to get.
        index[record.id] = page.records.size();
        page.records.push_back(std::move(record));
    }
    // The loop also ends when a fetch fails; without this check a list cut short would pass for a
    // complete one.
    if (pairs.errorCode() != 0) return fail(pairs);
    if (!paged) page.total = page.records.size();
    // An empty list of ids would make "IN ()", which is not valid SQL. The count stays in the
    // page: with 120 matches and offset 200 there are no records but a total of 120.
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
        // Sightings of pairs that are not on the page are passed over. The rest arrive sorted by
        // names and run, so each record's tests are in that order.
        if (found != index.end())
            page.records[found->second].tests.push_back({(*row)[1].bytes, (*row)[2].bytes, (*row)[3].bytes});
    }
    if (tests.errorCode() != 0) return fail(tests);
    // Nothing was written, so a rollback is enough to end the snapshot; left open, it would keep
    // later reads on this connection at the same old state.
    mysql_rollback(connection_);
    return page;
}

bool MariadbJournal::decide(std::int64_t id, PairState state, const std::string& by, std::string& error)
{
    // No transaction is opened, so the single UPDATE takes effect by itself under the server's
    // usual autocommit.
    if (!ready(error)) return false;
    return decideOne(id, state, by, error);
}

bool MariadbJournal::decideAll(const std::vector<std::int64_t>& ids, PairState state, const std::string& by,
                               std::string& error)
{
    if (!ready(error)) return false;
    if (!execute(connection_, "START TRANSACTION", error, std::string(texts::cannotWrite))) return false;
    // The first id that fails undoes those before it. With 4, 9 and an unknown 77, pairs 4 and 9
    // keep the state they had. An empty list commits nothing and succeeds.
    for (std::int64_t id : ids) {
        if (!decideOne(id, state, by, error)) {
            mysql_rollback(connection_);
            return false;
        }
    }
    if (mysql_commit(connection_) == 0) return true;
    error = describe(connection_, std::string(texts::cannotWrite));
    mysql_rollback(connection_);
    return false;
}

bool MariadbJournal::decideOne(std::int64_t id, PairState state, const std::string& by, std::string& error)
{
    bool undo = state == PairState::Pending;
    // Taking a decision back also clears who made it and when, so a pending pair carries neither.
    // Deciding again overwrites both with the new name and time.
    Statement update(connection_, undo ? std::string("UPDATE pairs SET state = 'pending', decided_by = NULL, "
                                                     "decided_at = NULL WHERE id = ?")
                                       : std::string("UPDATE pairs SET state = ?, decided_by = ?, decided_at = ") +
                                             now + " WHERE id = ?");
    // The state and the name come before the id, as their question marks do in the SQL; taking
    // back has the id alone.
    std::vector<Field> parameters;
    if (!undo) parameters = {Field::of(std::string(stateName(state))), Field::of(by)};
    parameters.push_back(Field::of(id));
    if (!update.execute(std::move(parameters))) {
        error = describe(update, std::string(texts::cannotWrite));
        return false;
    }
    // The id is the primary key, so the count is 0 or 1. The connection counts rows found and not
    // rows changed, so 0 means that there is no such pair, and repeating the same decision within
    // one second still gives 1.
    if (update.affectedRows() != 1) {
        error = std::string(texts::noPair) + std::to_string(id);
        return false;
    }
    return true;
}

// The connection passes to the journal object, which closes it; on failure null is returned with
// the `error` that connectTo() set.
std::unique_ptr<Journal> openMariadbJournal(const std::string& url, std::string& error)
{
    MYSQL* connection = connectTo(url, error);
    if (connection == nullptr) return nullptr;
    return std::make_unique<MariadbJournal>(connection, url);
}

} // namespace journal
