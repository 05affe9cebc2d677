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

// The bytes the blocks compare with or add, each repeated over 32 lanes, in
// memory: an operation takes them from there at no cost, where making one
// in a register costs three instructions, and the compiler made them anew in
// each turn of a loop.
struct alignas(32) RepeatedByte {
    unsigned char lanes[32];
};

constexpr RepeatedByte repeated(unsigned char b)
{
    RepeatedByte bytes{};
    for (unsigned char& lane : bytes.lanes) lane = b;
    return bytes;
}

struct BlockConstants {
    RepeatedByte quote = repeated('\'');
    RepeatedByte open = repeated('[');
    RepeatedByte close = repeated(']');
    // Also the difference between a small letter and its capital.
    RepeatedByte space = repeated(' ');
    // Bytes from "a" to "z", moved by this to the bottom of the signed
    // range, are the 26 lowest there, and no other byte is.
    RepeatedByte toBottom = repeated(0x80 - 'a');
    RepeatedByte bottom26 = repeated(0x80 + 26);
    RepeatedByte closeToComma = repeated(']' ^ ',');
};

constexpr BlockConstants blockConstants;

// The constants, through a pointer that the compiler cannot see through.
[[gnu::always_inline]] inline const BlockConstants* constants()
{
    const BlockConstants* c = &blockConstants;
    asm("" : "+r"(c));
    return c;
}

[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i narrow(const RepeatedByte& bytes)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.lanes));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wide(const RepeatedByte& bytes)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes.lanes));
}

// Lane i of the result is all ones where bit i of `mask` is set.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i lanesOf(unsigned mask)
{
    const __m128i bytes =
        _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask)), _mm_set_epi64x(0x0101010101010101ll, 0));
    const __m128i bits = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm_cmpeq_epi8(_mm_and_si128(bytes, bits), bits);
}

// Bit i: whether an odd number of the bits 0 to i of `quotes` are set.
constexpr unsigned prefixParity(unsigned quotes)
{
    quotes ^= quotes << 1;
    quotes ^= quotes << 2;
    quotes ^= quotes << 4;
    quotes ^= quotes << 8;
    return quotes & 0xFFFFu;
}
static_assert(prefixParity(0b1001) == 0b0111 && prefixParity(0x8000) == 0x8000 && prefixParity(1) == 0xFFFF);

// What the blocks carry from one to the next.
struct BlockState {
    bool quoted = false;     // a quote is open
    bool pairCarried = false; // the block before ended in the "[" of a pair: this one's first byte is its "]"
};

// A block in its form: capitals made and spaces dropped outside quotes, "["
// directly followed by "]" made ",". Which bytes lie inside quotes is the
// running parity of the quotes, carried from block to block; each byte's
// neighbour is read with the block one byte on, and a pair that straddles
// two blocks drops its "[" in the first and makes its "]" in the second.
// Most blocks hold no quote or "[": they only change case and lose their
// spaces, and one with neither a space nor a small letter goes as it is.
//
// Sixteen bytes at a time with the byte shuffle (SSSE3), from byte `r` (a
// multiple of 16) up to `end`, at most 240 so that no load reaches beyond
// the text's storage; returns where it stopped.
[[gnu::target("ssse3")]] std::size_t normalizeBlocks(const char* in, std::size_t r, std::size_t end, std::size_t length,
                                                     char* text, std::size_t& write, BlockState& state)
{
    // Locals, not the caller's: a store into the form could alias them.
    std::size_t w = write;
    unsigned inside = state.quoted ? 0xFFFFu : 0u;
    unsigned pairCarried = state.pairCarried ? 1u : 0u;
    const BlockConstants* c = constants();
    for (; r < end; r += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r));
        const std::size_t left = end - r;
        const unsigned lanes = left < 16 ? (1u << left) - 1 : 0xFFFFu;
        auto lanesEqual = [](__m128i bytes, __m128i c) {
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c)));
        };
        const __m128i isQuote = _mm_cmpeq_epi8(block, narrow(c->quote));
        const __m128i isOpen = _mm_cmpeq_epi8(block, narrow(c->open));
        const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(isQuote, isOpen)));
        const unsigned spaces = lanesEqual(block, narrow(c->space));
        // Bytes from "a" to "z": moved to the bottom of the signed range, they
        // are the 26 lowest there, and no other byte is.
        const __m128i small = _mm_cmplt_epi8(_mm_add_epi8(block, narrow(c->toBottom)), narrow(c->bottom26));
        // Bytes beyond the line may be stored too: the form's length leaves
        // them out.
        const std::size_t taken = left < 16 ? left : 16;
        if (((special & lanes) | inside | pairCarried) == 0) {
            const __m128i capitals = _mm_sub_epi8(block, _mm_and_si128(small, narrow(c->space)));
            if ((spaces & lanes) == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), capitals);
                w += taken;
            } else {
                storeKept(capitals, (spaces | ~lanes) & 0xFFFFu, text, w);
            }
            continue;
        }
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r + 1));
        const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(isQuote)) & lanes;
        const unsigned parity = prefixParity(quotes) ^ inside;
        const unsigned outside = ~parity & lanes;
        inside = (parity >> 15) * 0xFFFFu;
        // The line's last byte has no neighbour.
        const unsigned neighbours = length - r > 16 ? 0xFFFFu : lanes >> 1;
        const unsigned pairs =
            static_cast<unsigned>(_mm_movemask_epi8(isOpen)) & outside & lanesEqual(next, narrow(c->close)) & neighbours;
        const unsigned commas = ((pairs << 1) | pairCarried) & 0xFFFFu;
        pairCarried = pairs >> 15;
        const unsigned drop = (spaces & outside) | pairs;
        // Bytes beyond the line may change too: the form's length leaves them out.
        const __m128i change = ((outside | ~lanes) & 0xFFFFu) == 0xFFFFu ? small : _mm_and_si128(small, lanesOf(outside));
        __m128i form = _mm_sub_epi8(block, _mm_and_si128(change, narrow(c->space)));
        if (commas != 0) form = _mm_xor_si128(form, _mm_and_si128(lanesOf(commas), narrow(c->closeToComma)));
        if (drop == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(text + w), form);
            w += taken;
        } else {
            storeKept(form, (drop | ~lanes) & 0xFFFFu, text, w);
        }
    }
    write = w;
    state = {inside != 0, pairCarried != 0};
    return r;
}

