#include "journal/decisions.h"

#include <malloc.h>
#include <unistd.h>

#include <vector>

#include "journal/journal.h"
#include "journal/operator.h"
#include "judge/feedback.h"
#include "judge/io.h"
#include "judge/texts.h"
#include "library/codepage.h"

namespace journal {

using judge::CheckerCall;
using judge::CheckerRun;
using judge::Workdir;
namespace {

// What the operator met in one adapter run, pair by pair in the order met,
// with the journal's state of each (nullopt: nobody has decided it).
struct Questions {
    std::vector<LinePair> met;
    std::vector<std::optional<PairState>> states;
    bool undecidedMet = false;
};

// One pass: a pair decided identical is accepted and one decided different
// refused; an undecided pair is accepted when `acceptUndecided`, else refused.
bool runPass(const CheckerCall& base, Workdir& folder, Journal& journal, Questions& questions, bool acceptUndecided,
             CheckerRun& run)
{
    folder.discard(judge::resultName);
    folder.discard(judge::consoleName);
    folder.discard(judge::reportName);
    CheckerCall call = base;
    call.console = folder.createConsole(judge::consoleName, run.error);
    if (call.console < 0) return false;
    std::string lookupError;
    auto reply = [&](const LinePair& pair) {
        std::size_t known = 0;
        while (known < questions.met.size() && !(questions.met[known] == pair)) ++known;
        if (known == questions.met.size()) {
            std::optional<PairState> state = journal.lookup(pair, lookupError);
            // Refused, which ends the checker; the run then fails.
            if (!lookupError.empty()) return false;
            questions.met.push_back(pair);
            questions.states.push_back(state == PairState::Pending ? std::nullopt : state);
        }
        std::optional<PairState> state = questions.states[known];
        if (!state) {
            questions.undecidedMet = true;
            return acceptUndecided;
        }
        return *state == PairState::Identical;
    };
    std::string screen;
    run.status = runAsOperator(call, folder, reply, screen, run.error);
    close(call.console);
    run.console = screen + folder.read(judge::consoleName).value_or(std::string());
    if (!lookupError.empty()) {
        run.status.reset();
        run.error = lookupError;
    }
    return run.status.has_value();
}

// A pass that did not end with a verdict (killed, crashed, failed, no result
// file) is a failure of the checking: what it met is not recorded, and its
// status tells the failure.
bool endedWithVerdict(const CheckerRun& run, Workdir& folder)
{
    return judge::isVerdict(*run.status, folder.read(judge::resultName));
}

} // namespace

CheckerRun judgeWithDecisions(const std::string& journalName, const CheckerCall& call, Workdir& folder,
                              const Sighting& sighting)
{
    CheckerRun run;
    // SQLite takes and frees a block of some 160 KB for every pair it
    // records; with the allocator's default the heap shrinks after each, and
    // its pages fault in again for the next.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    std::unique_ptr<Journal> journal = openJournal(journalName, run.error);
    if (!journal) return run;
    Questions questions;
    if (!runPass(call, folder, *journal, questions, true, run) || !endedWithVerdict(run, folder)) return run;
    if (questions.undecidedMet &&
        (!runPass(call, folder, *journal, questions, false, run) || !endedWithVerdict(run, folder)))
        return run;
    std::vector<std::int64_t> ids = journal->recordRun(questions.met, sighting, run.error);
    if (!run.error.empty()) {
        run.status.reset();
        return run;
    }
    for (std::size_t i = 0; i < questions.met.size() && i < ids.size(); ++i) {
        if (questions.states[i]) continue;
        namespace texts = judge::texts;
        run.pending += std::string(texts::pendingPair) + std::to_string(ids[i]) + std::string(texts::awaitsReview) +
                       journalName + std::string(texts::andWasRefused) + std::string(texts::pendingOutputLine) +
                       library::utf8FromCp866(questions.met[i].outputLine) + "\n" +
                       std::string(texts::pendingAnswerLine) + library::utf8FromCp866(questions.met[i].answerLine) +
                       "\n";
    }
    return run;
}

} // namespace journal
