// A build without MariaDB's client library: a journal on a server cannot be
// opened, and the run fails saying so.
#include "journal/mariadb.h"

namespace journal {

std::unique_ptr<Journal> openMariadbJournal(const std::string&, std::string& error)
{
    error = "this program was built without MariaDB's client library (libmariadb-dev): a journal on a server "
            "(mariadb://) cannot be used";
    return nullptr;
}

} // namespace journal
