// The decisions run: the journal as the run's operator. Every pair the
// comparison cannot settle is met as a person would meet it (the question
// and the answer go into the console's text), looked up in the journal with
// the run's other pairs, a batch at a time, and decided by its state: a
// pair decided identical is accepted, one decided different refused, and a
// pair nobody has decided yet is recorded as pending and refused. The pairs
// behind the first undecided one are still met and recorded, so that a
// person decides them all at once; the verdict is the one its refusal gives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "checker/operator.h"
#include "journal/journal.h"
#include "library/console.h"
#include "library/memoryterminal.h"

namespace judge {

class JournalOperator final : public checker::Operator {
public:
    // `journalName` names the journal in the feedback; `sighting` is the
    // test and run this run records. The questions and their answers go to
    // `console`, which shows on `screen`.
    JournalOperator(journal::Journal& journal, std::string journalName, journal::Sighting sighting,
                    library::Console& console, library::MemoryTerminal& screen);

    checker::Reply decide(const checker::Question& question) override;

    // What the run comes to with the journal's decisions.
    struct Conclusion {
        checker::Outcome outcome;
        std::string pending; // judgemessage.txt's lines on the pairs that await a person
        std::string error;   // not empty: the journal failed, and nothing was recorded
    };
    // Once the check has ended with `checkEnd`: looks up what is left,
    // records the pairs met (nothing when every one was decided and this
    // run had met it already), and tells the verdict. A check that failed
    // before any pair refused it records nothing: its end stays the outcome.
    Conclusion conclude(const checker::Outcome& checkEnd);

private:
    // The run's outcome had this pair been refused, and how much of the
    // console's text stood before the answer to it.
    struct Refusal {
        checker::Outcome outcome;
        std::size_t shown = 0;
    };

    // The pairs met and not yet looked up, all at once.
    void lookUp();

    journal::Journal& journal_;
    std::string journalName_;
    journal::Sighting sighting_;
    library::Console& console_;
    library::MemoryTerminal& screen_;
    // The distinct pairs met, in order, and what the journal said of the
    // first ones; the refusals of those not looked up yet.
    std::vector<journal::LinePair> met_;
    std::unordered_set<std::string> known_;
    std::vector<journal::PairStatus> statuses_;
    std::vector<Refusal> waiting_;
    // Where the verdict is decided: the first pair that is not identical.
    std::optional<Refusal> refusal_;
    // The first pair decided different, where the run stops.
    bool stopped_ = false;
    std::string error_;
};

} // namespace judge
