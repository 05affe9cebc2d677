// The SQLite journal where the build has no SQLite for its target (a cross
// build without the target's libsqlite3.a): opening one fails the run.
#include "journal/sqlitejournal.h"
#include "journal/texts.h"

namespace journal {

std::unique_ptr<Journal> openSqliteJournal(const std::string& path, std::string& error)
{
    error = std::string(texts::cannotUse) + path + std::string(texts::builtWithoutSqlite);
    return nullptr;
}

} // namespace journal
