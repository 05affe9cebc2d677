#include "checker/normalize.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "library/ascii.h"

#if defined(__x86_64__)
#include <immintrin.h>
#if !defined(__clang__) && !defined(_WIN32)
#include <sys/platform/x86.h>
#endif
#endif

namespace checker {
namespace {

// How a byte outside quotes is treated; every byte not listed is copied
// with a to z made capitals.
enum class Role : unsigned char { Copy, Space, Bracket, Quote };

constexpr std::array<Role, 256> roles = [] {
    std::array<Role, 256> table{};
    table[' '] = Role::Space;
    table['['] = Role::Bracket;
    table['\''] = Role::Quote;
    return table;
}();

constexpr std::array<char, 256> capitals = [] {
    std::array<char, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = library::toCapital(static_cast<char>(b));
    return table;
}();

void storeWord(char* bytes, std::uint64_t word)
{
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(bytes, &word, 8);
}

// 0x80 in exactly the bytes equal to `b`. Unlike a test for any such byte,
// no byte's mark depends on its neighbours.
std::uint64_t bytesEqual(std::uint64_t word, unsigned char b)
{
    const std::uint64_t v = word ^ library::everyByte(b);
    const std::uint64_t low = library::everyByte(0x7F);
    return ~(((v & low) + low) | v) & library::everyByte(0x80);
}

// The eight bytes of `word` without those marked in `drop` (0x80 in each
// byte to drop), the kept ones moved down in order; what is left above them
// is no concern of the caller's. `dropped` counts the bytes dropped.
std::uint64_t withoutBytes(std::uint64_t word, std::uint64_t drop, std::size_t& dropped)
{
    // From the highest down, so that a removal never moves a byte still to
    // be removed.
    dropped = 0;
    while (drop != 0) {
        ++dropped;
        const int top = 63 - std::countl_zero(drop);
        const std::uint64_t below = (std::uint64_t{1} << (top - 7)) - 1;
        word = (word & below) | ((word >> 8) & ~below);
        drop ^= std::uint64_t{1} << top;
    }
    return word;
}

#if defined(__x86_64__)
// For each set of bytes to drop from a group of eight (bit i: byte i), the
// positions of the bytes kept, in order, as a byte shuffle's indices.
constexpr std::array<std::uint64_t, 256> keptBytes = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned drop = 0; drop < 256; ++drop) {
        std::uint64_t indices = 0;
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i)
            if ((drop & (1u << i)) == 0) indices |= std::uint64_t{i} << (8 * kept++);
        table[drop] = indices;
    }
    return table;
}();

constexpr std::array<unsigned char, 256> keptCount = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned drop = 0; drop < 256; ++drop) table[drop] = static_cast<unsigned char>(8 - std::popcount(drop));
    return table;
}();

// For each set of bytes to drop from the upper group of eight, the same
// indices counted from the block's start: no per-block addition of 8.
constexpr std::array<std::uint64_t, 256> keptBytesHigh = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned drop = 0; drop < 256; ++drop) table[drop] = keptBytes[drop] + library::everyByte(8);
    return table;
}();

// Stores the bytes of `block` that `drop` (one bit a byte, below 2^16) does
// not drop, in their order, at text[w], and moves `w` past them. Writes 16
// bytes' room in all.
[[gnu::target("ssse3"), gnu::always_inline]] inline void storeKept(__m128i block, unsigned drop, char* text,
                                                                   std::size_t& w)
{
    const unsigned lowDrop = drop & 0xFF, highDrop = drop >> 8;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(text + w),
                     _mm_shuffle_epi8(block, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&keptBytes[lowDrop]))));
    w += keptCount[lowDrop];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(text + w),
                     _mm_shuffle_epi8(block, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&keptBytesHigh[highDrop]))));
    w += keptCount[highDrop];
}

// Sixteen bytes at a time up to the first quote: capitals made and spaces
// dropped with a byte shuffle, one group of eight after the other; a block
// with neither a space nor a small letter goes as it is, and a bracket is
// taken on the way. Stops at the first quote, at the line's end, or where a
// block would reach beyond the text's storage. Needs SSSE3.
[[gnu::target("ssse3")]] void normalizePlainBlocks(const char* in, std::size_t length, std::size_t& read, char* text,
                                                   std::size_t& write)
{
    // Locals, not the callers' counts: a store into the form could alias them.
    std::size_t r = read;
    std::size_t w = write;
    const std::size_t end = length < library::Text::capacity - 15 ? length : library::Text::capacity - 15;
    while (r < end) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r));
        const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('[')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\'')))));
        const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
        // Bytes from "a" to "z": moved to the bottom of the signed range, they
        // are the 26 lowest there, and no other byte is.
        const __m128i small = _mm_cmplt_epi8(_mm_add_epi8(block, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                                             _mm_set1_epi8(static_cast<char>(0x80 + 26)));
        const __m128i capitals = _mm_sub_epi8(block, _mm_and_si128(small, _mm_set1_epi8('a' - 'A')));
        const std::size_t left = length - r;
        if (left >= 16 && special == 0) {
            if ((spaces | static_cast<unsigned>(_mm_movemask_epi8(small))) == 0) {
                // Already in its form, as an answer's line mostly is.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), block);
                w += 16;
            } else {
                storeKept(capitals, spaces, text, w);
            }
            r += 16;
            continue;
        }
        const unsigned inLine = left >= 16 ? 0xFFFFu : (1u << left) - 1;
        const unsigned stops = special & inLine;
        const std::size_t taken = stops != 0 ? static_cast<std::size_t>(std::countr_zero(stops)) : (left < 16 ? left : 16);
        if (taken != 0) {
            // Spaces, and every byte beyond those taken, are dropped.
            const unsigned takenBytes = taken == 16 ? 0xFFFFu : (1u << taken) - 1;
            storeKept(capitals, (spaces | ~takenBytes) & 0xFFFFu, text, w);
            r += taken;
        }
        if (stops == 0) continue;
        // A quote is the caller's; "[" directly followed by "]" becomes ",".
        if (in[r] == '\'') break;
        if (r + 1 < length && in[r + 1] == ']') {
            text[w++] = ',';
            r += 2;
        } else {
            text[w++] = '[';
            ++r;
        }
    }
    read = r;
    write = w;
}

