// From a verdict number to an exit code and a score, and the console text in
// a judge's log.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "judge/feedback.h"

namespace {

TEST(Feedback, VerdictNumbersInEachMode)
{
    using judge::Mode;
    struct Case {
        int number;
        Mode mode;
        std::optional<int> exitCode; // nullopt: a failure
        std::optional<int> score;
    };
    const Case cases[] = {
        {0, Mode::PassFail, 42, std::nullopt}, {0, Mode::Scoring, 42, 3},
        {1, Mode::PassFail, 43, std::nullopt}, {1, Mode::Scoring, 43, std::nullopt},
        {2, Mode::PassFail, 43, std::nullopt}, {2, Mode::Scoring, 43, std::nullopt},
        {3, Mode::Scoring, std::nullopt, std::nullopt}, {4, Mode::PassFail, std::nullopt, std::nullopt},
        {5, Mode::Scoring, std::nullopt, std::nullopt},
        {6, Mode::PassFail, 43, std::nullopt}, {6, Mode::Scoring, 42, 0},
        {8, Mode::PassFail, 43, std::nullopt}, {8, Mode::Scoring, 42, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + (c.mode == Mode::Scoring ? " scoring" : " pass-fail"));
        auto decision = judge::decide(c.number, c.mode);
        ASSERT_EQ(decision.has_value(), c.exitCode.has_value());
        if (!decision) continue;
        EXPECT_EQ(decision->exitCode, *c.exitCode);
        EXPECT_EQ(decision->score, c.score);
    }
}

TEST(Feedback, ConsoleTextEndsWithOneLineEnd)
{
    EXPECT_EQ(judge::consoleForLog(""), "");
    EXPECT_EQ(judge::consoleForLog("bits bytes dump "), "bits bytes dump \n");
    EXPECT_EQ(judge::consoleForLog("a\r\nb\r\n"), "a\nb\n");
    EXPECT_EQ(judge::consoleForLog("a\rb\n"), "a\rb\n");
    judge::Result result{8, "PC2 \x97\xa0\xe1\xe2\xa8\xe7\xad\xae", ""};
    EXPECT_EQ(judge::verdictMessage(result, "bits(ok)\r\n"), "8 PC2 Частично\nbits(ok)\n");
}

} // namespace
