// The decisions journal: every pair of lines the checker asked an operator
// about, kept as exact bytes until a person decides it identical or
// different, shared by many judge runs at once. One interface for every kind
// of journal; the kind is chosen by the journal's name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace journal {

enum class PairState { Pending, Identical, Different };

// "pending", "identical", "different": the words a journal stores.
const char* stateName(PairState state);
std::optional<PairState> stateFromName(const std::string& name);

// The two lines of one question, as the checker read them (code page 866).
struct LinePair {
    std::string outputLine;
    std::string answerLine;
    bool operator==(const LinePair&) const = default;
};

// Where a pair was met: the test's input and answer file names, and what
// the judge tells of the run (a feedback folder's path, or ejudge's run and
// test numbers); empty when it tells nothing. One test met by many runs is
// one sighting for each run.
struct Sighting {
    std::string input;
    std::string answer;
    std::string run = {};
};

// One record of the journal, as the review page shows it.
struct PairRecord {
    std::int64_t id = 0;
    LinePair lines;
    PairState state = PairState::Pending;
    std::string firstSeen; // UTC, ISO 8601
    std::string lastSeen;
    std::int64_t runs = 0;
    std::string decidedBy; // empty while pending
    std::string decidedAt;
    std::vector<Sighting> tests;
};

// What the review page shows: one page of the pairs that match.
struct PairQuery {
    bool decided = false;          // pending pairs, or the decided ones
    std::vector<std::int64_t> ids; // when not empty: these pairs only, in either state
    std::string text;              // bytes one of the two lines holds (code page 866); empty: any
    std::string test;              // text one of the pair's sightings holds; empty: any
    std::size_t offset = 0;        // in the order of list()
    std::size_t limit = 100;
};

struct PairPage {
    std::vector<PairRecord> records;
    std::size_t total = 0; // the pairs that match, on every page
};

// True when the sighting holds `text` in one of its fields (the test's
// input or answer name, the run); every text holds the empty one.
bool sightingHolds(const Sighting& sighting, const std::string& text);
// True when the record is one that the query asks for (offset and limit aside).
bool recordMatches(const PairRecord& record, const PairQuery& query);

// What the journal knows of one pair, for one run.
struct PairStatus {
    std::int64_t id = 0;            // 0: not known (the journal has never seen the pair)
    std::optional<PairState> state; // nullopt: the journal has never seen the pair
    // A sighting of this very run is recorded already: the run is judged
    // again (a rejudge). Only for a sighting that names its run.
    bool seenByRun = false;
};

// What came of a decision. A decision names the state its pairs were shown
// in (`seen`): one taken on a page older than another juror's decision is
// refused instead of silently replacing it.
enum class Decided {
    Recorded, // written; a pair already in the state decided counts too, and keeps its decider
    Changed,  // a pair is in neither `seen` nor the state decided: nothing written
    NoPair,   // a pair does not exist: nothing written
    Failed,   // the journal could not be read or written
};

class Journal {
public:
    virtual ~Journal() = default;

    // --- for the adapter
    // The state of a pair, or nullopt when the journal has never seen it.
    virtual std::optional<PairState> lookup(const LinePair& pair, std::string& error) = 0;
    // What the journal knows of each of `pairs`, in order, for the run of
    // `sighting`; nullopt with `error` set on failure. This default asks
    // `lookup` pair by pair and knows neither ids nor earlier sightings; the
    // SQLite and MariaDB journals ask their database for all of them at once.
    virtual std::optional<std::vector<PairStatus>> lookupRun(const std::vector<LinePair>& pairs,
                                                             const Sighting& sighting, std::string& error);
    // Records one judge run that met `pairs` (each once) in the test named by
    // `sighting`: new pairs become pending, every pair's last-seen time and
    // run count move on, all at once or not at all. Returns the pairs' ids in
    // order, empty with `error` set on failure.
    virtual std::vector<std::int64_t> recordRun(const std::vector<LinePair>& pairs, const Sighting& sighting,
                                                std::string& error) = 0;

    // --- for the review page
    // Every pair, pending first (oldest first), then decided (latest first).
    virtual std::optional<std::vector<PairRecord>> list(std::string& error) = 0;
    // Decides a pair that was shown in state `seen`, or with Pending takes
    // its decision back. `error` is set for every outcome but Recorded.
    virtual Decided decide(std::int64_t id, PairState seen, PairState state, const std::string& by,
                           std::string& error) = 0;
    // One page of the pairs that `query` asks for, with their tests. This
    // default filters the whole list in memory; a journal that can ask its
    // database for the page alone does so.
    virtual std::optional<PairPage> query(const PairQuery& query, std::string& error);
    // Decides every pair of `ids`, all shown in state `seen`, as one
    // decision. This default decides them one after another and stops at the
    // first that is not recorded; a journal with transactions decides all or
    // none.
    virtual Decided decideAll(const std::vector<std::int64_t>& ids, PairState seen, PairState state,
                              const std::string& by, std::string& error);
};

// Opens the journal that `name` names: mariadb://HOST[:PORT]/DATABASE?options=FILE
// for a journal on a MariaDB server, shared by every judging machine (its
// tables made when missing); else the path of a SQLite file on this machine,
// created when it does not exist or is empty. Null with `error` set when it
// cannot be reached or opened for writing, when a file is some other database
// or no database at all, or sits on a network filesystem, and when the option
// file is not a regular file for its owner alone.
//
// Each operation on a server is bounded on its own (5 s to connect, 10 s for
// each wait on the server), and a connection that the server has dropped
// meanwhile is made anew: what a long-lived user such as the review page
// needs.
std::unique_ptr<Journal> openJournal(const std::string& name, std::string& error);

// Opens the journal for one judge run, which opens it, looks its pairs up,
// records them at most once and closes it. On a server all of the run's work
// with it (connecting, every look-up, the record) shares one budget of time,
// runJournalSeconds unless the environment's CHECKER_JOURNAL_SECONDS names
// another whole number of seconds from 1 to 3600; what the run does between
// the operations does not count. Past the budget the operation under way
// fails at once and says so; a connection lost mid-run is not made anew,
// since a new one would be outside the run's transaction. A server that
// refuses the connection for having too many (errors 1040 and 1203) is
// asked again with a growing pause while the budget lasts. A journal file
// behaves as with openJournal.
std::unique_ptr<Journal> openJournalForRun(const std::string& name, std::string& error);
inline constexpr int runJournalSeconds = 12;

} // namespace journal