// From the C library's record of the processor, taken at start-up: asking
// the processor again (cpuid) costs a virtual machine tens of microseconds.
// Its header is C that clang++ does not take; the fuzz builds ask cpuid.
bool hasByteShuffle()
{
#if defined(__SSSE3__)
    return true;
#elif defined(__clang__) || defined(_WIN32)
    static const bool supported = __builtin_cpu_supports("ssse3") != 0;
    return supported;
#else
    static const bool supported = CPU_FEATURE_ACTIVE(SSSE3);
    return supported;
#endif
}
#endif

// The form of `line` from byte `read` on into `form`, whose first `write`
// bytes are written; with the byte shuffle when `shuffle` is true (on x86-64).
[[gnu::noinline]] void normalizeFrom(const library::Text& line, library::Text& form, std::size_t read, std::size_t write,
                                     [[maybe_unused]] bool shuffle)
{
    const char* in = line.view().data();
    char* text = form.data();
    const std::size_t length = line.size();
    while (read < length) {
#if defined(__x86_64__)
        if (shuffle) {
            normalizePlainBlocks(in, length, read, text, write);
            if (read == length) break;
        }
#endif
        // Outside quotes. Up to eight bytes before the first bracket or quote
        // only change case and lose their spaces: they go as one word. The
        // word is read whole while it lies within the text's storage, and
        // only the bytes of the line count in it.
        if (read + 8 <= library::Text::capacity) {
            const std::uint64_t chunk = library::loadLittleEndian(in + read);
            const std::size_t left = length - read;
            // Most words are eight bytes of the line without a bracket or a
            // quote: they need only the tests for whether such bytes are there.
            if (left >= 8 && (library::hasByte(chunk, '[') | library::hasByte(chunk, '\'')) == 0) {
                const std::uint64_t capitals = library::toCapitals(chunk);
                std::size_t dropped = 0;
                const std::uint64_t word = withoutBytes(capitals, bytesEqual(chunk, ' '), dropped);
                storeWord(text + write, word);
                write += 8 - dropped;
                read += 8;
                continue;
            }
            const std::uint64_t special = (bytesEqual(chunk, '[') | bytesEqual(chunk, '\'')) & library::lowBytes(left);
            const std::size_t taken =
                special != 0 ? static_cast<std::size_t>(std::countr_zero(special)) / 8 : (left < 8 ? left : 8);
            const std::uint64_t spaces = bytesEqual(chunk, ' ') & library::lowBytes(taken);
            std::size_t dropped = 0;
            const std::uint64_t word = withoutBytes(library::toCapitals(chunk), spaces, dropped);
            storeWord(text + write, word);
            write += taken - dropped;
            read += taken;
            if (special == 0) continue;
        }
        char c = in[read++];
        Role role = roles[static_cast<unsigned char>(c)];
        if (role <= Role::Space) {
            // Without a branch on where spaces fall: a space is written and
            // then written over.
            text[write] = capitals[static_cast<unsigned char>(c)];
            write += role == Role::Copy;
            continue;
        }
        if (role == Role::Bracket) {
            if (read < length && in[read] == ']') {
                ++read;
                c = ',';
            }
            text[write++] = c;
            continue;
        }
        // A quote: everything up to and including the next one stays as it is.
        text[write++] = c;
        while (read < length) {
            c = in[read++];
            text[write++] = c;
            if (c == '\'') break;
        }
    }
    form.resize(write);
}

} // namespace

void normalizeLine(library::Text& line) { normalizeLine(line, line); }

void normalizeLine(const library::Text& line, library::Text& form) { normalizeLine(line, form, true); }

void normalizeLine(const library::Text& line, library::Text& form, bool byteShuffle)
{
    // Eight bytes go out as one word, and the word may carry bytes of no
    // meaning above those written: written over the line itself it could
    // spoil bytes not yet read, so that case works on a copy.
    if (&line == &form) {
        const library::Text copy = line;
        normalizeLine(copy, form, byteShuffle);
        return;
    }
#if defined(__x86_64__)
    if (byteShuffle && hasByteShuffle()) {
        // Most lines are done by the blocks alone, without the general
        // path's frame.
        std::size_t read = 0;
        std::size_t write = 0;
        normalizePlainBlocks(line.view().data(), line.size(), read, form.data(), write);
        if (read == line.size()) {
            form.resize(write);
            return;
        }
        normalizeFrom(line, form, read, write, true);
        return;
    }
#endif
    normalizeFrom(line, form, 0, 0, false);
}

bool startsWithTypeWord(const library::Text& line)
{
    // Outside quotes every byte but a space gives one byte of the form, and
    // only a to z change; a quote or "[" among the first four is no letter.
    // Most lines show at their first byte that they are no size line.
    if (line.empty() || (line[0] != ' ' && capitals[static_cast<unsigned char>(line[0])] != 'T')) return false;
    constexpr char word[] = "TYPE";
    std::size_t matched = 0;
    for (char c : line.view()) {
        if (c == ' ') continue;
        if (capitals[static_cast<unsigned char>(c)] != word[matched]) return false;
        if (++matched == 4) return true;
    }
    return false;
}

} // namespace checker
