// Code page 866: the Unicode character of every byte, the reverse lookup, the
// conversion of text to UTF-8 and back, and fixed texts written in source as
// UTF-8 and stored as their code page 866 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace library {

// The character that each byte shows on a screen. Control bytes map to the
// code page's screen glyphs; 10 and 13 map to themselves because the console
// moves the cursor on them. 0 and 255 (the no-break space) show as the
// symbols for a null and a blank, so that neither passes for a space.
inline constexpr std::array<char32_t, 256> screenGlyphs = [] {
    std::array<char32_t, 256> glyphs{};
    constexpr char32_t controls[32] = {
        0x2400, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
        0x25D8, 0x25CB, 0x000A, 0x2642, 0x2640, 0x000D, 0x266B, 0x263C,
        0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
        0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    };
    constexpr char32_t upper[128] = {
        0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
        0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
        0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
        0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
        0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
        0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
        0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
        0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
        0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x2423,
    };
    for (int b = 0; b < 32; ++b) glyphs[b] = controls[b];
    for (int b = 32; b < 127; ++b) glyphs[b] = static_cast<char32_t>(b);
    glyphs[127] = 0x2302;
    for (int b = 128; b < 256; ++b) glyphs[b] = upper[b - 128];
    return glyphs;
}();

// The byte 32..126 or 128..255 whose character is `c`, or -1 when the code
// page has no printable byte for it. 255 is the no-break space, whatever
// symbol the screen shows for it.
constexpr int cp866ByteOf(char32_t c)
{
    if (c >= 32 && c < 127) return static_cast<int>(c);
    if (c == 0x00A0) return 255;
    for (int b = 128; b < 255; ++b)
        if (screenGlyphs[b] == c) return b;
    return -1;
}

// UTF-8 of one character into `out` (room for 4 bytes); returns the byte count.
constexpr std::size_t encodeUtf8(char32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
}

// The UTF-8 of every byte's screen character, computed at build time: the one
// conversion of code page 866 text for a UTF-8 display or log.
struct Utf8Glyph {
    char bytes[3];
    unsigned char size;
    constexpr std::string_view view() const { return {bytes, size}; }
};
inline constexpr std::array<Utf8Glyph, 256> utf8Glyphs = [] {
    std::array<Utf8Glyph, 256> table{};
    for (int b = 0; b < 256; ++b) table[b].size = static_cast<unsigned char>(encodeUtf8(screenGlyphs[b], table[b].bytes));
    return table;
}();

// Code page 866 text as UTF-8, every byte as the character it shows.
inline std::string utf8FromCp866(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) out.append(utf8Glyphs[static_cast<unsigned char>(c)].view());
    return out;
}

// The code page 866 bytes of a text as a UTF-8 screen shows it (every byte
// but LF and CR has a character of its own there); nullopt when a character
// belongs to no byte. Both glyphs that bytes 0 and 255 have had are
// understood: a space stays byte 32, the no-break space is 255.
inline std::optional<std::string> cp866FromUtf8(std::string_view utf8)
{
    static const std::map<char32_t, unsigned char> byteOfGlyph = [] {
        std::map<char32_t, unsigned char> glyphs;
        for (int b = 255; b >= 0; --b)
            if (b != 10 && b != 13) glyphs[screenGlyphs[b]] = static_cast<unsigned char>(b);
        glyphs[U' '] = ' ';
        glyphs[U'\u2400'] = 0;
        glyphs[U'\u2423'] = 255;
        glyphs[U'\u00A0'] = 255;
        return glyphs;
    }();
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xC0 && lead < 0xE0 ? 2 : 0;
        if (length == 0 || i + length > utf8.size()) return std::nullopt;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
        for (std::size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        auto found = byteOfGlyph.find(c);
        if (found == byteOfGlyph.end()) return std::nullopt;
        bytes.push_back(static_cast<char>(found->second));
        i += length;
    }
    return bytes;
}

// A fixed text written as UTF-8 in the source and held as code page 866 bytes.
// A character that the code page lacks fails the build.
template <std::size_t N>
class Cp866Literal {
public:
    consteval Cp866Literal(const char8_t (&utf8)[N])
    {
        std::size_t i = 0;
        while (i + 1 < N) { // the last element is the terminating zero
            char32_t c = utf8[i];
            std::size_t extra = 0;
            if (c >= 0xF0) throw "characters beyond the basic plane have no code page 866 byte";
            if (c >= 0xE0) { c &= 0x0F; extra = 2; }
            else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
            ++i;
            for (; extra > 0; --extra, ++i) c = (c << 6) | (utf8[i] & 0x3F);
            int byte = (c == 10 || c == 13) ? static_cast<int>(c) : cp866ByteOf(c);
            if (byte < 0) throw "character without a code page 866 byte";
            bytes_[size_++] = static_cast<char>(byte);
        }
    }
    constexpr std::string_view view() const { return {bytes_, size_}; }
    constexpr operator std::string_view() const { return view(); }

private:
    char bytes_[N]{};
    std::size_t size_ = 0;
};

} // namespace library
