#include "journal/journal.h"

#include "journal/mariadb.h"
#include "journal/sqlitejournal.h"

namespace journal {

const char* stateName(PairState state)
{
    switch (state) {
    case PairState::Identical: return "identical";
    case PairState::Different: return "different";
    case PairState::Pending: break;
    }
    return "pending";
}

std::optional<PairState> stateFromName(const std::string& name)
{
    for (PairState state : {PairState::Pending, PairState::Identical, PairState::Different})
        if (name == stateName(state)) return state;
    return std::nullopt;
}

std::unique_ptr<Journal> openJournal(const std::string& name, std::string& error)
{
    if (isMariadbUrl(name)) return openMariadbJournal(name, error);
    return openSqliteJournal(name, error);
}

} // namespace journal
