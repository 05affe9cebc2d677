// The journal's own costs for one judge run, per journal kind (a SQLite file
// or a mariadb:// URL), timed inside one process so that nothing else of a
// run counts:
//   - a decided rejudge: openJournalForRun, lookupRun of the run's 30 pairs
//     (all decided, all seen by this run), closed; nothing is written;
//   - a run that records: the same for a new run, then recordRun of its 30
//     pairs (one transaction), closed;
//   - one durable commit: recordRun of one new pair on an open journal.
//
//     journal_bench JOURNAL [RUNS]
//
// JOURNAL is made when missing; its pairs are seeded first. Prints the median
// and the quartiles of RUNS runs (default 200) of each, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what, const std::string& error)
{
    std::fprintf(stderr, "journal_bench: %s: %s\n", what.c_str(), error.c_str());
    std::exit(1);
}

std::vector<journal::LinePair> typicalPairs()
{
    std::vector<journal::LinePair> pairs;
    for (int i = 0; i < 30; ++i)
        pairs.push_back({"name" + std::to_string(i) + " = 'Done'", "NAME" + std::to_string(i) + "='done'"});
    return pairs;
}

void report(const char* what, std::vector<double> milliseconds)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    auto at = [&](double q) { return milliseconds[static_cast<std::size_t>(q * (milliseconds.size() - 1))]; };
    std::printf("%-26s median %7.3f ms  (quartiles %.3f to %.3f)\n", what, at(0.5), at(0.25), at(0.75));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: journal_bench JOURNAL [RUNS]\n");
        return 2;
    }
    const std::string name = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const std::vector<journal::LinePair> pairs = typicalPairs();
    const journal::Sighting rejudged{"tests/07.in", "tests/07.ans", "/judgings/7/feedback"};

    std::string error;
    {
        std::unique_ptr<journal::Journal> seed = journal::openJournal(name, error);
        if (!seed) fail("open", error);
        std::vector<std::int64_t> ids = seed->recordRun(pairs, rejudged, error);
        if (ids.size() != pairs.size()) fail("seed", error);
        if (seed->decideAll(ids, journal::PairState::Pending, journal::PairState::Identical, "bench", error) ==
            journal::Decided::Failed)
            fail("decide", error);
    }

    std::vector<double> rejudge, record, commit;
    auto since = [](Clock::time_point started) {
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    for (int run = 0; run < runs; ++run) {
        Clock::time_point started = Clock::now();
        {
            std::unique_ptr<journal::Journal> journal = journal::openJournalForRun(name, error);
            if (!journal) fail("open for a run", error);
            std::optional<std::vector<journal::PairStatus>> statuses = journal->lookupRun(pairs, rejudged, error);
            if (!statuses) fail("lookupRun", error);
            for (const journal::PairStatus& status : *statuses)
                if (!status.seenByRun || status.state != journal::PairState::Identical) fail("lookupRun", "not seen");
        }
        rejudge.push_back(since(started));
    }
    for (int run = 0; run < runs; ++run) {
        const journal::Sighting fresh{"tests/07.in", "tests/07.ans", "/judgings/new/" + std::to_string(run)};
        Clock::time_point started = Clock::now();
        {
            std::unique_ptr<journal::Journal> journal = journal::openJournalForRun(name, error);
            if (!journal) fail("open for a run", error);
            if (!journal->lookupRun(pairs, fresh, error)) fail("lookupRun", error);
            if (journal->recordRun(pairs, fresh, error).size() != pairs.size()) fail("recordRun", error);
        }
        record.push_back(since(started));
    }
    {
        std::unique_ptr<journal::Journal> journal = journal::openJournal(name, error);
        if (!journal) fail("open", error);
        for (int run = 0; run < runs; ++run) {
            const journal::LinePair one{"commit = " + std::to_string(run) + "." + std::to_string(Clock::now().time_since_epoch().count()),
                                        "COMMIT=0"};
            Clock::time_point started = Clock::now();
            if (journal->recordRun({one}, {"c.in", "c.ans", "commit"}, error).size() != 1) fail("commit", error);
            commit.push_back(since(started));
        }
    }
    std::printf("%s, %d runs each\n", name.starts_with("mariadb://") ? "MariaDB" : "SQLite", runs);
    report("decided rejudge", rejudge);
    report("run recording 30 pairs", record);
    report("one durable commit", commit);
    return 0;
}
