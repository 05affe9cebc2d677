#include <gtest/gtest.h>

#include <random>
#include <string>

#include "checker/normalize.h"

namespace {

std::string normalized(std::string_view line)
{
    library::Text text(line);
    checker::normalizeLine(text);
    return std::string(text.view());
}

struct NormalizeCase {
    const char* name;
    std::string line;
    std::string expected;
};

const NormalizeCase normalizeCases[] = {
    {"empty", "", ""},
    {"two spaces", "  ", ""},
    {"one space", "a b", "AB"},
    {"two spaces between", "a  b", "AB"},
    {"three spaces between", "a   b", "AB"},
    {"no space", "ab", "AB"},
    {"leading and trailing spaces", "  a b  ", "AB"},
    {"quoted text kept", "x = 'a b'", "X='a b'"},
    {"two quoted parts", "'a' b 'c d' e", "'a'B'c d'E"},
    {"unpaired quote", "'abc", "'abc"},
    {"unpaired quote keeps the rest", "a ' b [] c", "A' b [] c"},
    {"adjacent quotes", "it''s", "IT''S"},
    {"lone quote", "'", "'"},
    {"three quotes", "'''a b", "'''a b"},
    {"brackets inside quotes", "'[]' []", "'[]',"},
    {"quote between brackets", "[']'", "[']'"},
    {"pair between words", "a [] b", "A,B"},
    {"space inside brackets", "x[ ]y", "X[]Y"},
    {"bracket space bracket", "[ ]", "[]"},
    {"bracket spaces bracket", "[   ]", "[]"},
    {"space before pair", " []", ","},
    {"spaces around pair", "a  []  b", "A,B"},
    {"nested pair", "[[]]", "[,]"},
    {"two pairs", "[][]", ",,"},
    {"pair and closing", "[]]", ",]"},
    {"opening and pair", "[[]", "[,"},
    {"closing then opening", "][", "]["},
    {"last opening", "a [", "A["},
    {"lone opening", "[", "["},
    {"size line", "type int = 4 bytes", "TYPEINT=4BYTES"},
    {"capitals stay", "ABC xyz", "ABCXYZ"},
    {"tab stays", "a\tb", "A\tB"},
    {"tab inside quotes", "'a\tb' c\t", "'a\tb'C\t"},
    // Small and capital Cyrillic letters of code page 866 and pseudographics.
    {"cp866 outside quotes", "\xA0\xAF \xE0\xEF \x80\x9F \xB0\xF1", "\xA0\xAF\xE0\xEF\x80\x9F\xB0\xF1"},
    {"cp866 inside quotes", "'\xA0 \xE0 a' \xA0", "'\xA0 \xE0 a'\xA0"},
    {"byte 255 and 128", "\xFF \x80", "\xFF\x80"},
    {"no-break space of cp866 stays", "a\xFF" "b", "A\xFF" "B"},
};

TEST(NormalizeLine, Table)
{
    for (const NormalizeCase& c : normalizeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalized(c.line), c.expected);
    }
}

// The rules one step at a time, for lines long enough that normalization
// takes eight bytes at once: each of the special bytes at every place of a
// word, and words of every mix.
std::string byTheRules(const std::string& line)
{
    std::string form;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\'') {
            std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) end = line.size() - 1;
            form += line.substr(i, end - i + 1);
            i = end;
        } else if (c == '[' && i + 1 < line.size() && line[i + 1] == ']') {
            form += ',';
            ++i;
        } else if (c != ' ') {
            form += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return form;
}

