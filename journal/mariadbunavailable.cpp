// A build without MariaDB's client library: a journal on a server cannot be
// opened, and the run fails saying so.
#include "journal/mariadb.h"
#include "journal/texts.h"

namespace journal {

std::unique_ptr<Journal> openMariadbJournal(const std::string&, std::optional<std::chrono::milliseconds>,
                                            std::string& error)
{
    error = std::string(texts::builtWithoutMariadb);
    return nullptr;
}

} // namespace journal