// The bytes of `block` that `drop` (one bit a byte) does not drop, in their
// order, at text[w]; moves `w` past them. Writes 32 bytes' room in all.
[[gnu::target("avx2"), gnu::always_inline]] inline void storeKept(__m256i block, std::uint32_t drop, char* text,
                                                                  std::size_t& w)
{
    storeKept(_mm256_castsi256_si128(block), drop & 0xFFFFu, text, w);
    storeKept(_mm256_extracti128_si256(block, 1), drop >> 16, text, w);
}

// Lane i of the result is all ones where bit i of `mask` is set.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i wideLanesOf(std::uint32_t mask)
{
    // Each half holds the mask's four bytes; lane i takes byte i / 8.
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                                              _mm256_setr_epi64x(0, 0x0101010101010101ll, 0x0202020202020202ll,
                                                                 0x0303030303030303ll));
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bits), bits);
}

// Bit i: whether lane i of `bytes` is that of `c`.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t lanesEqual(__m256i bytes, __m256i c)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, c)));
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

// AVX2 and the carry-less product, both usable.
bool hasWideBlocks()
{
#if defined(__clang__) || defined(_WIN32)
    static const bool supported = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("pclmul") != 0;
#else
    static const bool supported = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(PCLMULQDQ);
#endif
    return supported;
}
#endif