TEST(NormalizeLine, EightAtOnceAgreesWithTheRules)
{
    const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyz", "a b c d e f g h", "  x  y  ", "Q\xE1z{`@[\x80", "12.5e-3 "};
    const std::string specials[] = {" ", "[]", "[", "]", "'", "' '", "'a b' c", "\xFF", "\t"};
    for (const std::string& filler : fillers) {
        for (const std::string& special : specials) {
            for (std::size_t at = 0; at < 20; ++at) {
                std::string line;
                while (line.size() < 40) line += filler;
                line.insert(at, special);
                SCOPED_TRACE(::testing::PrintToString(line));
                EXPECT_EQ(normalized(line), byTheRules(line));
            }
        }
    }
}

// Each way of normalizing: thirty-two bytes at a time (AVX2) and sixteen
// (the byte shuffle), where the processor has them, and eight.
constexpr checker::NormalizeWidth allWidths[] = {checker::NormalizeWidth::ThirtyTwo, checker::NormalizeWidth::Sixteen,
                                                 checker::NormalizeWidth::Eight};

// Random lines of every length up to 255 with spaces, letters, brackets,
// quotes and bytes above 127 at every place, each way.
TEST(NormalizeLine, BothWaysAgreeWithTheRules)
{
    std::mt19937 random(7);
    const char pieces[] = {' ', ' ', ' ', 'a', 'z', 'A', 'q', '[', ']', '\'', '\t', ',', '0', '\x80', '\xE1', '\xFF', '`', '{', '@'};
    for (int round = 0; round < 20000; ++round) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, round % 8 == 0 ? 255 : 48)(random);
        // Mostly letters and spaces, with now and then a bracket or a quote.
        const int specialEvery = std::uniform_int_distribution<int>(1, 64)(random);
        std::string line;
        for (std::size_t i = 0; i < length; ++i) {
            const bool special = std::uniform_int_distribution<int>(0, specialEvery)(random) == 0;
            line += special ? pieces[std::uniform_int_distribution<std::size_t>(7, std::size(pieces) - 1)(random)]
                            : pieces[std::uniform_int_distribution<std::size_t>(0, 6)(random)];
        }
        const std::string expected = byTheRules(line);
        const library::Text text(line);
        for (checker::NormalizeWidth width : allWidths) {
            library::Text form;
            checker::normalizeLine(text, form, width);
            ASSERT_EQ(form.view(), expected) << ::testing::PrintToString(line) << " " << static_cast<int>(width)
                                             << " bytes at a time";
        }
    }
}

// The blocks take quotes and bracket pairs in them, carried from one block
// to the next: a pair, a quote or a quoted span at every place around the
// edges of blocks of 16 and 32 bytes, and around 224 and 240, where long
// lines go on sixteen bytes at a time and then one at a time.
TEST(NormalizeLine, BlockEdgesAgreeWithTheRules)
{
    const std::string pieces[] = {"[]", "[ ]", "[", "]", "'", "'a b'", "''", "' [] '", "[']", "x'"};
    const std::string fillers[] = {"ab cd ", "ABCDEF", "'q w e' "};
    const std::size_t edges[] = {16, 32, 64, 224, 240};
    std::size_t lines = 0;
    for (const std::string& filler : fillers)
        for (const std::size_t edge : edges)
            for (std::size_t at = edge - 3; at <= edge + 2; ++at)
                for (const std::string& first : pieces)
                    for (const std::string& second : pieces) {
                        std::string line;
                        while (line.size() < at) line += filler;
                        line.resize(at);
                        line += first;
                        line += filler;
                        line += second;
                        for (const std::size_t length : {line.size(), std::size_t{edge + 8}, std::size_t{255}}) {
                            std::string text = line;
                            while (text.size() < length) text += filler;
                            if (text.size() > length) text.resize(length);
                            if (text.size() > library::Text::capacity) text.resize(library::Text::capacity);
                            const std::string expected = byTheRules(text);
                            for (checker::NormalizeWidth width : allWidths) {
                                library::Text form;
                                checker::normalizeLine(library::Text(text), form, width);
                                ASSERT_EQ(form.view(), expected) << ::testing::PrintToString(text) << " "
                                                                 << static_cast<int>(width) << " bytes at a time";
                            }
                            ++lines;
                        }
                    }
    EXPECT_GT(lines, 10000u);
}

// Lines mostly in their form already (capitals, digits, signs), as an
// answer's are, with now and then a space, a small letter, a bracket or a
// quote: whole blocks that need no change lie next to ones that do.
TEST(NormalizeLine, LinesMostlyInFormAgreeWithTheRules)
{
    std::mt19937 random(11);
    const char plain[] = {'A', 'Z', 'Q', '0', '9', '=', ',', '(', ')', '+', '-', '*', '/', '.', ':', ';', '<', '>', '@', '`', '{', '\x80', '\xE1'};
    const char rare[] = {' ', ' ', 'a', 'z', '[', '[', ']', '\''};
    for (int round = 0; round < 20000; ++round) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, round % 4 == 0 ? 255 : 100)(random);
        const int rareEvery = std::uniform_int_distribution<int>(4, 80)(random);
        std::string line;
        for (std::size_t i = 0; i < length; ++i) {
            if (std::uniform_int_distribution<int>(0, rareEvery)(random) == 0) {
                const std::string piece = std::uniform_int_distribution<int>(0, 3)(random) == 0
                                              ? std::string("[]")
                                              : std::string(1, rare[std::uniform_int_distribution<std::size_t>(0, std::size(rare) - 1)(random)]);
                line += piece;
            } else {
                line += plain[std::uniform_int_distribution<std::size_t>(0, std::size(plain) - 1)(random)];
            }
        }
        if (line.size() > library::Text::capacity) line.resize(library::Text::capacity);
        const std::string expected = byTheRules(line);
        const library::Text text(line);
        for (checker::NormalizeWidth width : allWidths) {
            library::Text form;
            checker::normalizeLine(text, form, width);
            ASSERT_EQ(form.view(), expected) << ::testing::PrintToString(line) << " " << static_cast<int>(width)
                                             << " bytes at a time";
        }
    }
}

