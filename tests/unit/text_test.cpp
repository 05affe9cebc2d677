// Fixed-capacity texts, character sets and decimal text.
#include <gtest/gtest.h>

#include <string>

#include "library/text.h"

namespace {

using library::CharSet;
using library::Text;

TEST(Text, KeepsTheFirst255Characters)
{
    struct Case {
        std::size_t length;
        std::size_t kept;
    };
    // Lengths on both sides of the limit: 255 fits whole, 256 loses one character and 1000 loses
    // 745.
    constexpr Case cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 255}, {256, 255}, {1000, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string source;
        // The letters cycle, so a copy that is shifted or starts at the wrong place shows up in
        // the comparison, not only a wrong length.
        for (std::size_t i = 0; i < c.length; ++i) source += static_cast<char>('a' + i % 26);
        Text text(source);
        EXPECT_EQ(text.size(), c.kept);
        EXPECT_EQ(text.view(), source.substr(0, c.kept));
        EXPECT_EQ(text.empty(), c.kept == 0);
    }
}

TEST(Text, AppendingToAFullTextDropsTheExcess)
{
    Text text(std::string(250, 'x'));
    // 250 + 8 is 258, so "12345" fits and "678" is dropped. Both later appends meet a full text
    // and must leave index 254 at '5'.
    text.append("12345678");
    EXPECT_EQ(text.view(), std::string(250, 'x') + "12345");
    text.append('z');
    text.append("more");
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text[254], '5');
}

TEST(Text, HoldsEveryByteValue)
{
    std::string all;
    // The values 0 to 254 fill the text exactly, and the zero byte comes first, so a length found
    // by looking for a terminator would be 0.
    for (int b = 0; b < 255; ++b) all += static_cast<char>(b);
    Text text(all);
    EXPECT_EQ(text.view(), all);
    // The explicit length 2 is needed: a view made from the bare literal would stop at the zero
    // byte and be empty.
    EXPECT_EQ(Text(std::string_view("\0a", 2)).size(), 2u);
}

TEST(Text, ResizeClampsToTheCapacity)
{
    Text text;
    // Writes the storage directly, without changing the size; resize must then expose these bytes
    // as they are, cutting 300 to 255.
    for (std::size_t i = 0; i < Text::capacity; ++i) text.data()[i] = 'q';
    text.resize(300);
    EXPECT_EQ(text.view(), std::string(255, 'q'));
    text.resize(3);
    EXPECT_EQ(text.view(), "qqq");
}

TEST(Join, CutsAt255WhicheverPieceThatFallsIn)
{
    struct Case {
        std::string first, second, third;
        std::string expected;
    };
    const std::string a200(200, 'a'), b100(100, 'b'), c10(10, 'c');
    const Case cases[] = {
        {"", "", "", ""},
        {"ab", "", "cd", "abcd"},
        {a200, std::string(55, 'b'), "tail", a200 + std::string(55, 'b')},
        {a200, b100, c10, a200 + std::string(55, 'b')},
        {a200, std::string(54, 'b'), c10, a200 + std::string(54, 'b') + "c"},
        {std::string(300, 'z'), "x", "y", std::string(255, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.size());
        // 200 + 55 leaves no room for "tail", while 200 + 54 leaves room for just one 'c' of the
        // third piece.
        EXPECT_EQ(library::join({c.first, c.second, c.third}).view(), c.expected);
    }
}

// Membership of every byte, against a plain predicate.
void expectMembers(const CharSet& set, bool (*member)(int), const char* name)
{
    SCOPED_TRACE(name);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(set.contains(static_cast<unsigned char>(b)), member(b));
        // Where char is signed, bytes from 128 up arrive here as negative values and must still
        // find the same member as the unsigned overload.
        EXPECT_EQ(set.contains(static_cast<char>(b)), member(b));
    }
}

TEST(CharSet, NamedSetsOverAll256Bytes)
{
    expectMembers(library::Blanks, [](int b) { return b == 9 || b == 10 || b == 13 || b == 32; }, "Blanks");
    expectMembers(library::LineEnds, [](int b) { return b == 10 || b == 13; }, "LineEnds");
    expectMembers(CharSet{}, [](int) { return false; }, "empty");
}

TEST(CharSet, FactoriesAndOperatorsOverAll256Bytes)
{
    // The upper bound 255 is the hard one: a loop with an unsigned char counter would wrap to 0
    // and never end.
    expectMembers(CharSet::range(0, 255), [](int) { return true; }, "range 0..255");
    expectMembers(CharSet::range(255, 255), [](int b) { return b == 255; }, "range 255..255");
    expectMembers(CharSet::range('0', '9'), [](int b) { return b >= '0' && b <= '9'; }, "digits");
    // 63 and 64 lie on either side of a 64-bit word boundary; the next case does the same at
    // 127/128 and 191/192.
    expectMembers(CharSet::range(63, 64), [](int b) { return b == 63 || b == 64; }, "word edge");
    expectMembers(CharSet::of({0, 127, 128, 191, 192}), [](int b) { return b == 0 || b == 127 || b == 128 || b == 191 || b == 192; },
                  "of");
    expectMembers(~library::Blanks, [](int b) { return !(b == 9 || b == 10 || b == 13 || b == 32); }, "not Blanks");
    expectMembers(library::Blanks & ~library::LineEnds, [](int b) { return b == 9 || b == 32; }, "Blanks and not LineEnds");
    expectMembers(CharSet::range('a', 'c') | CharSet::of({200}), [](int b) { return (b >= 'a' && b <= 'c') || b == 200; },
                  "union");
    // Equality depends on the members, not on how a set was built: {10, 13} with {9, 32} added is
    // Blanks.
    EXPECT_EQ(library::LineEnds | CharSet::of({9, 32}), library::Blanks);
    EXPECT_FALSE(library::LineEnds == library::Blanks);
}

TEST(Decimal, SignedTextWithoutBlanksOrLeadingZeros)
{
    struct Case {
        std::int32_t value;
        const char* text;
    };
    // Both ends of the 32-bit range are here. The lowest is written as a subtraction because
    // 2147483648 does not fit a 32-bit int, which also means the value cannot simply be negated.
    constexpr Case cases[] = {
        {0, "0"},     {1, "1"},       {-1, "-1"},         {7, "7"},     {-7, "-7"},
        {10, "10"},   {-10, "-10"},   {121, "121"},       {-134, "-134"}, {-128, "-128"},
        {2147483647, "2147483647"},   {-2147483647 - 1, "-2147483648"},  {1000000000, "1000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(library::decimal(c.value).view(), c.text);
    }
}

TEST(Text, EqualityAtEveryLengthAndPlace)
{
    // Compared a word at a time: a difference at any place of any length,
    // and lengths that differ, are found.
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + i % 26);
        const Text text(bytes);
        EXPECT_TRUE(text == Text(bytes)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = bytes;
            // Flips only the top bit of one byte, the smallest change a comparison could miss.
            other[at] = static_cast<char>(other[at] ^ 0x80);
            EXPECT_FALSE(text == Text(other)) << length << " " << at;
        }
        // All the shared characters agree here, so only the length tells the two apart.
        EXPECT_FALSE(text == Text(bytes + "x")) << length;
    }
    // The 300 characters are cut to 255 on construction, so the texts are equal.
    EXPECT_TRUE(Text(std::string(255, 'z')) == Text(std::string(300, 'z')));
}

} // namespace
