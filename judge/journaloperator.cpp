#include "judge/journaloperator.h"

#include <malloc.h>

#include <utility>

#include "judge/texts.h"
#include "library/codepage.h"
#include "library/verdict.h"

namespace judge {
namespace {

// Pairs looked up together at most: a long run that meets a pair decided
// different stops near it, and what is held for the pairs not looked up yet
// stays small.
constexpr std::size_t batchSize = 256;

// The pair's bytes as one key: the output line's length first, so that no
// two pairs share one.
std::string keyOf(const journal::LinePair& pair)
{
    return std::to_string(pair.outputLine.size()) + ":" + pair.outputLine + pair.answerLine;
}

bool undecided(const journal::PairStatus& status)
{
    return !status.state || *status.state == journal::PairState::Pending;
}

bool isFailure(library::Verdict verdict) { return library::lookOf(verdict).kind == library::VerdictKind::Failure; }

} // namespace

JournalOperator::JournalOperator(journal::Journal& journal, std::string journalName, journal::Sighting sighting,
                                 library::Console& console, library::MemoryTerminal& screen)
    : journal_(journal), journalName_(std::move(journalName)), sighting_(std::move(sighting)), console_(console),
      screen_(screen)
{
    // SQLite takes and frees a block of some 160 KB for every pair it
    // records; with the allocator's default the heap shrinks after each, and
    // its pages fault in again for the next.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

checker::Reply JournalOperator::decide(const checker::Question& question)
{
    if (stopped_ || !error_.empty()) return checker::Reply::Refuse;
    checker::showQuestion(console_, question.rawOutputLine, question.rawAnswerLine);
    const std::size_t shown = screen_.text().size();
    // Accepted for now, as a person would type it: whether it stands is known
    // once the pair is looked up.
    console_.writeLine("Y");
    journal::LinePair pair{std::string(question.rawOutputLine.view()), std::string(question.rawAnswerLine.view())};
    // A pair met again is decided as it was the first time, which came first.
    if (known_.insert(keyOf(pair)).second) {
        met_.push_back(std::move(pair));
        waiting_.push_back({question.ifRefused(), shown});
        if (waiting_.size() >= batchSize) lookUp();
    }
    return stopped_ || !error_.empty() ? checker::Reply::Refuse : checker::Reply::Accept;
}

void JournalOperator::lookUp()
{
    if (waiting_.empty() || stopped_ || !error_.empty()) return;
    const std::size_t first = statuses_.size();
    const std::vector<journal::LinePair> batch(met_.begin() + static_cast<std::ptrdiff_t>(first), met_.end());
    std::optional<std::vector<journal::PairStatus>> found = journal_.lookupRun(batch, sighting_, error_);
    if (!found || found->size() != batch.size()) {
        if (error_.empty()) error_ = std::string(texts::journalAnsweredOtherPairs);
        return;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const journal::PairStatus& status = (*found)[i];
        statuses_.push_back(status);
        const bool different = status.state == journal::PairState::Different;
        if (!refusal_ && (different || undecided(status))) refusal_ = std::move(waiting_[i]);
        if (different) {
            // The run stops at this pair: those behind it were never met.
            stopped_ = true;
            met_.resize(statuses_.size());
            break;
        }
    }
    waiting_.clear();
}

JournalOperator::Conclusion JournalOperator::conclude(const checker::Outcome& checkEnd)
{
    lookUp();
    if (!error_.empty()) return {checkEnd, {}, error_};
    // A check that failed before a pair decided different stopped it is a
    // failure of the checking, whatever pairs it met: it records nothing.
    if (!stopped_ && isFailure(checkEnd.verdict)) return {checkEnd, {}, {}};
    Conclusion conclusion{refusal_ ? refusal_->outcome : checkEnd, {}, {}};
    if (refusal_) {
        // The console as the refusal left it: the question answered N.
        screen_.cut(refusal_->shown);
        console_.writeLine("N");
    }

    // A pair this very run has met already needs no new sighting.
    std::vector<journal::LinePair> unseen;
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < met_.size(); ++i) {
        if (statuses_[i].seenByRun) continue;
        unseen.push_back(met_[i]);
        where.push_back(i);
    }
    if (!unseen.empty()) {
        std::string error;
        std::vector<std::int64_t> ids = journal_.recordRun(unseen, sighting_, error);
        if (!error.empty()) return {checkEnd, {}, error};
        for (std::size_t k = 0; k < where.size() && k < ids.size(); ++k) statuses_[where[k]].id = ids[k];
    }
    for (std::size_t i = 0; i < met_.size(); ++i) {
        if (!undecided(statuses_[i])) continue;
        conclusion.pending += std::string(texts::pendingPair) + std::to_string(statuses_[i].id) +
                              std::string(texts::awaitsReview) + journalName_ + std::string(texts::andWasRefused) +
                              std::string(texts::pendingOutputLine) + library::utf8FromCp866(met_[i].outputLine) +
                              "\n" + std::string(texts::pendingAnswerLine) +
                              library::utf8FromCp866(met_[i].answerLine) + "\n";
    }
    return conclusion;
}

} // namespace judge