// The form of `line` from byte `read` on into `form`, whose first `write`
// bytes are written; `quoted` when a quote is open there.
[[gnu::noinline]] void normalizeFrom(const library::Text& line, library::Text& form, std::size_t read, std::size_t write,
                                     bool quoted)
{
    const char* in = line.view().data();
    char* text = form.data();
    const std::size_t length = line.size();
    if (quoted) {
        // Up to and including the quote that closes it, as it is.
        while (read < length) {
            const char c = in[read++];
            text[write++] = c;
            if (c == '\'') break;
        }
    }
    while (read < length) {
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

#if defined(__x86_64__)
// The rest of a line from byte `read` (a multiple of 16) on, the form's first
// `write` bytes written and `state` carried there: sixteen bytes at a time
// up to byte 240, then the general path.
[[gnu::noinline, gnu::target("ssse3")]] void normalizeRest(const library::Text& line, library::Text& form,
                                                          std::size_t read, std::size_t write, BlockState state)
{
    const std::size_t length = line.size();
    constexpr std::size_t blockEnd = library::Text::capacity - 15;
    read = normalizeBlocks(line.view().data(), read, length < blockEnd ? length : blockEnd, length, form.data(), write,
                           state);
    if (read >= length) {
        form.resize(write);
        return;
    }
    if (state.pairCarried) {
        // The "]" of a pair whose "[" the blocks dropped.
        form.data()[write++] = ',';
        ++read;
        state.quoted = false;
    }
    normalizeFrom(line, form, read, write, state.quoted);
}

// The form of a whole line as normalizeBlocks makes it, thirty-two bytes at
// a time (AVX2, and the carry-less product for the quotes' parity) up to
// byte 224, the rest by normalizeRest.
[[gnu::target("avx2,pclmul")]] void normalizeWide(const library::Text& line, library::Text& form)
{
    const char* in = line.view().data();
    const std::size_t length = line.size();
    char* text = form.data();
    const std::size_t end = length < 224 ? length : 224;
    std::size_t w = 0;
    std::uint32_t inside = 0;
    std::uint32_t pairCarried = 0;
    std::size_t r = 0;
    const BlockConstants* c = constants();
    for (; r < end; r += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + r));
        const std::size_t left = end - r;
        const std::uint32_t lanes = left < 32 ? (std::uint32_t{1} << left) - 1 : ~std::uint32_t{0};
        const __m256i isQuote = _mm256_cmpeq_epi8(block, wide(c->quote));
        const __m256i isOpen = _mm256_cmpeq_epi8(block, wide(c->open));
        const std::uint32_t special = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(isQuote, isOpen)));
        const std::uint32_t spaces = lanesEqual(block, wide(c->space));
        const __m256i small = _mm256_cmpgt_epi8(wide(c->bottom26), _mm256_add_epi8(block, wide(c->toBottom)));
        // Bytes beyond the line may be stored too: the form's length leaves
        // them out.
        const std::size_t taken = left < 32 ? left : 32;
        if (((special & lanes) | inside | pairCarried) == 0) {
            const __m256i capitals = _mm256_sub_epi8(block, _mm256_and_si256(small, wide(c->space)));
            if ((spaces & lanes) == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + w), capitals);
                w += taken;
            } else {
                storeKept(capitals, spaces | ~lanes, text, w);
            }
            continue;
        }
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + r + 1));
        const std::uint32_t quotes = static_cast<std::uint32_t>(_mm256_movemask_epi8(isQuote)) & lanes;
        // Without a quote the parity is what the block before left; a
        // carry-less product by all ones gives it for each lane otherwise.
        const std::uint32_t parity =
            quotes == 0 ? inside
                        : static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_clmulepi64_si128(
                              _mm_cvtsi32_si128(static_cast<int>(quotes)), _mm_set1_epi8(-1), 0))) ^
                              inside;
        const std::uint32_t outside = ~parity & lanes;
        inside = -(parity >> 31);
        const std::uint32_t neighbours = length - r > 32 ? ~std::uint32_t{0} : lanes >> 1;
        const std::uint32_t pairs = static_cast<std::uint32_t>(_mm256_movemask_epi8(isOpen)) & outside &
                                    lanesEqual(next, wide(c->close)) & neighbours;
        const std::uint32_t commas = (pairs << 1) | pairCarried;
        pairCarried = pairs >> 31;
        const std::uint32_t drop = (spaces & outside) | pairs;
        // Bytes beyond the line may change too: the form's length leaves them out.
        const __m256i change = (outside | ~lanes) == ~std::uint32_t{0} ? small : _mm256_and_si256(small, wideLanesOf(outside));
        __m256i form = _mm256_sub_epi8(block, _mm256_and_si256(change, wide(c->space)));
        if (commas != 0) form = _mm256_xor_si256(form, _mm256_and_si256(wideLanesOf(commas), wide(c->closeToComma)));
        if (drop == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(text + w), form);
            w += taken;
        } else {
            storeKept(form, drop | ~lanes, text, w);
        }
    }
    if (r >= length) {
        form.resize(w);
        return;
    }
    normalizeRest(line, form, r, w, {inside != 0, pairCarried != 0});
}

using Normalizer = void (*)(const library::Text&, library::Text&);

void normalizeSixteen(const library::Text& line, library::Text& form) { normalizeRest(line, form, 0, 0, {}); }
#endif

void normalizeEight(const library::Text& line, library::Text& form) { normalizeFrom(line, form, 0, 0, false); }

#if defined(__x86_64__)
// The widest way the processor allows, up to `widest`.
Normalizer normalizerFor(NormalizeWidth widest)
{
    if (widest == NormalizeWidth::ThirtyTwo && hasWideBlocks()) return normalizeWide;
    if (widest != NormalizeWidth::Eight && hasByteShuffle()) return normalizeSixteen;
    return normalizeEight;
}

// Chosen at the first line, so that the start of a run asks nothing.
void chooseNormalizer(const library::Text& line, library::Text& form);
Normalizer widestNormalizer = chooseNormalizer;

void chooseNormalizer(const library::Text& line, library::Text& form)
{
    widestNormalizer = normalizerFor(NormalizeWidth::ThirtyTwo);
    widestNormalizer(line, form);
}
#endif

} // namespace

void normalizeLine(library::Text& line)
{
    // Eight bytes go out as one word, and the word may carry bytes of no
    // meaning above those written: written over the line itself it could
    // spoil bytes not yet read, so this works on a copy.
    const library::Text copy = line;
    normalizeLine(copy, line);
}

void normalizeLine(const library::Text& line, library::Text& form)
{
#if defined(__x86_64__)
    widestNormalizer(line, form);
#else
    normalizeEight(line, form);
#endif
}

void normalizeLine(const library::Text& line, library::Text& form, NormalizeWidth widest)
{
    if (&line == &form) {
        const library::Text copy = line;
        normalizeLine(copy, form, widest);
        return;
    }
#if defined(__x86_64__)
    normalizerFor(widest)(line, form);
#else
    normalizeEight(line, form);
#endif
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
