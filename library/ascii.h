// ASCII character classes, the same for every byte whatever the locale; also
// eight bytes at a time, as one 64-bit word in any byte order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace library {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isSmallLetter(char c) { return c >= 'a' && c <= 'z'; }
// a to z as capitals; every other byte as it is.
constexpr char toCapital(char c) { return isSmallLetter(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The byte in each of the eight places.
constexpr std::uint64_t everyByte(unsigned char b) { return 0x0101010101010101ULL * b; }

// Nonzero when any of the eight bytes equals `b`; its lowest set bit is then
// the top bit of the first such byte (later bytes may be marked wrongly).
constexpr std::uint64_t hasByte(std::uint64_t word, unsigned char b)
{
    const std::uint64_t v = word ^ everyByte(b); // a zero byte where `b` was
    return (v - everyByte(1)) & ~v & everyByte(0x80);
}

// Nonzero when any of the eight bytes lies below `limit` (at most 128); its
// lowest set bit is then the top bit of the first such byte.
constexpr std::uint64_t bytesBelow(std::uint64_t word, unsigned char limit)
{
    return (word - everyByte(limit)) & ~word & everyByte(0x80);
}

// Eight bytes from memory as one word whose lowest byte is the first, on
// every byte order: the word tests above then name the first byte lowest.
inline std::uint64_t loadLittleEndian(const void* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The word with its lowest `count` bytes set, 0 to 8 of them.
constexpr std::uint64_t lowBytes(std::size_t count)
{
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// The eight bytes with a to z made capitals, as `toCapital` makes each.
constexpr std::uint64_t toCapitals(std::uint64_t word)
{
    // No sum carries out of its byte: each adds at most 0x7F and 0x1F.
    const std::uint64_t low = word & everyByte(0x7F);
    const std::uint64_t atLeastA = low + everyByte(0x80 - 'a');
    const std::uint64_t beyondZ = low + everyByte(0x80 - 'z' - 1);
    const std::uint64_t small = atLeastA & ~beyondZ & ~word & everyByte(0x80);
    return word ^ (small >> 2); // 0x80 >> 2 is the 0x20 between a small letter and its capital
}

} // namespace library
