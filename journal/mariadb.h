// The decisions journal on a MariaDB server, shared by every judging machine
// of a contest: the same pairs, states and sightings as the journal file,
// kept in two InnoDB tables that many runs on many machines write at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace journal {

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
// Connects and creates the tables when the database has none yet. Every
// fault (no server, a wrong password, a server that stops answering) gives
// null with `error` set, within the time limits. Without `runBudget` (the
// review page) each operation is bounded on its own and a connection that
// the server has dropped is made anew when an operation finds it gone; with
// it (a judge run) every operation, the connection's own included, draws on
// that one budget, as openJournalForRun describes.
std::unique_ptr<Journal> openMariadbJournal(const std::string& url,
                                            std::optional<std::chrono::milliseconds> runBudget, std::string& error);

} // namespace journal
