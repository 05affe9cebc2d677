// The decisions journal as one SQLite file per problem, in write-ahead
// logging so that many judge runs share it at once.
#pragma once

#include <memory>
#include <string>

#include "journal/journal.h"

namespace journal {

// Opens the SQLite journal at `path`, as openJournal describes.
std::unique_ptr<Journal> openSqliteJournal(const std::string& path, std::string& error);

} // namespace journal
