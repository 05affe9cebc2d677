// Code page 866 text to UTF-8 and back, as a screen shows it.
#include <gtest/gtest.h>

#include <string>

#include "library/codepage.h"

namespace {

TEST(Codepage, EveryByteAsTheUtf8OfItsCharacter)
{
    EXPECT_EQ(library::utf8FromCp866(""), "");
    EXPECT_EQ(library::utf8FromCp866("PC2 \x97\xa0\xe1\xe2\xa8\xe7\xad\xae"), "PC2 Частично");
    EXPECT_EQ(library::utf8FromCp866(std::string("\0\x01\r\n\x7f\xb0\xf0\xfc\xff", 9)), "␀☺\r\n⌂░Ё№␣");
}

TEST(Codepage, EveryLineByteComesBackFromItsGlyph)
{
    for (int b = 0; b < 256; ++b) {
        if (b == 10 || b == 13) continue;
        // Byte 0 shows as a space until its glyph of its own comes.
        if (b == 0 && library::screenGlyphs[0] == U' ') continue;
        SCOPED_TRACE(b);
        std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(library::cp866FromUtf8(library::utf8FromCp866(byte)), byte);
    }
    // Both glyphs that bytes 0 and 255 have had.
    EXPECT_EQ(library::cp866FromUtf8("\u2400\u2423\u00A0 "), std::string("\0\xFF\xFF ", 4));
    EXPECT_FALSE(library::cp866FromUtf8("\u4E2D"));     // no code page 866 byte shows as this
    EXPECT_FALSE(library::cp866FromUtf8("\xD0"));       // cut short
    EXPECT_FALSE(library::cp866FromUtf8("\xF0\x9F\x98\x80"));
}

TEST(Codepage, TextComesBackWholeFromItsScreen)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 10 && b != 13) all.push_back(static_cast<char>(b));
    EXPECT_EQ(library::cp866FromUtf8(library::utf8FromCp866(all)), all);
    // Line ends belong to no byte of a line.
    EXPECT_FALSE(library::cp866FromUtf8("a\r\nb"));
}

} // namespace
