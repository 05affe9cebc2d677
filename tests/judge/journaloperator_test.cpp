// The journal as the run's operator, on a journal in memory: which pair
// decides the verdict, which pairs are recorded, what the judge's log shows,
// and how many requests the journal gets.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "checker/driver.h"
#include "judge/journaloperator.h"
#include "library/bytesource.h"
#include "library/memoryterminal.h"
#include "library/runframe.h"

namespace {

using journal::LinePair;
using journal::PairState;
using journal::PairStatus;

// A journal that knows the states the test gives it, and counts requests.
class GivenJournal final : public journal::Journal {
public:
    std::map<std::string, PairStatus> known; // by output line
    bool lookupFails = false;
    int lookups = 0;
    std::vector<std::vector<std::string>> recorded; // the output lines of each recordRun

    std::optional<PairState> lookup(const LinePair& pair, std::string&) override
    {
        auto found = known.find(pair.outputLine);
        return found == known.end() ? std::nullopt : found->second.state;
    }
    std::optional<std::vector<PairStatus>> lookupRun(const std::vector<LinePair>& pairs, const journal::Sighting&,
                                                     std::string& error) override
    {
        ++lookups;
        if (lookupFails) {
            error = "the journal is gone";
            return std::nullopt;
        }
        std::vector<PairStatus> statuses;
        for (const LinePair& pair : pairs) {
            auto found = known.find(pair.outputLine);
            statuses.push_back(found == known.end() ? PairStatus{} : found->second);
        }
        return statuses;
    }
    std::vector<std::int64_t> recordRun(const std::vector<LinePair>& pairs, const journal::Sighting&,
                                        std::string&) override
    {
        recorded.emplace_back();
        std::vector<std::int64_t> ids;
        for (const LinePair& pair : pairs) {
            recorded.back().push_back(pair.outputLine);
            ids.push_back(100 + static_cast<std::int64_t>(ids.size()));
        }
        return ids;
    }
    std::optional<std::vector<journal::PairRecord>> list(std::string&) override { return {}; }
    journal::Decided decide(std::int64_t, PairState, PairState, const std::string&, std::string&) override
    {
        return journal::Decided::Failed;
    }
};

// A fault of a file, thrown out of the check to the test.
struct Ended {
    library::Verdict verdict;
    std::string comment;
};
class ThrowingEnd final : public library::RunEnding {
public:
    void endWith(library::Verdict verdict, std::string_view comment) override
    {
        throw Ended{verdict, std::string(comment)};
    }
};

// One run over the output and the answer in memory, the journal deciding.
struct Judged {
    judge::JournalOperator::Conclusion conclusion;
    std::string log; // the console's text
};

Judged judgeWith(GivenJournal& journal, const std::string& output, const std::string& answer)
{
    library::prepareFloatingPoint();
    library::MemoryTerminal screen;
    ThrowingEnd end;
    library::Run run({}, screen, nullptr, &end);
    library::MemorySource outputBytes(output), answerBytes(answer);
    judge::JournalOperator decides(journal, "j.sqlite", {"in", "ans", "run"}, run.console, screen);
    checker::Outcome outcome;
    try {
        run.outputReader.open(outputBytes, "output", library::StreamRole::Output);
        run.answerReader.open(answerBytes, "answer", library::StreamRole::Answer);
        outcome = checker::checkAnswer(run, decides);
    } catch (const Ended& ended) {
        outcome.verdict = ended.verdict;
        outcome.comment = library::Text(ended.comment);
    }
    Judged judged{decides.conclude(outcome), {}};
    judged.log = screen.text();
    return judged;
}

PairStatus decided(PairState state, bool seenByRun = false) { return {7, state, seenByRun}; }

TEST(JournalOperator, TheFirstPairThatIsNotIdenticalDecidesAndThePairsMetAreRecorded)
{
    const PairStatus identical = decided(PairState::Identical), different = decided(PairState::Different),
                     pending = decided(PairState::Pending), unknown{};
    struct Case {
        const char* name;
        std::vector<PairStatus> states; // of the pairs a, b, c, d in turn
        int verdict;
        int refusedLine; // the output line of the pair that decided; 0: none
        std::vector<std::string> recorded;
        std::vector<std::string> pending; // the pairs that await a person
        std::string lastAnswer;           // of the questions in the log
    };
    const Case cases[] = {
        {"all identical", {identical, identical, identical, identical}, 0, 0, {"a", "b", "c", "d"}, {}, "Y"},
        {"one never seen", {identical, unknown, identical, identical}, 7, 3, {"a", "b", "c", "d"}, {"b"}, "N"},
        // The run stops at a pair decided different: those behind are never met.
        {"a different one stops the run", {identical, different, unknown, identical}, 7, 3, {"a", "b"}, {}, "N"},
        // The verdict is the first undecided pair's; the run goes on to meet
        // the others, up to one decided different.
        {"undecided, then different", {pending, identical, different, unknown}, 7, 2, {"a", "b", "c"}, {"a"}, "N"},
        {"several undecided", {unknown, pending, identical, unknown}, 7, 2, {"a", "b", "c", "d"}, {"a", "b", "d"}, "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GivenJournal journal;
        const char* names[] = {"a", "b", "c", "d"};
        for (std::size_t i = 0; i < 4; ++i) journal.known[names[i]] = c.states[i];
        // A right size line first, so that a refusal leaves a point.
        Judged judged = judgeWith(journal, "TYPE T = 8 BITS\r\na\r\nb\r\nc\r\nd\r\n", "8\r\nA1\r\nB1\r\nC1\r\nD1\r\n");
        ASSERT_TRUE(judged.conclusion.error.empty()) << judged.conclusion.error;
        EXPECT_EQ(static_cast<int>(judged.conclusion.outcome.verdict), c.verdict);
        EXPECT_EQ(judged.conclusion.outcome.places.dump.output.line, c.refusedLine);
        EXPECT_EQ(journal.lookups, 1);
        ASSERT_EQ(journal.recorded.size(), 1u);
        EXPECT_EQ(journal.recorded[0], c.recorded);
        for (const char* name : names) {
            const bool awaits = std::find(c.pending.begin(), c.pending.end(), name) != c.pending.end();
            EXPECT_EQ(judged.conclusion.pending.find(std::string("строка выходного файла: ") + name + "\n") !=
                          std::string::npos,
                      awaits)
                << name << "\n" << judged.conclusion.pending;
        }
        // The log ends with the question that decided, answered as decided.
        EXPECT_TRUE(judged.log.ends_with("Они идентичны? (Y/N/S) >" + c.lastAnswer + "\r\n")) << judged.log;
    }
}

TEST(JournalOperator, ARunThatAddsNothingWritesNothing)
{
    GivenJournal journal;
    journal.known["a"] = decided(PairState::Identical, true);
    journal.known["b"] = decided(PairState::Different, true);
    Judged judged = judgeWith(journal, "a\r\nb\r\n", "A1\r\nB1\r\n");
    EXPECT_EQ(static_cast<int>(judged.conclusion.outcome.verdict), 1);
    EXPECT_TRUE(journal.recorded.empty());
    // One met before by this run, one new: only the new one is recorded.
    journal.known["b"] = decided(PairState::Identical);
    judged = judgeWith(journal, "a\r\nb\r\n", "A1\r\nB1\r\n");
    EXPECT_EQ(static_cast<int>(judged.conclusion.outcome.verdict), 0);
    ASSERT_EQ(journal.recorded.size(), 1u);
    EXPECT_EQ(journal.recorded[0], std::vector<std::string>{"b"});
}

TEST(JournalOperator, APairMetTwiceIsOnePair)
{
    GivenJournal journal;
    Judged judged = judgeWith(journal, "a\r\na\r\n", "A1\r\nA1\r\n");
    EXPECT_EQ(static_cast<int>(judged.conclusion.outcome.verdict), 1);
    ASSERT_EQ(journal.recorded.size(), 1u);
    EXPECT_EQ(journal.recorded[0], std::vector<std::string>{"a"});
}

TEST(JournalOperator, AFailureBehindUndecidedPairsRecordsNothingButOneBehindADifferentPairIsNeverReached)
{
    // The answer's "x" where the size line needs an integer is the jury's fault.
    const std::string output = "a\r\nTYPE T = 8 BITS\r\n", answer = "A1\r\nx\r\n";
    GivenJournal journal;
    Judged judged = judgeWith(journal, output, answer);
    EXPECT_EQ(judged.conclusion.outcome.verdict, library::Verdict::Fail);
    EXPECT_TRUE(journal.recorded.empty());
    EXPECT_TRUE(judged.conclusion.pending.empty());

    journal.known["a"] = decided(PairState::Different);
    judged = judgeWith(journal, output, answer);
    EXPECT_EQ(static_cast<int>(judged.conclusion.outcome.verdict), 1);
    ASSERT_EQ(journal.recorded.size(), 1u);
}

TEST(JournalOperator, AJournalThatFailsRecordsNothing)
{
    GivenJournal journal;
    journal.lookupFails = true;
    Judged judged = judgeWith(journal, "a\r\n", "A1\r\n");
    EXPECT_EQ(judged.conclusion.error, "the journal is gone");
    EXPECT_TRUE(journal.recorded.empty());
}

// Pairs are looked up a batch at a time: a long run asks the journal a few
// times, and stops soon after a pair decided different.
TEST(JournalOperator, PairsAreLookedUpInBatchesAndARunStopsSoonAfterADifferentPair)
{
    GivenJournal journal;
    std::string output, answer;
    for (int i = 0; i < 1000; ++i) {
        const std::string number = std::to_string(i);
        output.append("p").append(number).append("\r\n");
        answer.append("Q").append(number).append("\r\n");
        journal.known[std::string("p").append(number)] =
            decided(i == 300 ? PairState::Different : PairState::Identical);
    }
    Judged judged = judgeWith(journal, output, answer);
    EXPECT_EQ(static_cast<int>(judged.conclusion.outcome.verdict), 1);
    EXPECT_EQ(journal.lookups, 2);
    ASSERT_EQ(journal.recorded.size(), 1u);
    EXPECT_EQ(journal.recorded[0].size(), 301u);
    // The refused pair is the dump's deciding line.
    EXPECT_EQ(judged.conclusion.outcome.places.dump.output.line, 301);
}

} // namespace
