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

TEST(Feedback, EjudgeExitCodesAndScores)
{
    using judge::Mode;
    struct Case {
        int number;
        Mode mode;
        int maxScore;
        std::optional<int> exitCode; // nullopt: a failure
        std::optional<int> score;
    };
    const Case cases[] = {
        {0, Mode::PassFail, 3, 0, std::nullopt},  {0, Mode::Scoring, 3, 0, 3},   {0, Mode::Scoring, 10, 0, 10},
        {1, Mode::PassFail, 3, 5, std::nullopt},  {1, Mode::Scoring, 10, 5, 0},
        {2, Mode::PassFail, 3, 4, std::nullopt},  {2, Mode::Scoring, 10, 4, std::nullopt},
        {7, Mode::PassFail, 10, 5, std::nullopt}, {7, Mode::Scoring, 3, 5, 1},   {7, Mode::Scoring, 10, 5, 3},
        {8, Mode::Scoring, 3, 5, 2},              {8, Mode::Scoring, 10, 5, 6},  {8, Mode::Scoring, 0, 5, 0},
        {8, Mode::Scoring, 1000000000, 5, 666666666},
        {3, Mode::Scoring, 3, std::nullopt, std::nullopt}, {4, Mode::PassFail, 3, std::nullopt, std::nullopt},
        {5, Mode::Scoring, 10, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + (c.mode == Mode::Scoring ? " scoring of " : " pass-fail of ") +
                     std::to_string(c.maxScore));
        auto decision = judge::decideForEjudge(c.number, c.mode, c.maxScore);
        ASSERT_EQ(decision.has_value(), c.exitCode.has_value());
        if (!decision) continue;
        EXPECT_EQ(decision->exitCode, *c.exitCode);
        EXPECT_EQ(decision->score, c.score);
    }
}

TEST(Feedback, IllFormedUtf8BecomesReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"Ответ", "Ответ"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + replacement + "b"},
        {"\x8D\xA5\xA2\xA5\xE0", replacement + replacement + replacement + replacement + replacement},
        {"\xC0\xAF", replacement + replacement},           // overlong
        {"\xED\xA0\x80", replacement + replacement + replacement}, // a surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement}, // beyond U+10FFFF
        {"\xD0", replacement},                                // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(judge::wellFormedUtf8(c.in), c.out);
    }
}

TEST(Feedback, ConsoleTextEndsWithOneLineEnd)
{
    EXPECT_EQ(judge::consoleForLog(""), "");
    EXPECT_EQ(judge::consoleForLog("bits bytes dump "), "bits bytes dump \n");
    EXPECT_EQ(judge::consoleForLog("a\r\nb\r\n"), "a\nb\n");
    EXPECT_EQ(judge::consoleForLog("a\rb\n"), "a\rb\n");
}

TEST(Feedback, VerdictLinesInUtf8WithTheCommentOnALineOfItsOwn)
{
    EXPECT_EQ(judge::verdictMessage(8, "PC2 \x97\xa0\xe1\xe2\xa8\xe7\xad\xae", ""), "8 PC2 Частично\n");
    // A line end inside the comment (a file name may hold one) keeps it one line.
    EXPECT_EQ(judge::verdictMessage(5, "\x8e\x98\x88\x81\x8a\x80", "\x8e\xe2 a\r\nb\n"), "5 ОШИБКА\nОт a??b?\n");
}

} // namespace
