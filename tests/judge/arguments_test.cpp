// The adapter's command line: the mode word, settings, ignored words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "judge/arguments.h"

namespace {

TEST(Arguments, ScoreWordAndIgnoredWords)
{
    auto arguments = judge::parseArguments({"in", "ans", "fb/", "x", "score", "x", "y=1"});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->mode, judge::Mode::Scoring);
    EXPECT_EQ(arguments->ignored, (std::vector<std::string>{"x", "y=1"}));
    EXPECT_EQ(judge::ignoredNotice(*arguments), "checker-validator: ignored arguments: x y=1\n");
    auto plain = judge::parseArguments({"in", "ans", "fb"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mode, judge::Mode::PassFail);
    EXPECT_EQ(judge::ignoredNotice(*plain), "");
    EXPECT_FALSE(judge::parseArguments({"in", "ans"}));
}

TEST(Arguments, DecisionsSetting)
{
    auto arguments = judge::parseArguments({"in", "ans", "fb", "decisions=/a/j.sqlite", "score", "decisions=b"});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->decisions, "b");
    EXPECT_EQ(arguments->mode, judge::Mode::Scoring);
    EXPECT_TRUE(arguments->ignored.empty());
    auto empty = judge::parseArguments({"in", "ans", "fb", "decisions="});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->decisions);
    EXPECT_EQ(empty->ignored, std::vector<std::string>{"decisions="});
}

} // namespace