// The form written into a second text is the form made in place.
TEST(NormalizeLine, IntoAnotherText)
{
    for (const NormalizeCase& c : normalizeCases) {
        SCOPED_TRACE(c.name);
        const library::Text line(c.line);
        library::Text form("left over");
        checker::normalizeLine(line, form);
        EXPECT_EQ(form.view(), c.expected);
        EXPECT_EQ(line.view(), c.line);
    }
}

// The size-line test on the line as read agrees with the form's first word.
TEST(StartsWithTypeWord, AgreesWithTheForm)
{
    const std::string lines[] = {
        "TYPE INT = 16 BITS", "type", "  t y p e", "TyPe X", "TYP", "TYPX", "", "    ", "XTYPE",
        "'TYPE'", "T'YPE", "[]TYPE", "T[]YPE", "TYP[E", "TYPE[]", "\tTYPE", "T\tYPE", "\xD2YPE",
        std::string(251, ' ') + "TYPE", std::string(252, ' ') + "TYP",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        EXPECT_EQ(checker::startsWithTypeWord(library::Text(line)), normalized(line).starts_with("TYPE"));
    }
    EXPECT_TRUE(checker::startsWithTypeWord(library::Text(" t Y p E = 1 BYTES")));
    EXPECT_FALSE(checker::startsWithTypeWord(library::Text("'type")));
}

TEST(NormalizeLine, FullLengthLineKeepsItsLastOpeningBracket)
{
    std::string line(254, 'x');
    line += '[';
    ASSERT_EQ(line.size(), library::Text::capacity);
    EXPECT_EQ(normalized(line), std::string(254, 'X') + "[");
}

TEST(NormalizeLine, FullLengthLineWithPairAtTheEnd)
{
    std::string line(253, 'x');
    line += "[]";
    ASSERT_EQ(line.size(), library::Text::capacity);
    EXPECT_EQ(normalized(line), std::string(253, 'X') + ",");
}

TEST(NormalizeLine, FullLengthLineOfSpacesBecomesEmpty)
{
    EXPECT_EQ(normalized(std::string(255, ' ')), "");
}

TEST(NormalizeLine, IsNotIdempotent)
{
    library::Text line("a [ ] b");
    checker::normalizeLine(line);
    EXPECT_EQ(line.view(), "A[]B");
    checker::normalizeLine(line);
    EXPECT_EQ(line.view(), "A,B");
}

TEST(NormalizeLine, NothingCarriesOverBetweenLines)
{
    library::Text open("'a b");
    checker::normalizeLine(open);
    EXPECT_EQ(open.view(), "'a b");
    EXPECT_EQ(normalized("a b"), "AB");
}

// Only a to z change case, and only a space is dropped; every byte keeps its
// value inside quotes.
TEST(NormalizeLine, EveryByteAlone)
{
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const char c = static_cast<char>(code);
        std::string expected(1, c);
        if (c == ' ') expected.clear();
        if (c >= 'a' && c <= 'z') expected = std::string(1, static_cast<char>(c - 'a' + 'A'));
        EXPECT_EQ(normalized(std::string(1, c)), expected);
        if (c != '\'') {
            EXPECT_EQ(normalized(std::string(1, c) + "x"), expected + "X");
        }

        const std::string quoted = std::string("'") + c + "'";
        EXPECT_EQ(normalized(quoted), quoted);
    }
}

} // namespace

// The form is built eight bytes at a time, and a word may reach past the
// line's end: bytes left in the text's storage from longer content must not
// count, whatever they are (a "]" after a final "[", a quote, spaces).
TEST(NormalizeLine, BytesPastTheEndDoNotCount)
{
    const std::string tails[] = {"]]]]]]]]", "''''''''", "        ", "[][][][]", "abcdefgh"};
    const std::string lines[] = {"", "a", "x[", "ab c", "'q", "abcdefg", "abcdefg[", "a b c d e f g h i", "x ["};
    for (const std::string& line : lines) {
        for (const std::string& tail : tails) {
            SCOPED_TRACE(::testing::PrintToString(line + "|" + tail));
            library::Text text(line + tail + tail);
            text.resize(line.size());
            library::Text form;
            checker::normalizeLine(text, form);
            EXPECT_EQ(form.view(), normalized(line));
            EXPECT_EQ(text.view(), line);
        }
    }
}
