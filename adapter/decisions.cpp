#include "adapter/decisions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "adapter/feedback.h"
#include "adapter/io.h"
#include "adapter/journal.h"
#include "adapter/operator.h"
#include "adapter/workdir.h"
#include "journal/mariadb.h"

namespace adapter {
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
template <typename AnyJournal>
bool runPass(const CheckerCall& base, AnyJournal& journal, Questions& questions, bool acceptUndecided, DecidedRun& run)
{
    unlink(workPath(resultName).c_str());
    unlink(workPath(consoleName).c_str());
    CheckerCall call = base;
    call.console = open(workPath(consoleName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (call.console < 0) {
        run.error = "cannot create " + workPath(consoleName) + ": " + std::strerror(errno);
        return false;
    }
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
    run.status = runAsOperator(call, reply, screen, run.error);
    close(call.console);
    run.console = screen + readFile(workPath(consoleName)).value_or(std::string());
    if (!lookupError.empty()) {
        run.status.reset();
        run.error = lookupError;
    }
    return run.status.has_value();
}

template <typename AnyJournal>
DecidedRun judgeWith(const std::string& journalPath, const CheckerCall& call, const std::string& input,
                     const std::string& answer)
{
    DecidedRun run;
    std::optional<AnyJournal> journal = AnyJournal::open(journalPath, run.error);
    if (!journal) return run;
    Questions questions;
    if (!runPass(call, *journal, questions, true, run)) return run;
    if (questions.undecidedMet && !runPass(call, *journal, questions, false, run)) return run;
    std::vector<std::int64_t> ids = journal->recordRun(questions.met, {input, answer}, run.error);
    if (!run.error.empty()) {
        run.status.reset();
        return run;
    }
    for (std::size_t i = 0; i < questions.met.size() && i < ids.size(); ++i) {
        if (questions.states[i]) continue;
        run.pending += "pair " + std::to_string(ids[i]) + " awaits review in the decisions journal " + journalPath +
                       " and was refused:\n  output line: " + utf8FromCp866(questions.met[i].outputLine) +
                       "\n  answer line: " + utf8FromCp866(questions.met[i].answerLine) + "\n";
    }
    return run;
}

} // namespace

DecidedRun judgeWithDecisions(const std::string& journalPath, const CheckerCall& call, const std::string& input,
                              const std::string& answer)
{
    if (isMariadbUrl(journalPath)) {
#ifdef CHECKER_WITH_MARIADB
        return judgeWith<MariadbJournal>(journalPath, call, input, answer);
#else
        DecidedRun run;
        run.error = "this checker-validator was built without the MariaDB client: decisions=mariadb:// cannot be used";
        return run;
#endif
    }
    return judgeWith<Journal>(journalPath, call, input, answer);
}

} // namespace adapter
