// The adapter's command line and environment: the judge's convention, the
// mode word, settings from arguments and from the environment, ignored words.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "judge/arguments.h"

namespace {

using judge::JudgeKind;
using judge::Mode;
using judge::Parsed;

judge::Environment environmentOf(std::map<std::string, std::string> variables)
{
    return [variables](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

TEST(Arguments, ScoreWordAndIgnoredWords)
{
    Parsed parsed = judge::parseArguments({"in", "ans", "fb/", "x", "score", "x", "y=1"}, environmentOf({}));
    ASSERT_EQ(parsed.kind, Parsed::Kind::Run);
    EXPECT_EQ(parsed.arguments.judge, JudgeKind::Kattis);
    EXPECT_EQ(parsed.arguments.mode, Mode::Scoring);
    EXPECT_EQ(parsed.arguments.ignored, (std::vector<std::string>{"x", "y=1"}));
    EXPECT_EQ(judge::ignoredNotice(parsed.arguments), "checker-validator: пропущены аргументы: x y=1\n");
    Parsed plain = judge::parseArguments({"in", "ans", "fb"}, environmentOf({}));
    ASSERT_EQ(plain.kind, Parsed::Kind::Run);
    EXPECT_EQ(plain.arguments.mode, Mode::PassFail);
    EXPECT_EQ(plain.arguments.feedback, "fb");
    EXPECT_EQ(judge::ignoredNotice(plain.arguments), "");
    EXPECT_EQ(judge::parseArguments({"in", "ans"}, environmentOf({})).kind, Parsed::Kind::Usage);
}

TEST(Arguments, DecisionsSettingFromArgumentsAndEnvironment)
{
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::map<std::string, std::string> environment;
        std::optional<std::string> decisions;
        std::vector<std::string> ignored;
    };
    const Case cases[] = {
        {"last argument counts", {"in", "ans", "fb", "decisions=/a/j.sqlite", "score", "decisions=b"}, {}, "b", {}},
        {"empty value is no setting", {"in", "ans", "fb", "decisions="}, {}, std::nullopt, {"decisions="}},
        {"from the environment", {"in", "ans", "fb"}, {{"CHECKER_DECISIONS", "/j/e.sqlite"}}, "/j/e.sqlite", {}},
        {"argument wins", {"in", "ans", "fb", "decisions=arg"}, {{"CHECKER_DECISIONS", "env"}}, "arg", {}},
        {"empty variable is no setting", {"in", "ans", "fb"}, {{"CHECKER_DECISIONS", ""}}, std::nullopt, {}},
        {"ejudge's checker_env", {"t", "o", "c"}, {{"EJUDGE", "1"}, {"CHECKER_DECISIONS", "e"}}, "e", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed parsed = judge::parseArguments(c.words, environmentOf(c.environment));
        ASSERT_EQ(parsed.kind, Parsed::Kind::Run);
        EXPECT_EQ(parsed.arguments.decisions, c.decisions);
        EXPECT_EQ(parsed.arguments.ignored, c.ignored);
    }
}

TEST(Arguments, EjudgeConventionAndItsFullScore)
{
    struct Case {
        std::map<std::string, std::string> environment;
        Parsed::Kind kind;
        Mode mode;
        int maxScore;
    };
    const Case cases[] = {
        {{{"EJUDGE", "1"}}, Parsed::Kind::Run, Mode::PassFail, 3},
        // Without a scoring checker the full score means nothing, and is not read.
        {{{"EJUDGE", "1"}, {"EJUDGE_MAX_SCORE", "x"}}, Parsed::Kind::Run, Mode::PassFail, 3},
        {{{"EJUDGE", "1"}, {"EJUDGE_SCORING_CHECKER", "1"}}, Parsed::Kind::Run, Mode::Scoring, 3},
        {{{"EJUDGE", "1"}, {"EJUDGE_SCORING_CHECKER", "1"}, {"EJUDGE_MAX_SCORE", "10"}}, Parsed::Kind::Run,
         Mode::Scoring, 10},
        {{{"EJUDGE", "1"}, {"EJUDGE_SCORING_CHECKER", "1"}, {"EJUDGE_MAX_SCORE", "0"}}, Parsed::Kind::Run,
         Mode::Scoring, 0},
        {{{"EJUDGE", "1"}, {"EJUDGE_SCORING_CHECKER", "1"}, {"EJUDGE_MAX_SCORE", "1000000000"}}, Parsed::Kind::Run,
         Mode::Scoring, 1000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxScore);
        Parsed parsed = judge::parseArguments({"test", "out", "corr"}, environmentOf(c.environment));
        ASSERT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.arguments.judge, JudgeKind::Ejudge);
        EXPECT_EQ(parsed.arguments.input, "test");
        EXPECT_EQ(parsed.arguments.output, "out");
        EXPECT_EQ(parsed.arguments.answer, "corr");
        EXPECT_EQ(parsed.arguments.mode, c.mode);
        EXPECT_EQ(parsed.arguments.maxScore, c.maxScore);
    }
    for (const char* bad : {"", "-1", "+3", " 3", "3 ", "1000000001", "99999999999999999999", "3.0", "0x10"}) {
        SCOPED_TRACE(bad);
        Parsed parsed = judge::parseArguments(
            {"t", "o", "c"}, environmentOf({{"EJUDGE", "1"}, {"EJUDGE_SCORING_CHECKER", "1"}, {"EJUDGE_MAX_SCORE", bad}}));
        EXPECT_EQ(parsed.kind, Parsed::Kind::Invalid);
        EXPECT_NE(parsed.error.find("EJUDGE_MAX_SCORE"), std::string::npos);
    }
    // Only EJUDGE=1 selects the convention.
    EXPECT_EQ(judge::parseArguments({"t", "o", "c"}, environmentOf({{"EJUDGE", "0"}})).arguments.judge,
              JudgeKind::Kattis);
}

TEST(Arguments, HelpAndVersion)
{
    EXPECT_EQ(judge::parseArguments({"--help"}, environmentOf({})).kind, Parsed::Kind::Help);
    EXPECT_EQ(judge::parseArguments({"-h"}, environmentOf({})).kind, Parsed::Kind::Help);
    EXPECT_EQ(judge::parseArguments({"--version"}, environmentOf({})).kind, Parsed::Kind::Version);
    EXPECT_EQ(judge::parseArguments({"--help", "x"}, environmentOf({})).kind, Parsed::Kind::Usage);
}

} // namespace
