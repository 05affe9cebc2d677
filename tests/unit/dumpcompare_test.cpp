// The dump-line comparison on lines in memory and the operator at the
// console, the replies scripted: what is accepted silently, what is shown,
// and each reply.
#include <gtest/gtest.h>

#include <string>

#include "checker/dumpcompare.h"
#include "checker/messages.h"
#include "checker/operator.h"
#include "library/runframe.h"
#include "support/run_capture.h"

namespace {

using library::Text;
using namespace testing_support;

// What the run comes to for a pair: accepted silently or by the operator,
// refused or skipped by the operator.
enum class DumpDecision { Accepted, Refused, Skipped };

const char* nameOf(DumpDecision decision)
{
    switch (decision) {
    case DumpDecision::Accepted: return "Accepted";
    case DumpDecision::Refused: return "Refused";
    case DumpDecision::Skipped: return "Skipped";
    }
    return "?";
}

// A question with nothing behind it: these tests never refuse for real.
class LoneQuestion final : public checker::Question {
public:
    using Question::Question;
    checker::Outcome ifRefused() const override { return {}; }
};

DumpDecision decisionOf(library::Console& console, const Text& output, const Text& answer)
{
    if (checker::compareDumpLine(output, answer) == checker::Comparison::Equal) return DumpDecision::Accepted;
    checker::ConsoleOperator person(console);
    switch (person.decide(LoneQuestion(output, answer))) {
    case checker::Reply::Accept: return DumpDecision::Accepted;
    case checker::Reply::Refuse: return DumpDecision::Refused;
    case checker::Reply::Skip: return DumpDecision::Skipped;
    }
    return DumpDecision::Accepted;
}

// What the console shows for a difference, up to the prompt.
std::string differenceShown(const std::string& output, const std::string& answer)
{
    namespace messages = checker::messages;
    return std::string(messages::linesDiffer) + "\r\n" + std::string(messages::outputLabel) + output + "\r\n" +
           std::string(messages::answerLabel) + answer + "\r\n" + std::string(messages::identicalPrompt);
}

TEST(DumpCompare, DecisionsOnLinesAndReplies)
{
    struct Case {
        std::string output;
        std::string answer;
        std::string keys;     // the operator's typing; none: the keyboard is gone
        DumpDecision decision;
        bool shown;           // the difference shown and the operator asked
        std::string echoed;   // what the replies put on the screen after the prompt
    };
    const Case cases[] = {
        {"a = 5", "a = 5", "", DumpDecision::Accepted, false, ""},
        {"a = 5", "A=5", "", DumpDecision::Accepted, false, ""},
        {"x [] y", "X,Y", "", DumpDecision::Accepted, false, ""},
        {"", "", "", DumpDecision::Accepted, false, ""},
        {"0.0005", "0", "", DumpDecision::Accepted, false, ""},          // within the tolerance
        {" 1.0 ", "1.0009", "", DumpDecision::Accepted, false, ""},
        {"1.0", "1.001", "y\r", DumpDecision::Accepted, true, "y\r\n"},  // at the tolerance: asked
        // Numbers as read and after normalizing decide alike.
        {"  1.5e1", "15.0009", "", DumpDecision::Accepted, false, ""},      // leading spaces, small e
        {"1e$a", "10000000000.0001", "", DumpDecision::Accepted, false, ""}, // hexadecimal exponent
        {"1 .5", "1.5004", "", DumpDecision::Accepted, false, ""},          // converts only normalized
        {"- 2", "-2.0009", "", DumpDecision::Accepted, false, ""},
        // Every byte a number may begin with, in the answer's first place.
        {".5", ".5004", "", DumpDecision::Accepted, false, ""},
        {"1", "+1.0009", "", DumpDecision::Accepted, false, ""},
        {"2", " 2.0004", "", DumpDecision::Accepted, false, ""},
        {"2", "  +2.0004E0", "", DumpDecision::Accepted, false, ""},
        {"9.9996", "9.9999", "", DumpDecision::Accepted, false, ""},
        {"0", "0.0005", "", DumpDecision::Accepted, false, ""},
        {"1.5 ", "1.5", "", DumpDecision::Accepted, false, ""},
        {"1e39", "1E39", "", DumpDecision::Accepted, false, ""},            // no single, but equal forms
        {"e5", "E5", "", DumpDecision::Accepted, false, ""},
        {"1e39", "1e40", "n\r", DumpDecision::Refused, true, "n\r\n"},
        {"1 .5", "1.6", "n\r", DumpDecision::Refused, true, "n\r\n"},
        {"'abc'", "'ABC'", "Y\r", DumpDecision::Accepted, true, "Y\r\n"}, // quoted case counts
        {"a = 5", "a = 6", "n\r", DumpDecision::Refused, true, "n\r\n"},
        {"a = 5", "a = 6", "\r", DumpDecision::Refused, true, "\r\n"},
        {"a = 5", "a = 6", "", DumpDecision::Refused, true, "\r\n"},      // no keyboard: an empty reply
        {"a = 5", "a = 6", "s\r", DumpDecision::Skipped, true, "s\r\n"},
        {"a = 5", "a = 6", "Sorry\r", DumpDecision::Skipped, true, "Sorry\r\n"},
        {"a = 5", "a = 6", "maybe\rx\ry\r", DumpDecision::Accepted, true, "maybe\r\nx\r\ny\r\n"}, // others ignored
        {"", "b", "N\r", DumpDecision::Refused, true, "N\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " | " + c.answer + " | " + ::testing::PrintToString(c.keys));
        FakeTerminal terminal(true, true); // code page 866: the screen holds the bytes themselves
        library::prepareFloatingPoint();
        library::Console console(terminal, endByThrowing);
        terminal.type(c.keys);
        RunResult result;
        DumpDecision decision{};
        result = runUntilEnd([&] { decision = decisionOf(console, Text(c.output), Text(c.answer)); });
        ASSERT_FALSE(result.ended);
        EXPECT_STREQ(nameOf(decision), nameOf(c.decision));
        EXPECT_EQ(terminal.screen(), c.shown ? differenceShown(c.output, c.answer) + c.echoed : "");
    }
}

} // namespace
