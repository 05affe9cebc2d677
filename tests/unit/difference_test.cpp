// The difference marked on a pair's lines: the first character that differs
// after normalization, found on the lines as read; whole numbers marked whole.
#include <gtest/gtest.h>

#include <string>

#include "checker/difference.h"

namespace {

using checker::LineDifference;
using checker::firstDifference;
using checker::Span;

TEST(LineDifference, FirstDifferingCharacterOfTheNormalizedLines)
{
    struct Case {
        const char* name;
        std::string output, answer;
        LineDifference expected;
    };
    const Case cases[] = {
        // Spacing and case differ all along; the quoted letter is what differs.
        {"quoted letter", "name = 'Done'", "NAME='done'", {{8, 9}, {6, 7}}},
        {"spaces dropped before it", "a b  c", "ABD", {{5, 6}, {2, 3}}},
        {"first character", "x", "y", {{0, 1}, {0, 1}}},
        {"output ends first", "abc", "ABCD", {{0, 0}, {3, 4}}},
        {"answer ends first", "a b c d", "ABC", {{6, 7}, {0, 0}}},
        {"empty output line", "", "X=1", {{0, 0}, {0, 1}}},
        {"brackets read as a comma", "x[]y", "X;Y", {{1, 2}, {1, 2}}},
        {"brackets apart stay brackets", "x[ ]", "X,", {{1, 2}, {1, 2}}},
        {"the closing bracket differs", "x[ ]", "X[)", {{3, 4}, {2, 3}}},
        {"a space inside quotes counts", "' a'", "'a'", {{1, 2}, {1, 2}}},
        // Code page 866 letters keep their case: small a (A0) against capital A (80).
        {"Cyrillic case", "\xA0", "\x80", {{0, 1}, {0, 1}}},
        {"a number against a text", "12", "1x", {{1, 2}, {1, 2}}},
        // Both lines numbers: each number marked whole, spaces around left out.
        {"numbers", "  1 . 5 ", "2.5", {{2, 7}, {0, 3}}},
        {"numbers with exponents", "1e3", "1.5E3", {{0, 3}, {0, 5}}},
        {"equal after normalization", "a []", "A,", {{0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineDifference got = firstDifference(c.output, c.answer);
        EXPECT_EQ(got.output.begin, c.expected.output.begin);
        EXPECT_EQ(got.output.end, c.expected.output.end);
        EXPECT_EQ(got.answer.begin, c.expected.answer.begin);
        EXPECT_EQ(got.answer.end, c.expected.answer.end);
    }
}

TEST(LineDifference, EveryPositionOfALongLineMapsBack)
{
    // 255 characters with a space after each letter in the output: the
    // difference at each position is found at the letter that made it.
    for (std::size_t at = 0; at < 127; ++at) {
        std::string answer(127, 'A'), output;
        answer[at] = 'B';
        for (std::size_t i = 0; i < 127; ++i) output += i + 1 < 127 ? "a " : "a";
        LineDifference got = firstDifference(output, answer);
        ASSERT_EQ(got.output, (Span{2 * at, 2 * at + 1})) << at;
        ASSERT_EQ(got.answer, (Span{at, at + 1})) << at;
    }
}

} // namespace
