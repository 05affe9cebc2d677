#include "journal/journal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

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

bool sightingHolds(const Sighting& sighting, const std::string& text)
{
    return sighting.input.find(text) != std::string::npos || sighting.answer.find(text) != std::string::npos ||
           sighting.run.find(text) != std::string::npos;
}

bool recordMatches(const PairRecord& record, const PairQuery& query)
{
    if (!query.ids.empty()) {
        if (std::find(query.ids.begin(), query.ids.end(), record.id) == query.ids.end()) return false;
    } else if ((record.state != PairState::Pending) != query.decided) {
        return false;
    }
    if (!query.text.empty() && record.lines.outputLine.find(query.text) == std::string::npos &&
        record.lines.answerLine.find(query.text) == std::string::npos)
        return false;
    if (query.test.empty()) return true;
    return std::any_of(record.tests.begin(), record.tests.end(),
                       [&](const Sighting& sighting) { return sightingHolds(sighting, query.test); });
}

std::optional<PairPage> Journal::query(const PairQuery& query, std::string& error)
{
    std::optional<std::vector<PairRecord>> records = list(error);
    if (!records) return std::nullopt;
    PairPage page;
    for (PairRecord& record : *records) {
        if (!recordMatches(record, query)) continue;
        if (page.total >= query.offset && page.records.size() < query.limit) page.records.push_back(std::move(record));
        ++page.total;
    }
    return page;
}

std::optional<std::vector<PairStatus>> Journal::lookupRun(const std::vector<LinePair>& pairs, const Sighting&,
                                                         std::string& error)
{
    std::vector<PairStatus> statuses;
    statuses.reserve(pairs.size());
    for (const LinePair& pair : pairs) {
        std::optional<PairState> state = lookup(pair, error);
        if (!error.empty()) return std::nullopt;
        statuses.push_back({0, state, false});
    }
    return statuses;
}

Decided Journal::decideAll(const std::vector<std::int64_t>& ids, PairState seen, PairState state,
                           const std::string& by, std::string& error)
{
    for (std::int64_t id : ids)
        if (Decided decided = decide(id, seen, state, by, error); decided != Decided::Recorded) return decided;
    return Decided::Recorded;
}

std::unique_ptr<Journal> openJournal(const std::string& name, std::string& error)
{
    if (isMariadbUrl(name)) return openMariadbJournal(name, std::nullopt, error);
    return openSqliteJournal(name, error);
}

std::unique_ptr<Journal> openJournalForRun(const std::string& name, std::string& error)
{
    if (!isMariadbUrl(name)) return openSqliteJournal(name, error);
    int seconds = runJournalSeconds;
    if (const char* setting = std::getenv("CHECKER_JOURNAL_SECONDS"); setting != nullptr) {
        int value = 0;
        const char* end = setting + std::strlen(setting);
        auto [stop, fault] = std::from_chars(setting, end, value);
        if (fault == std::errc() && stop == end && value >= 1 && value <= 3600) seconds = value;
    }
    return openMariadbJournal(name, std::chrono::seconds(seconds), error);
}

} // namespace journal
