// The integer text syntax: parseInteger over whole texts, scanInteger at a position.
#include <gtest/gtest.h>

#include <string>

#include "library/textreader.h"

namespace {

constexpr std::int32_t minimum = -2147483647 - 1;

struct ParseCase {
    std::string text;
    std::int32_t value;
    std::size_t errorPosition;
};

void checkParse(const ParseCase* cases, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const ParseCase& c = cases[i];
        SCOPED_TRACE("text \"" + c.text + "\"");
        library::ParsedInteger parsed = library::parseInteger(c.text);
        EXPECT_EQ(parsed.errorPosition, c.errorPosition);
        EXPECT_EQ(parsed.value, c.value);
    }
}

TEST(ParseInteger, BlanksSignsAndTrailers)
{
    const ParseCase cases[] = {
        {"", 0, 1},
        {"   ", 0, 4},
        {" 12", 12, 0},
        {"12 ", 0, 3},
        {"\t12", 0, 1},
        {"12\t", 0, 3},
        {"  -17", -17, 0},
        {"+", 0, 2},
        {"-", 0, 2},
        {"$", 0, 2},
        {"  +", 0, 4},
        {"-$", 0, 3},
        {"+$", 0, 3},
        {"-0", 0, 0},
        {"+0", 0, 0},
        {"+5", 5, 0},
        {"007", 7, 0},
        {"1e5", 0, 2},
        {"12,", 0, 3},
        {"1 2", 0, 2},
        {"- 1", 0, 2},
        {"--1", 0, 2},
        {"+-1", 0, 2},
        {"x", 0, 1},
        {"-x", 0, 2},
        {"$-1", 0, 2},
        {"$ 1", 0, 2},
        {"$G", 0, 2},
        {"1$", 0, 2},
        {"1.0", 0, 2},
        {std::string("1\0", 2), 0, 2},
    };
    checkParse(cases, std::size(cases));
}

TEST(ParseInteger, DecimalRangeAndAccumulationLimit)
{
    const ParseCase cases[] = {
        {"2147483647", 2147483647, 0},
        {"-2147483648", minimum, 0},
        {"+2147483647", 2147483647, 0},
        {"2147483648", 0, 11},          // range test at the stop position
        {"-2147483649", 0, 12},
        {"2147483648 ", 0, 11},
        {"2700000000", 0, 10},          // 270000000 is past the limit before the tenth digit
        {"2684354559", 0, 11},          // 268435455 is just under it: the range test fails
        {"2684354560", 0, 10},          // after nine digits the value is the limit itself
        {"0002147483647", 2147483647, 0},
        {"00000000000000000001", 1, 0}, // zeros never reach the limit
        {"99999999999", 0, 10},
        {"-99999999999", 0, 11},
        {"268435456", 268435456, 0},
        {"2684354561", 0, 10},
        {"999999999", 999999999, 0},
        {"1000000000", 1000000000, 0},
        {"-1000000000", -1000000000, 0},
    };
    checkParse(cases, std::size(cases));
}

TEST(ParseInteger, HexadecimalPatternsAndLimit)
{
    const ParseCase cases[] = {
        {"$1F", 31, 0},
        {"$1f", 31, 0},
        {"$aBcD", 0xABCD, 0},
        {"$0", 0, 0},
        {"-$0", 0, 0},
        {"$7FFFFFFF", 2147483647, 0},
        {"$80000000", minimum, 0},
        {"$FFFFFFFF", -1, 0},
        {"$ffffffff", -1, 0},
        {"-$FFFFFFFF", 1, 0},
        {"-$80000000", minimum, 0},
        {"-$1", -1, 0},
        {"+$10", 16, 0},
        {"$000000001", 1, 0},
        {"$0000000000000FFFFFFFF", -1, 0},
        {"$123456789", 0, 10},   // 12345678 reaches the limit before the ninth digit
        {"$100000000", 0, 10},
        {"$0FFFFFFFF", -1, 0},
        {"$10000000", 0x10000000, 0},
        {"$1FG", 0, 4},          // stopped by a letter: value 0x1F, then a trailer
        {"$FFFFFFFF ", 0, 10},   // stopped early: the range test applies
        {"$80000000 ", 0, 10},
        {"-$80000000 ", 0, 11},  // negative, in range: the trailer is the error
        {"$G1", 0, 2},
    };
    checkParse(cases, std::size(cases));
}

TEST(ScanInteger, FromAPositionWithStopOrFailure)
{
    struct Case {
        std::string text;
        std::size_t start;
        std::int32_t value;
        std::size_t position;
        bool failed;
    };
    const Case cases[] = {
        {"", 1, 0, 1, true},
        {"12", 3, 0, 3, true},         // nothing left at the start
        {"12", 5, 0, 5, true},
        {"12", 1, 12, 3, false},
        {"E+12", 2, 12, 5, false},
        {"E-7x", 2, -7, 4, false},
        {"ab12cd", 3, 12, 5, false},
        {"E+", 2, 0, 3, true},         // sign at the end
        {"E-", 2, 0, 3, true},
        {"x$", 2, 0, 3, true},
        {"x-$", 2, 0, 4, true},
        {"E+x", 2, 0, 3, false},       // no digit: succeeds with 0 at the letter
        {"abc", 1, 0, 1, false},
        {" 5", 1, 0, 1, false},        // the scan itself skips nothing
        {"-0", 1, 0, 3, false},
        {"$1F;", 1, 31, 4, false},
        {"$;", 1, 0, 2, false},
        {"5 2147483648", 3, 0, 13, true},
        {"5 -2147483648", 3, minimum, 14, false},
        {"5 2147483648x", 3, 0, 13, true},
        {"5 2700000000", 3, 0, 12, true},
        {"5 $123456789", 3, 0, 12, true},
        {"5 $FFFFFFFF", 3, -1, 12, false},
        {"5 $FFFFFFFFx", 3, 0, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\" from " + std::to_string(c.start));
        library::ScannedInteger scanned = library::scanInteger(c.text, c.start);
        EXPECT_EQ(scanned.failed, c.failed);
        EXPECT_EQ(scanned.position, c.position);
        if (!c.failed) {
            EXPECT_EQ(scanned.value, c.value);
        }
    }
}

} // namespace
