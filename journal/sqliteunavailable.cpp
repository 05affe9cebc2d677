// The SQLite journal where the build has no SQLite for its target (a cross
// build without the target's libsqlite3.a): opening one fails the run.
#include "journal/sqlitejournal.h"

namespace journal {

std::unique_ptr<Journal> openSqliteJournal(const std::string& path, std::string& error)
{
    error = "cannot use the decisions journal " + path + ": this checker-validator was built without SQLite";
    return nullptr;
}

} // namespace journal
