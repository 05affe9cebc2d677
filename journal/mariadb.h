// The decisions journal on a MariaDB server, shared by every judging machine
// of a contest: the same pairs, states and sightings as the journal file,
// kept in two InnoDB tables that many runs on many machines write at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter/journal.h"

struct st_mysql; // the client library's connection

namespace adapter {

// --- the journal's name
// mariadb://HOST[:PORT]/DATABASE?options=FILE, where FILE is a client option
// file whose [client] group holds the user, the password and TLS settings.
struct MariadbAddress {
    std::string host;
    unsigned port = 0; // 0: the client's default
    std::string database;
    std::string optionsFile;
};

constexpr const char* mariadbScheme = "mariadb://";
inline bool isMariadbUrl(const std::string& name) { return name.starts_with(mariadbScheme); }
// Nullopt with `error` set when the URL is malformed, names a database or
// host outside the plain patterns, or carries a user or password; the
// message never repeats the URL, which may hold a password.
std::optional<MariadbAddress> parseMariadbUrl(const std::string& url, std::string& error);

// --- the journal
class MariadbJournal {
public:
    // Connects and creates the tables when the database has none yet. Every
    // fault (no server, a wrong password, a server that stops answering)
    // gives nullopt with `error` set, within the client's time limits.
    static std::optional<MariadbJournal> open(const std::string& url, std::string& error);

    MariadbJournal(MariadbJournal&& other) noexcept;
    MariadbJournal& operator=(MariadbJournal&& other) noexcept;
    MariadbJournal(const MariadbJournal&) = delete;
    MariadbJournal& operator=(const MariadbJournal&) = delete;
    ~MariadbJournal();

    // The same contracts as the journal file's.
    std::optional<PairState> lookup(const LinePair& pair, std::string& error);
    std::vector<std::int64_t> recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                        std::string& error);
    std::optional<std::vector<PairRecord>> list(std::string& error);
    bool decide(std::int64_t id, PairState state, const std::string& by, std::string& error);

private:
    explicit MariadbJournal(st_mysql* connection) : connection_(connection) {}
    st_mysql* connection_ = nullptr;
};

} // namespace adapter
