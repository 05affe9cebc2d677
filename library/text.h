// Fixed-capacity values of the reading path: texts of at most 255 characters
// and sets of 8-bit character codes. Neither ever allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>

namespace library {

// A text of 0 to 255 bytes. Appending past the capacity drops the excess:
// a message joined from pieces keeps its first 255 characters.
class Text {
public:
    static constexpr std::size_t capacity = 255;

    constexpr Text() = default;
    constexpr Text(std::string_view text) { append(text); }

    constexpr Text& append(std::string_view text)
    {
        std::size_t room = capacity - length_;
        std::size_t count = text.size() < room ? text.size() : room;
        for (std::size_t i = 0; i < count; ++i) bytes_[length_ + i] = text[i];
        length_ = static_cast<std::uint8_t>(length_ + count);
        return *this;
    }
    constexpr Text& append(char c) { return append(std::string_view(&c, 1)); }

    constexpr std::string_view view() const { return {bytes_.data(), length_}; }
    constexpr std::size_t size() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }
    constexpr char operator[](std::size_t index) const { return bytes_[index]; }

    // In-place editing: the caller writes at most `capacity` bytes, then sets the size.
    constexpr char* data() { return bytes_.data(); }
    constexpr void resize(std::size_t size) { length_ = static_cast<std::uint8_t>(size < capacity ? size : capacity); }

    friend constexpr bool operator==(const Text& a, const Text& b)
    {
        if (a.length_ != b.length_) return false;
        if (std::is_constant_evaluated() || a.length_ < 8) return a.view() == b.view();
        // Word by word, the last word ending at the end; the first and the
        // last together, so that a line of up to 16 bytes takes no branch.
        const std::size_t last = a.length_ - 8u;
        for (std::size_t at = 8; at < last; at += 8)
            if (wordAt(a, at) != wordAt(b, at)) return false;
        return ((wordAt(a, 0) ^ wordAt(b, 0)) | (wordAt(a, last) ^ wordAt(b, last))) == 0;
    }

private:
    static std::uint64_t wordAt(const Text& text, std::size_t at)
    {
        std::uint64_t word;
        std::memcpy(&word, text.bytes_.data() + at, 8);
        return word;
    }

    // Left uninitialized: only the first `length_` bytes are ever read, and
    // zeroing 255 bytes for every line read costs more than reading it.
    std::array<char, capacity> bytes_;
    std::uint8_t length_ = 0;
};

// The pieces one after another, cut to 255 characters.
constexpr Text join(std::initializer_list<std::string_view> pieces)
{
    Text text;
    for (std::string_view piece : pieces) text.append(piece);
    return text;
}

// A set of the 256 character codes, one bit each.
class CharSet {
public:
    constexpr CharSet() = default;

    static constexpr CharSet of(std::initializer_list<unsigned char> members)
    {
        CharSet set;
        for (unsigned char c : members) set.add(c);
        return set;
    }
    static constexpr CharSet range(unsigned char first, unsigned char last)
    {
        CharSet set;
        for (unsigned c = first; c <= last; ++c) set.add(static_cast<unsigned char>(c));
        return set;
    }

    constexpr bool contains(unsigned char c) const { return (words_[c >> 6] >> (c & 63)) & 1; }
    constexpr bool contains(char c) const { return contains(static_cast<unsigned char>(c)); }

    friend constexpr CharSet operator|(CharSet a, const CharSet& b)
    {
        for (std::size_t i = 0; i < a.words_.size(); ++i) a.words_[i] |= b.words_[i];
        return a;
    }
    friend constexpr CharSet operator&(CharSet a, const CharSet& b)
    {
        for (std::size_t i = 0; i < a.words_.size(); ++i) a.words_[i] &= b.words_[i];
        return a;
    }
    friend constexpr CharSet operator~(CharSet a)
    {
        for (auto& word : a.words_) word = ~word;
        return a;
    }
    friend constexpr bool operator==(const CharSet&, const CharSet&) = default;

private:
    constexpr void add(unsigned char c) { words_[c >> 6] |= std::uint64_t{1} << (c & 63); }

    std::array<std::uint64_t, 4> words_{};
};

inline constexpr CharSet Blanks = CharSet::of({9, 10, 13, 32});
inline constexpr CharSet LineEnds = CharSet::of({10, 13});

// Decimal text of a signed integer, without blanks or leading zeros.
struct DecimalText {
    std::array<char, 12> digits{};
    std::uint8_t length = 0;
    constexpr std::string_view view() const { return {digits.data() + (digits.size() - length), length}; }
};

constexpr DecimalText decimal(std::int32_t value)
{
    DecimalText text;
    // Work on the magnitude as unsigned so that the smallest value has one too.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::size_t at = text.digits.size();
    do {
        text.digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) text.digits[--at] = '-';
    text.length = static_cast<std::uint8_t>(text.digits.size() - at);
    return text;
}

} // namespace library
