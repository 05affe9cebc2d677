#include "checker/realnumber.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "library/ascii.h"
#include "library/textreader.h"

#if defined(__x86_64__)
#include <immintrin.h>
#if !defined(__clang__) && !defined(_WIN32)
#include <sys/platform/x86.h>
#endif
#endif

namespace checker {
namespace {

constexpr int largestExponent = 4998;

constexpr std::uint64_t smallPowersOfTen[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Entry k is the extended value nearest to 10^(8 * 2^k); the first two are exact.
constexpr Extended largePowersOfTen[10] = {
    Extended::fromBits(0x4019, 0xBEBC200000000000ull), // 10^8
    Extended::fromBits(0x4034, 0x8E1BC9BF04000000ull), // 10^16
    Extended::fromBits(0x4069, 0x9DC5ADA82B70B59Eull), // 10^32
    Extended::fromBits(0x40D3, 0xC2781F49FFCFA6D5ull), // 10^64
    Extended::fromBits(0x41A8, 0x93BA47C980E98CE0ull), // 10^128
    Extended::fromBits(0x4351, 0xAA7EEBFB9DF9DE8Eull), // 10^256
    Extended::fromBits(0x46A3, 0xE319A0AEA60E91C7ull), // 10^512
    Extended::fromBits(0x4D48, 0xC976758681750C17ull), // 10^1024
    Extended::fromBits(0x5A92, 0x9E8B3B5DC53D5DE5ull), // 10^2048
    Extended::fromBits(0x7525, 0xC46052028A20979Bull), // 10^4096
};

// The smallest magnitude that rounds to infinity as a single: halfway
// between the largest single and 2^128, (2 - 2^-24) * 2^127.
constexpr Extended singleOverflow = Extended::fromBits(0x407E, 0xFFFFFF8000000000ull);

// Extended arithmetic in integers: the same results on every target.
struct SoftwareArithmetic {
    using Value = Extended;
    static Value fromInteger(std::uint64_t n) { return Extended::fromInteger(n); }
    static Value largePower(int k) { return largePowersOfTen[k]; }
    static Value timesTenPlus(Value v, int digit) { return v * Extended::fromInteger(10) + Extended::fromInteger(digit); }
    static Value multiply(Value a, Value b) { return a * b; }
    static Value divide(Value a, Value b) { return a / b; }
    static Value negate(Value v) { return -v; }
    static bool isInfinite(Value v) { return v.isInfinite(); }
    static Extended toExtended(Value v) { return v; }
    static Value fromExtended(Extended v) { return v; }
    static Value fromSingle(float x) { return Extended::fromSingle(x); }
    static float toSingle(Value v) { return v.toSingle(); }
    static bool magnitudeBelow(Value v, Value limit) { return abs(v) < limit; }
    static constexpr Value singleOverflow = checker::singleOverflow;
    static constexpr Value tolerance = checker::tolerance;
};

#if defined(__x86_64__)
static_assert(sizeof(long double) >= 10 && __LDBL_MANT_DIG__ == 64, "long double is the x87 format on x86-64");

// The x87's own arithmetic; its results are stored as the same 80 bits.
// The constants are written again as long double literals, so that nothing
// is converted per use: the same values as largePowersOfTen, which the
// comparison of the two rule sets holds them to.
constexpr long double x87LargePowersOfTen[10] = {
    0xBEBC200000000000p-37L,    0x8E1BC9BF04000000p-10L,   0x9DC5ADA82B70B59Ep+43L,  0xC2781F49FFCFA6D5p+149L,
    0x93BA47C980E98CE0p+362L,   0xAA7EEBFB9DF9DE8Ep+787L,  0xE319A0AEA60E91C7p+1637L, 0xC976758681750C17p+3338L,
    0x9E8B3B5DC53D5DE5p+6740L, 0xC46052028A20979Bp+13543L,
};

struct X87Arithmetic {
    using Value = long double;
    static Value fromInteger(std::uint64_t n) { return static_cast<long double>(n); }
    static Value largePower(int k) { return x87LargePowersOfTen[k]; }
    static Value timesTenPlus(Value v, int digit)
    {
        v = v * 10;
        return v + digit;
    }
    static Value multiply(Value a, Value b) { return a * b; }
    static Value divide(Value a, Value b) { return a / b; }
    static Value negate(Value v) { return -v; }
    static bool isInfinite(Value v) { return __builtin_isinf(v); }
    static Extended toExtended(Value v) { return fromX87(v); }
    static Value fromExtended(Extended v) { return toX87(v); }
    static Value fromSingle(float x) { return x; }
    static float toSingle(Value v) { return static_cast<float>(v); }
    static bool magnitudeBelow(Value v, Value limit) { return __builtin_fabsl(v) < limit; }
    static constexpr Value singleOverflow = 0x1.ffffffp127L;
    static constexpr Value tolerance = 0x83126E978D4FDF3Bp-73L;
};
#endif

template <class Arithmetic>
struct Rules {
    using Value = typename Arithmetic::Value;

    static Value scaleByPowerOfTen(Value v, int n)
    {
        if (n > 4096) {
            v = Arithmetic::multiply(v, Arithmetic::largePower(9));
            n -= 4096;
        } else if (n < -4096) {
            v = Arithmetic::divide(v, Arithmetic::largePower(9));
            n += 4096;
        }
        if (n == 0) return v;
        int m = n < 0 ? -n : n;
        Value p = Arithmetic::fromInteger(smallPowersOfTen[m % 8]);
        for (int k = 0, bits = m / 8; bits != 0; ++k, bits >>= 1)
            if (bits & 1) p = Arithmetic::multiply(p, Arithmetic::largePower(k));
        return n > 0 ? Arithmetic::multiply(v, p) : Arithmetic::divide(v, p);
    }

    static ParsedReal parseReal(std::string_view text)
    {
        const std::size_t length = text.size();
        auto failAt = [](std::size_t position) { return ParsedReal{Extended(), static_cast<std::uint16_t>(position + 1)}; };
        std::size_t i = 0; // index of the next character; its position is i + 1
        while (i < length && text[i] == ' ') ++i;
        if (i == length) return failAt(i);

        bool negative = false;
        if (text[i] == '+' || text[i] == '-') {
            negative = text[i] == '-';
            ++i;
        }

        // While at most 19 digits have been taken, v * 10 + d is below 2^64 and
        // so exact in extended: the digits are gathered as an integer, which is
        // the same value without a floating-point step per digit. Digits beyond
        // that go on in extended, each step rounded as the rule says.
        std::uint64_t exact = 0;
        std::size_t exactDigits = 0;
        Value v = Arithmetic::fromInteger(0);
        bool inExtended = false;
        // Takes the run of digits at i; returns how many there were.
        auto takeDigits = [&] {
            const std::size_t start = i;
            if (!inExtended) {
                // One bound for both limits, and the loop on locals, keep each
                // digit to a test and a multiply-add.
                const std::size_t room = 19 - exactDigits;
                const std::size_t end = length - i < room ? length : i + room;
                const unsigned char* at = reinterpret_cast<const unsigned char*>(text.data()) + i;
                const unsigned char* const stop = reinterpret_cast<const unsigned char*>(text.data()) + end;
                std::uint64_t gathered = exact;
                for (; at < stop; ++at) {
                    const unsigned digit = *at - unsigned{'0'}; // beyond 9 for every other byte
                    if (digit > 9) break;
                    gathered = gathered * 10 + digit;
                }
                exact = gathered;
                i = static_cast<std::size_t>(at - reinterpret_cast<const unsigned char*>(text.data()));
                exactDigits += i - start;
                if (i == end && i < length && library::isDigit(text[i])) {
                    v = Arithmetic::fromInteger(exact);
                    inExtended = true;
                }
            }
            if (inExtended)
                for (; i < length && library::isDigit(text[i]); ++i) v = Arithmetic::timesTenPlus(v, text[i] - '0');
            return i - start;
        };
        bool mantissa = takeDigits() != 0;
        int fractionDigits = 0;
        if (i < length && text[i] == '.') {
            ++i;
            mantissa = true;
            fractionDigits = static_cast<int>(takeDigits());
        }
        if (!mantissa) return failAt(i);
        if (!inExtended) v = Arithmetic::fromInteger(exact);

        int exponent = 0;
        if (i < length && (text[i] == 'E' || text[i] == 'e')) {
            ++i;
            library::ScannedInteger scan = library::scanInteger(text, i + 1);
            if (scan.failed) return failAt(scan.position - 1);
            i = scan.position - 1;
            if (scan.value < -largestExponent || scan.value > largestExponent) return failAt(i);
            exponent = scan.value;
        }

        v = scaleByPowerOfTen(v, exponent - fractionDigits);
        if (negative) v = Arithmetic::negate(v);
        if (Arithmetic::isInfinite(v)) return failAt(i);
        if (i < length) return failAt(i);
        return {Arithmetic::toExtended(v), 0};
    }

    static std::optional<float> toSingle(Extended value)
    {
        const Value v = Arithmetic::fromExtended(value);
        if (!Arithmetic::magnitudeBelow(v, Arithmetic::singleOverflow)) return std::nullopt;
        return Arithmetic::toSingle(v);
    }

    static bool withinTolerance(float x, float y)
    {
        const Value difference = Arithmetic::fromSingle(x) - Arithmetic::fromSingle(y);
        return Arithmetic::magnitudeBelow(difference, Arithmetic::tolerance);
    }
};

// Which arithmetic the program judges with: on x86-64 the x87's own, which
// gives the same bits and is the faster (bench/run numeric-1M took about
// two thirds of the time it takes with the software arithmetic); elsewhere
// the software one.
#if defined(__x86_64__)
using Chosen = Rules<X87Arithmetic>;
#else
using Chosen = Rules<SoftwareArithmetic>;
#endif

constexpr std::uint64_t powersOfTen[17] = {1,
                                          10,
                                          100,
                                          1000,
                                          10000,
                                          100000,
                                          1000000,
                                          10000000,
                                          100000000,
                                          1000000000,
                                          10000000000,
                                          100000000000,
                                          1000000000000,
                                          10000000000000,
                                          100000000000000,
                                          1000000000000000,
                                          10000000000000000};

// The bytes of `word` with "0" to "9" as the values 0 to 9 (and every
// other byte as something else).
constexpr std::uint64_t digitValues(std::uint64_t word) { return word ^ library::everyByte('0'); }

// Of `values` from digitValues, the top bit of each byte that holds no
// digit. A carry out of a byte of 0x8A or more (no ASCII byte gives one) may
// mark the byte above it too: a digit then counts as none, which only
// refuses a text that is a number.
constexpr std::uint64_t noDigitMarks(std::uint64_t values)
{
    return ((values + library::everyByte(0x76)) | values) & library::everyByte(0x80);
}

// Eight digit values, the first (the highest) in the lowest byte, as one
// number. Each byte may hold up to 18 as well: no step then overflows
// (10 * 18 + 18 in a byte, the sums of pairs and quadruples in 16 and 32
// bits), and the result is the same sum of the bytes' values times their
// powers of ten.
constexpr std::uint64_t valueOfEightDigits(std::uint64_t digits)
{
    digits = digits * 10 + (digits >> 8); // each byte pair as 10 a + b
    return (((digits & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((digits >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}
static_assert(valueOfEightDigits(0x0807060504030201ull) == 12345678);
static_assert(valueOfEightDigits(library::everyByte(18)) == 18 * 11111111ull);
static_assert(valueOfEightDigits(0x1200000000000011ull) == 17 * 10000000ull + 18);

// The test on two values in units of 10^-scale (scale at least 3): their
// exact difference, and a bound of the sum of their magnitudes.
//
// A plain decimal converts to its exact digits divided once by an exact
// power of ten, rounded to extended, then to single: each single lies within
// 2^-24 |x| (1 + 2^-39) < 2^-23 |x| of the exact value x (zero is exact, and
// no such value is subnormal). So the singles' difference lies strictly
// within 2^-23 (|A| + |O|) of the exact one, and where that margin leaves no
// doubt about 0.001 the answer is known. With t the tolerance in these units
// and s the bound (below 2^62):
//   within:  2^23 d + s < 2^23 t, which needs d < t first;
//   beyond:  2^23 d >= 2^23 t + s, that is d >= t + ceil(s / 2^23).
Closeness closenessOfValues(std::uint64_t difference, std::uint64_t spread, int scale)
{
    const std::uint64_t tolerance = powersOfTen[scale - 3];
    if (difference < tolerance && (difference << 23) + spread < (tolerance << 23)) return Closeness::Within;
    if (difference >= tolerance + ((spread + (std::uint64_t{1} << 23) - 1) >> 23)) return Closeness::Beyond;
    return Closeness::Unknown;
}

// Two numbers of the same length, 8 to 16 bytes, that lie close together
// are mostly written alike up to their last few digits: the sign, the point
// and the leading digits are shared, and only a suffix of digits differs.
// The exact difference is then that of the two suffixes, and the sum of the
// magnitudes is bounded by the answer's leading digit and length. Each text
// is read as two words (bytes 0 to 7 and the last eight, so nothing outside
// the text is read). Pairs that differ otherwise, or are not plain decimals,
// are `Unknown` here.
Closeness closenessOfSameLength(const unsigned char* answer, const unsigned char* output, std::size_t length)
{
    using library::loadLittleEndian;
    const std::size_t tailStart = length - 8;
    // The head word's bytes that the tail word does not hold.
    const std::uint64_t headOnly = library::lowBytes(tailStart);
    const std::uint64_t answerHead = digitValues(loadLittleEndian(answer));
    const std::uint64_t answerTail = digitValues(loadLittleEndian(answer + tailStart));
    const std::uint64_t outputTail = digitValues(loadLittleEndian(output + tailStart));
    // The first byte where the two differ, which must lie in the tail word.
    const std::uint64_t headDifference = answerHead ^ digitValues(loadLittleEndian(output));
    const std::uint64_t tailDifference = answerTail ^ outputTail;
    if ((headDifference & headOnly) != 0 || tailDifference == 0) return Closeness::Unknown;
    // From there on, digits only in both.
    const std::uint64_t suffix = ~std::uint64_t{0} << (std::countr_zero(tailDifference) & ~7);
    const std::uint64_t answerMarks = noDigitMarks(answerTail);
    if (((answerMarks | noDigitMarks(outputTail)) & suffix) != 0) return Closeness::Unknown;
    // The answer a plain decimal: perhaps a sign first, then at most one
    // point. With at most seven digits after it, the point lies in the tail
    // word, so the head's own bytes hold digits only, but for the sign.
    const bool sign = answer[0] == '-' || answer[0] == '+';
    const std::uint64_t signMark = sign ? 0x80u : 0u;
    if ((noDigitMarks(answerHead) & headOnly & ~signMark) != 0) return Closeness::Unknown;
    const std::uint64_t tailPoint = answerMarks & ~(tailStart == 0 ? signMark : 0u);
    if ((tailPoint & (tailPoint - 1)) != 0) return Closeness::Unknown;
    const bool hasPoint = tailPoint != 0;
    const std::size_t pointInTail = static_cast<std::size_t>(std::countr_zero(tailPoint)) / 8; // 8 without one
    if (hasPoint && answer[tailStart + pointInTail] != '.') return Closeness::Unknown;
    const int fractionDigits = hasPoint ? static_cast<int>(7 - pointInTail) : 0;
    // Both numbers in units of their last digit: the suffixes' difference.
    // Byte by byte a + 9 - o lies in 0 to 18, so one conversion of those
    // sums gives the difference plus 99999999; no byte borrows from the next.
    const std::uint64_t shifted =
        valueOfEightDigits((answerTail & suffix) + library::everyByte(9) - (outputTail & suffix));
    constexpr std::uint64_t nines = 99999999;
    std::uint64_t difference = shifted > nines ? shifted - nines : nines - shifted;
    // |A| below (leading digit + 1) 10^(digits - 1), or below 10^digits when
    // the point comes first; |O| <= |A| + d.
    const std::size_t digits = length - sign - hasPoint;
    const unsigned lead = answer[sign] - unsigned{'0'};
    const std::uint64_t answerBound = lead <= 9 ? (lead + 1) * powersOfTen[digits - 1] : powersOfTen[digits];
    std::uint64_t spread = 2 * answerBound + difference;
    int scale = fractionDigits;
    if (scale < 3) {
        // In thousandths; kept below 2^62.
        if (digits + 3 - scale > 17) return Closeness::Unknown;
        difference *= powersOfTen[3 - scale];
        spread *= powersOfTen[3 - scale];
        scale = 3;
    }
    return closenessOfValues(difference, spread, scale);
}

// 10^e for e from -64 to 38, each as a 64-bit significand (the top bit set)
// truncated, and a power of two: 10^e lies in [significand, significand + 1)
// times 2^exponent.
struct PowerOfTen {
    std::uint64_t significand;
    int exponent;
};

constexpr int smallestPowerOfTen = -64;
constexpr int largestPowerOfTen = 38;

constexpr int bitLength(unsigned __int128 n)
{
    int length = 0;
    for (; n != 0; n >>= 1) ++length;
    return length;
}

constexpr std::array<PowerOfTen, largestPowerOfTen - smallestPowerOfTen + 1> powersOfTenAsBinary = [] {
    std::array<PowerOfTen, largestPowerOfTen - smallestPowerOfTen + 1> table{};
    // 10^e for e >= 0: exact below 2^128.
    unsigned __int128 power = 1;
    for (int e = 0; e <= largestPowerOfTen; ++e, power *= 10) {
        const int excess = bitLength(power) - 64;
        table[e - smallestPowerOfTen] = excess >= 0 ? PowerOfTen{static_cast<std::uint64_t>(power >> excess), excess}
                                                    : PowerOfTen{static_cast<std::uint64_t>(power) << -excess, excess};
    }
    // 10^-n as floor(2^320 / 10^n), one division by ten after the other
    // (floors of floors are the floor of the whole), in 32-bit limbs, the
    // lowest first; then its top 64 bits, truncated.
    constexpr int limbs = 11;
    constexpr int scale = 320;
    std::uint32_t q[limbs]{};
    q[scale / 32] = 1u << (scale % 32);
    for (int n = 1; n <= -smallestPowerOfTen; ++n) {
        std::uint64_t remainder = 0;
        for (int i = limbs - 1; i >= 0; --i) {
            const std::uint64_t part = (remainder << 32) | q[i];
            q[i] = static_cast<std::uint32_t>(part / 10);
            remainder = part % 10;
        }
        int top = limbs - 1;
        while (q[top] == 0) --top;
        const int length = top * 32 + bitLength(q[top]);
        // The bits from length - 64 up, as one word.
        std::uint64_t significand = 0;
        for (int bit = length - 1; bit >= length - 64; --bit)
            significand = (significand << 1) | ((q[bit / 32] >> (bit % 32)) & 1u);
        table[-n - smallestPowerOfTen] = {significand, length - 64 - scale};
    }
    return table;
}();
static_assert(powersOfTenAsBinary[0 - smallestPowerOfTen].significand == std::uint64_t{1} << 63 &&
              powersOfTenAsBinary[0 - smallestPowerOfTen].exponent == -63);
static_assert(powersOfTenAsBinary[-1 - smallestPowerOfTen].significand == 0xCCCCCCCCCCCCCCCCull &&
              powersOfTenAsBinary[-1 - smallestPowerOfTen].exponent == -67);
static_assert(powersOfTenAsBinary[19 - smallestPowerOfTen].significand == 0x8AC7230489E80000ull &&
              powersOfTenAsBinary[19 - smallestPowerOfTen].exponent == 0);

// The single nearest to `digits` (not 0, below 10^19) times 10^exponent, or
// Unknown where that value may lie too near a midpoint of two singles, or
// outside the normal single range.
//
// The digits may be only the leading 19 of the number's: they stand for it
// within 10^-18, relatively. The conversion's extended value lies within
// 2^-54 of the number: each of its roundings (a digit step beyond 2^64, a
// product of powers of ten, the last product or quotient) errs by at most
// 2^-64, and a line of 255 characters has room for fewer than 600 of them.
// So where the bits below the single's 24 lie clear of the midpoint by more
// than those errors, the number and the conversion's value round alike.
SingleAsWritten nearestSingle(bool negative, std::uint64_t digits, int exponent)
{
    constexpr SingleAsWritten unknown{};
    if (exponent < smallestPowerOfTen || exponent > largestPowerOfTen) return unknown;
    const PowerOfTen power = powersOfTenAsBinary[static_cast<std::size_t>(exponent - smallestPowerOfTen)];
    const int shift = std::countl_zero(digits);
    const unsigned __int128 product = static_cast<unsigned __int128>(digits << shift) * power.significand;
    // The number is about the word times 2^(64 + power.exponent - shift). In
    // units of the word, below 2^64: the power's truncation and the product's
    // low half put the true value below word + 2; digits left out, below
    // word + 2 + 2^shift (at most 16, for 19 digits); the conversion's
    // roundings move it by less than 2^10 either way.
    const std::uint64_t word = static_cast<std::uint64_t>(product >> 64);
    const int below = 63 - std::countl_zero(word) - 23; // 39 or 40 bits below the single's 24
    const std::uint64_t rest = word & ((std::uint64_t{1} << below) - 1);
    const std::uint64_t half = std::uint64_t{1} << (below - 1);
    constexpr std::uint64_t margin = 4096;
    if (rest + margin >= half && rest <= half + margin) return unknown;
    std::uint64_t significand = (word >> below) + (rest > half ? 1 : 0);
    int unit = below + 64 + power.exponent - shift;
    if (significand == std::uint64_t{1} << 24) {
        significand >>= 1;
        ++unit;
    }
    // The single's biased exponent; the lowest normal one is left to the
    // conversion, as are subnormals and overflow.
    const int biased = unit + 23 + 127;
    if (biased < 2 || biased > 254) return unknown;
    const std::uint32_t bits = (negative ? 0x80000000u : 0u) | (static_cast<std::uint32_t>(biased) << 23) |
                               (static_cast<std::uint32_t>(significand) & 0x7FFFFFu);
    return {SingleAsWritten::Kind::Single, std::bit_cast<float>(bits)};
}

// Powers of ten that a double holds exactly.
constexpr std::array<double, 23> exactPowersOfTen = [] {
    std::array<double, 23> table{};
    double power = 1;
    for (double& entry : table) {
        entry = power;
        power *= 10;
    }
    return table;
}();

// 10^e for e from -22 to 22 as the nearest doubles: exact from 10^0 up.
constexpr std::array<double, 45> doublePowersOfTen = [] {
    std::array<double, 45> table{};
    for (int e = 0; e <= 22; ++e) {
        table[22 + e] = exactPowersOfTen[e];
        table[22 - e] = 1 / exactPowersOfTen[e];
    }
    return table;
}();

// The same as nearestSingle for a number given by all its digits, from a
// double: where the digits lie below 2^53, they times the nearest double to
// 10^exponent is the number within two units of the double's last bit (the
// power's rounding and the product's), and the conversion's value, within
// 2^-64 of it, lies as near; so the double's single is the number's unless
// the double lies within three units of a midpoint of singles.
[[gnu::always_inline]] inline SingleAsWritten singleOfDigits(bool negative, std::uint64_t digits, int exponent)
{
    if (digits >= std::uint64_t{1} << 53 || exponent < -22 || exponent > 22) return nearestSingle(negative, digits, exponent);
    const double value = static_cast<double>(static_cast<std::int64_t>(digits)) *
                         doublePowersOfTen[static_cast<std::size_t>(exponent + 22)];
    // The 29 bits of the double below a single's 24; half a single's unit is
    // the top one of them.
    const std::uint64_t below = std::bit_cast<std::uint64_t>(value) & ((std::uint64_t{1} << 29) - 1);
    if (below - ((std::uint64_t{1} << 28) - 3) <= 6) return {};
    const float single = static_cast<float>(value);
    return {SingleAsWritten::Kind::Single, negative ? -single : single};
}

// The text read byte by byte (a word at a time where it can). Where it
// does not convert, `atSpace` tells whether a space stopped it.
SingleAsWritten singleOfBytes(const library::Text& text, bool& atSpace)
{
    constexpr SingleAsWritten noNumber{SingleAsWritten::Kind::NoNumber, 0};
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text.view().data());
    const unsigned char* const end = at + text.size();
    // Words of eight bytes are read while they lie within the text's storage;
    // only the text's own bytes count in them.
    const unsigned char* const lastWord = at + library::Text::capacity - 8;
    while (at < end && *at == ' ') ++at;
    if (at == end) return noNumber;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    // Up to 19 significant digits as one integer (below 2^64); those beyond
    // only move the point.
    std::uint64_t digits = 0;
    int taken = 0;
    int exponent = 0;
    bool dropped = false;
    // The run of digits at `at`, eight at a time, the first 19 into `digits`;
    // after the point, each of those moves the point, and before it, each
    // digit beyond them.
    auto takeDigits = [&](int perDigit) {
        while (at <= lastWord) {
            const std::uint64_t values = digitValues(library::loadLittleEndian(at));
            const std::uint64_t marks = noDigitMarks(values);
            std::size_t count = marks == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(marks)) / 8;
            const std::size_t left = static_cast<std::size_t>(end - at);
            if (count > left) count = left;
            if (count == 0) return;
            const std::size_t room = static_cast<std::size_t>(19 - taken);
            const std::size_t joining = count < room ? count : room;
            if (joining != 0) {
                // The joining digits moved to the top bytes: those below are
                // zeros in front, those after them gone.
                digits = digits * powersOfTen[joining] + valueOfEightDigits(values << (64 - 8 * joining));
                taken += static_cast<int>(joining);
                exponent -= perDigit * static_cast<int>(joining);
            }
            if (joining != count) {
                exponent += (1 - perDigit) * static_cast<int>(count - joining);
                dropped = true;
            }
            at += count;
            if (count < 8) return;
        }
        for (; at < end; ++at) {
            const unsigned digit = *at - unsigned{'0'}; // beyond 9 for every other byte
            if (digit > 9) break;
            if (taken < 19) {
                digits = digits * 10 + digit;
                ++taken;
                exponent -= perDigit;
            } else {
                // Beyond the 19: a whole digit moves the point, a fraction digit not.
                exponent += 1 - perDigit;
                dropped = true;
            }
        }
    };
    const unsigned char* const mantissa = at;
    while (at < end && *at == '0') ++at;
    takeDigits(0);
    bool hasMantissa = at != mantissa;
    if (at < end && *at == '.') {
        ++at;
        hasMantissa = true;
        if (taken == 0)
            for (; at < end && *at == '0'; ++at) --exponent;
        takeDigits(1);
    }
    atSpace = at < end && *at == ' ';
    if (!hasMantissa) return noNumber;
    if (at < end && (*at == 'E' || *at == 'e')) {
        // The exponent as scanInteger reads it: a sign, then digits (or "$"
        // and hexadecimal ones, left to the conversion). No digit at all, or a
        // value beyond 4998, fails the text whatever follows.
        ++at;
        const bool downwards = at < end && *at == '-';
        if (at < end && (*at == '+' || *at == '-')) ++at;
        if (at < end && *at == '$') return {};
        int value = 0;
        const unsigned char* const first = at;
        for (; at < end; ++at) {
            const unsigned digit = *at - unsigned{'0'};
            if (digit > 9) break;
            value = value * 10 + static_cast<int>(digit);
            if (value > largestExponent) return noNumber;
        }
        atSpace = at < end && *at == ' ';
        if (at == first) return noNumber;
        exponent += downwards ? -value : value;
    }
    if (at != end) return noNumber;
    if (digits == 0) return {SingleAsWritten::Kind::Single, negative ? -0.0f : 0.0f};
    return dropped ? nearestSingle(negative, digits, exponent) : singleOfDigits(negative, digits, exponent);
}

// The single of the text without its spaces, for every text that
// readShortDecimal does not take.
[[gnu::noinline]] SingleAsWritten singleByBytes(const library::Text& text)
{
    // Most texts hold no space but in front, where the conversion skips it.
    bool atSpace = false;
    const SingleAsWritten asRead = singleOfBytes(text, atSpace);
    if (asRead.kind != SingleAsWritten::Kind::NoNumber || !atSpace) return asRead;
    library::Text withoutSpaces;
    std::size_t length = 0;
    for (const char c : text.view())
        if (c != ' ') withoutSpaces.data()[length++] = c;
    withoutSpaces.resize(length);
    return singleOfBytes(withoutSpaces, atSpace);
}

// Whether two singles lie within the tolerance: in double precision against
// the double nearest to 0.001, which gives the same outcomes as the
// extended difference against `tolerance` (no difference of two singles lies
// between the two), without the x87.
[[gnu::always_inline]] inline bool singlesWithinTolerance(float a, float o)
{
    const double difference = static_cast<double>(a) - static_cast<double>(o);
    return (difference < 0 ? -difference : difference) < 0.001;
}

// The decision of closenessOfSameLength, where the texts have one length
// that it takes.
[[gnu::always_inline]] inline Closeness closenessOfOneLength(const library::Text& answer, const library::Text& output)
{
    const std::size_t length = answer.size();
    if (length != output.size() || length < 8 || length > 16) return Closeness::Unknown;
    return closenessOfSameLength(reinterpret_cast<const unsigned char*>(answer.view().data()),
                                 reinterpret_cast<const unsigned char*>(output.view().data()), length);
}

// The decision from the two texts' singles as written.
[[gnu::always_inline]] inline Closeness closenessOfSingles(SingleAsWritten a, SingleAsWritten o)
{
    using Kind = SingleAsWritten::Kind;
    if (a.kind == Kind::NoNumber || o.kind == Kind::NoNumber) return Closeness::NoNumber;
    if (a.kind != Kind::Single || o.kind != Kind::Single) return Closeness::Unknown;
    return singlesWithinTolerance(a.value, o.value) ? Closeness::Within : Closeness::Beyond;
}

// Each text is read, the output too when the answer does not convert: a
// line of a dump that is no number mostly shows it by its first byte.
Closeness closenessPortable(const library::Text& answer, const library::Text& output)
{
    const Closeness oneLength = closenessOfOneLength(answer, output);
    if (oneLength != Closeness::Unknown) return oneLength;
    return closenessOfSingles(singleByBytes(answer), singleByBytes(output));
}

#if defined(__x86_64__)
// For a text of 16 bytes at most: lane j of entry n takes the text's byte
// j - (16 - n), so that its last byte lies in lane 15; lanes before it take
// zero.
alignas(16) constexpr std::array<std::array<unsigned char, 16>, 17> alignedRight = [] {
    std::array<std::array<unsigned char, 16>, 17> table{};
    for (int n = 0; n <= 16; ++n)
        for (int j = 0; j < 16; ++j) table[n][j] = j >= 16 - n ? static_cast<unsigned char>(j - (16 - n)) : 0x80;
    return table;
}();

// Lane q taken out: the lanes below it move up by one, and lane 0 takes
// zero; entry 16 takes none out.
alignas(16) constexpr std::array<std::array<unsigned char, 16>, 17> withoutLane = [] {
    std::array<std::array<unsigned char, 16>, 17> table{};
    for (int q = 0; q <= 16; ++q)
        for (int j = 0; j < 16; ++j)
            table[q][j] = j > q || q == 16 ? static_cast<unsigned char>(j) : j == 0 ? 0x80 : static_cast<unsigned char>(j - 1);
    return table;
}();

// The commonest numbers of a dump, texts of at most 16 bytes that are an
// optional sign, digits with at most one point, and perhaps an exponent of
// up to four decimal digits, read at once: the digits as one integer, and
// the power of ten that scales it. False for any other text, which the
// bytes one by one then read. Needs SSSE3.
[[gnu::target("ssse3"), gnu::always_inline]] inline bool readShortDecimal(const library::Text& text, std::uint64_t& digits,
                                                                         int& exponent)
{
    const std::size_t length = text.size();
    // The text's storage holds 16 bytes whatever its length.
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.view().data()));
    const unsigned lanes = (1u << length) - 1;
    const __m128i values = _mm_sub_epi8(block, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    // "E" and "e" alike: the small letter's bit set.
    const unsigned letters =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(0x20)), _mm_set1_epi8('e')))) & lanes;
    std::size_t mantissaLength = length;
    exponent = 0;
    if (letters != 0) {
        // An exponent as scanInteger reads it, of decimal digits: others are
        // for the bytes one by one to judge.
        mantissaLength = static_cast<std::size_t>(std::countr_zero(letters));
        const char* at = text.view().data() + mantissaLength + 1;
        const char* const end = text.view().data() + length;
        const bool downwards = at < end && *at == '-';
        if (at < end && (*at == '+' || *at == '-')) ++at;
        if (at == end || end - at > 4) return false;
        int value = 0;
        for (; at < end; ++at) {
            const unsigned digit = static_cast<unsigned char>(*at) - unsigned{'0'};
            if (digit > 9) return false;
            value = value * 10 + static_cast<int>(digit);
        }
        if (value > largestExponent) return false;
        exponent = downwards ? -value : value;
    }
    const unsigned mantissa = (1u << mantissaLength) - 1;
    const unsigned points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('.')))) & mantissa;
    // The digits and the point; a sign may stand before them. A lone point
    // is a number (zero), a lone sign not.
    const unsigned body = (static_cast<unsigned>(_mm_movemask_epi8(isDigit)) | points) & mantissa;
    const unsigned sign = text[0] == '-' || text[0] == '+' ? 1u : 0u;
    if ((body | sign) != mantissa || body == 0 || (points & (points - 1)) != 0) return false;
    // The digits moved so that the last lies in lane 15, then the point's
    // lane taken out; without a point, none. No branch: the shape of a
    // number seldom tells the next one's.
    const __m128i aligned = _mm_shuffle_epi8(_mm_and_si128(values, isDigit),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(alignedRight[mantissaLength].data())));
    const std::size_t point = points != 0 ? static_cast<std::size_t>(std::countr_zero(points)) : mantissaLength;
    exponent -= points != 0 ? static_cast<int>(mantissaLength - 1 - point) : 0;
    const __m128i number =
        _mm_shuffle_epi8(aligned, _mm_load_si128(reinterpret_cast<const __m128i*>(withoutLane[16 - mantissaLength + point].data())));
    // Sixteen digits, the first highest: pairs, then fours, then eights.
    const __m128i pairs = _mm_maddubs_epi16(number, _mm_set1_epi16(0x010A));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
    const std::uint64_t both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    digits = (both & 0xFFFFFFFFu) * 100000000 + (both >> 32);
    return true;
}

[[gnu::target("ssse3"), gnu::always_inline]] inline SingleAsWritten singleWithShuffle(const library::Text& text)
{
    std::uint64_t digits;
    int exponent;
    if (text.size() - 1 < 16 && readShortDecimal(text, digits, exponent)) {
        if (digits == 0) return {SingleAsWritten::Kind::Single, text[0] == '-' ? -0.0f : 0.0f};
        return singleOfDigits(text[0] == '-', digits, exponent);
    }
    return singleByBytes(text);
}

[[gnu::target("ssse3")]] SingleAsWritten singleAsWrittenWithShuffle(const library::Text& text)
{
    return singleWithShuffle(text);
}

// For a point at byte p of a text: lane 0 takes zero, lanes 1 to 8 the
// eight bytes before the point, lanes 9 to 15 the seven after it, from the
// text's first sixteen bytes (`low`) or its next sixteen (`high`); bytes
// before the text are zero.
struct PointWindow {
    alignas(16) std::array<unsigned char, 16> low;
    alignas(16) std::array<unsigned char, 16> high;
};

constexpr std::array<PointWindow, 33> pointWindows = [] {
    std::array<PointWindow, 33> table{};
    for (int p = 0; p <= 32; ++p)
        for (int lane = 0; lane < 16; ++lane) {
            const int source = lane == 0 ? -1 : lane <= 8 ? p - 9 + lane : p + lane - 8;
            table[p].low[lane] = source >= 0 && source < 16 ? static_cast<unsigned char>(source) : 0x80;
            table[p].high[lane] = source >= 16 && source < 32 ? static_cast<unsigned char>(source - 16) : 0x80;
        }
    return table;
}();

// Lane i holds i, for the lanes of a text's length.
alignas(16) constexpr std::array<unsigned char, 16> laneIndices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Sixteen digit values, the first highest, as one number.
[[gnu::target("ssse3"), gnu::always_inline]] inline std::uint64_t valueOfSixteenDigits(__m128i digits)
{
    // Pairs, then fours, then eights.
    const __m128i pairs = _mm_maddubs_epi16(digits, _mm_set1_epi16(0x010A));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));
    const std::uint64_t both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    return (both & 0xFFFFFFFFu) * 100000000 + (both >> 32);
}

// For a text of at most 16 bytes whose mantissa has n bytes with its point
// at byte q (q = n: no point): lane j takes the mantissa's byte that ends
// there when its digits are moved to end in lane 15 and the point is taken
// out; lanes before the first digit take zero.
alignas(16) constexpr std::array<std::array<std::array<unsigned char, 16>, 17>, 17> digitsAligned = [] {
    std::array<std::array<std::array<unsigned char, 16>, 17>, 17> table{};
    for (int n = 0; n <= 16; ++n)
        for (int q = 0; q <= 16; ++q) {
            // The bytes that hold digits, in order, the last in lane 15.
            int lane = 15;
            for (int j = 0; j < 16; ++j) table[n][q][j] = 0x80;
            for (int byte = n - 1; byte >= 0 && lane >= 0; --byte) {
                if (byte == q) continue;
                table[n][q][lane--] = static_cast<unsigned char>(byte);
            }
        }
    return table;
}();

// Digits ending in lane 15 times 10^k, for k from -16 to 16: entry 16 + k
// moves each lane k lanes towards lane 0 (a negative k away from it, the
// digits moved beyond lane 15 cut off).
alignas(16) constexpr std::array<std::array<unsigned char, 16>, 33> digitsScaled = [] {
    std::array<std::array<unsigned char, 16>, 33> table{};
    for (int k = -16; k <= 16; ++k)
        for (int lane = 0; lane < 16; ++lane) {
            const int source = lane + k;
            table[16 + k][lane] = source >= 0 && source < 16 ? static_cast<unsigned char>(source) : 0x80;
        }
    return table;
}();

// A number of at most 16 bytes (an optional sign, digits with at most one
// point, perhaps an exponent of up to four decimal digits) as its magnitude
// in units of 10^-7, the places beyond seven cut off, and whether none were;
// false for any other text, and for a magnitude of 10^9 or more.
// A number as readTenMillionths gives it: the units in the low 54 bits, and
// these flags.
constexpr std::uint64_t readFlag = std::uint64_t{1} << 61;
constexpr std::uint64_t exactFlag = std::uint64_t{1} << 62;
constexpr std::uint64_t negativeFlag = std::uint64_t{1} << 63;
constexpr std::uint64_t unitBits = (std::uint64_t{1} << 54) - 1;

[[gnu::target("ssse3"), gnu::always_inline]] inline std::uint64_t readShortTenMillionths(const library::Text& text)
{
    const std::size_t length = text.size();
    const char* const bytes = text.view().data();
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const unsigned lanes = (1u << length) - 1;
    const __m128i values = _mm_sub_epi8(block, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    // "E" and "e" alike: the small letter's bit set.
    const unsigned letters =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(0x20)), _mm_set1_epi8('e')))) & lanes;
    // An exponent as scanInteger reads it, of one to four decimal digits
    // (others are for the slower ways to judge), read without a branch: a
    // text without one reads the bytes after it, and the result is dropped.
    const std::size_t mantissaLength = static_cast<std::size_t>(std::countr_zero(letters | (1u << length)));
    const char signByte = bytes[mantissaLength + 1];
    const std::size_t signed_ = signByte == '+' || signByte == '-' ? 1 : 0;
    const std::size_t exponentDigits = length - mantissaLength - 1 - signed_;
    std::uint32_t word;
    std::memcpy(&word, bytes + mantissaLength + 1 + signed_, sizeof word);
    // The digits moved to the top bytes of a word, zeros in front of them.
    const std::size_t kept = exponentDigits - 1 < 4 ? exponentDigits : 4;
    const std::uint64_t exponentValues = digitValues(static_cast<std::uint64_t>(word) | 0x3030303000000000ull) << (8 * (8 - kept));
    const int exponentValue = static_cast<int>(valueOfEightDigits(exponentValues));
    if (letters != 0 && (exponentDigits - 1 >= 4 || noDigitMarks(exponentValues) != 0 || exponentValue > largestExponent))
        return 0;
    const int exponent = letters == 0 ? 0 : signByte == '-' ? -exponentValue : exponentValue;
    const unsigned mantissa = (1u << mantissaLength) - 1;
    const unsigned points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('.')))) & mantissa;
    // The digits and the point; a sign may stand before them. A lone point
    // is a number (zero), a lone sign not.
    const unsigned body = (static_cast<unsigned>(_mm_movemask_epi8(isDigit)) | points) & mantissa;
    const unsigned sign = text[0] == '-' || text[0] == '+' ? 1u : 0u;
    if ((body | sign) != mantissa || body == 0 || (points & (points - 1)) != 0) return 0;
    const std::size_t point = points != 0 ? static_cast<std::size_t>(std::countr_zero(points)) : mantissaLength;
    const __m128i digits = _mm_shuffle_epi8(_mm_and_si128(values, isDigit),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(digitsAligned[mantissaLength][point].data())));
    // The last digit counts 10^(exponent - places) of the value, that is
    // 10^scale units.
    const int places = points != 0 ? static_cast<int>(mantissaLength - 1 - point) : 0;
    const int scale = exponent - places + 7;
    if (scale > 16 || scale < -16) return scale < 0 ? readFlag : 0;
    if (scale > 0) {
        // The lanes moved out must be zeros: else the magnitude is too large.
        const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_setzero_si128())));
        const unsigned out = (1u << scale) - 1;
        if ((zeros & out) != out) return 0;
    }
    return valueOfSixteenDigits(_mm_shuffle_epi8(
               digits, _mm_load_si128(reinterpret_cast<const __m128i*>(digitsScaled[static_cast<std::size_t>(16 + scale)].data())))) |
           readFlag | (scale >= 0 ? exactFlag : 0);
}

// A number of at most 32 bytes as readShortTenMillionths reads it, with its
// sign; one of 17 bytes or more a plain decimal with at most eight digits
// before the point. Zero for any other text. Needs SSSE3.
[[gnu::target("ssse3"), gnu::always_inline]] inline std::uint64_t readTenMillionths(const library::Text& text)
{
    const std::size_t length = text.size();
    const std::uint64_t negative = text[0] == '-' ? negativeFlag : 0;
    if (length - 1 < 16) return readShortTenMillionths(text) | negative;
    if (length - 1 >= 32) return 0;
    // The text's storage holds 32 bytes whatever its length.
    const char* const bytes = text.view().data();
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
    const __m128i indices = _mm_load_si128(reinterpret_cast<const __m128i*>(laneIndices.data()));
    const __m128i inHigh = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length - 16)), indices);
    const __m128i lowValues = _mm_sub_epi8(low, _mm_set1_epi8('0'));
    const __m128i highValues = _mm_sub_epi8(high, _mm_set1_epi8('0'));
    // Digits of the text, each in its lane; everything else zero.
    const __m128i lowDigits = _mm_cmpeq_epi8(_mm_min_epu8(lowValues, _mm_set1_epi8(9)), lowValues);
    const __m128i highDigits = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(highValues, _mm_set1_epi8(9)), highValues), inHigh);
    const std::uint32_t lanes = length == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << length) - 1;
    const std::uint32_t digitLanes = static_cast<std::uint32_t>(_mm_movemask_epi8(lowDigits)) |
                                     static_cast<std::uint32_t>(_mm_movemask_epi8(highDigits)) << 16;
    const std::uint32_t points =
        (static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, _mm_set1_epi8('.')))) |
         static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_set1_epi8('.')))) << 16) &
        lanes;
    const std::uint32_t sign = text[0] == '-' || text[0] == '+' ? 1u : 0u;
    const std::uint32_t body = digitLanes | points;
    if ((body | sign) != lanes || (points & (points - 1)) != 0) return 0;
    const std::size_t point = points != 0 ? static_cast<std::size_t>(std::countr_zero(points)) : length;
    if (point - sign > 8) return 0;
    const PointWindow& window = pointWindows[point];
    const __m128i digits =
        _mm_or_si128(_mm_shuffle_epi8(_mm_and_si128(lowValues, lowDigits), _mm_load_si128(reinterpret_cast<const __m128i*>(window.low.data()))),
                     _mm_shuffle_epi8(_mm_and_si128(highValues, highDigits), _mm_load_si128(reinterpret_cast<const __m128i*>(window.high.data()))));
    return valueOfSixteenDigits(digits) | readFlag | (length - point <= 8 ? exactFlag : 0) | negative;
}

// Two numbers in ten-millionths, their places beyond seven cut off: each
// lies below its true magnitude by less than a unit. Each single lies
// within 2^-24 of its value, relatively (the conversion's own error, at most
// 2^-54 of it, and a subnormal's, at most 2^-149, are far below a unit).
// With D the difference of the units and S their sum, the singles' distance
// lies within D +- (1 + (S + 2) 2^-24), which decides it wherever that
// range lies clear of 0.001, 10^4 units. Two numbers whose units are exact
// and equal are one value, which the conversion rounds once, to the same
// extended value (their digits, at most 16, and the power of ten, 10^-7
// at the least, are exact): their singles are equal.
[[gnu::always_inline]] inline Closeness closenessOfTenMillionths(std::uint64_t answer, std::uint64_t output)
{
    const std::uint64_t a = answer & unitBits;
    const std::uint64_t o = output & unitBits;
    const bool sameSign = ((answer ^ output) & negativeFlag) == 0;
    if (((answer & output & exactFlag) != 0) & (a == o) & (sameSign | (a == 0))) return Closeness::Within;
    const std::uint64_t sum = a + o;
    const std::uint64_t difference = sameSign ? (a > o ? a - o : o - a) : sum;
    const std::uint64_t margin = 2 + ((sum + 2) >> 24) + 1;
    if (difference + margin < 10000) return Closeness::Within;
    if (difference >= 10000 + margin) return Closeness::Beyond;
    return Closeness::Unknown;
}

[[gnu::target("ssse3")]] Closeness closenessWithShuffle(const library::Text& answer, const library::Text& output)
{
    // Numbers of one length that differ in their last digits, as a dump's
    // often do, are settled by those digits alone.
    const Closeness oneLength = closenessOfOneLength(answer, output);
    if (oneLength != Closeness::Unknown) return oneLength;
    // The digits of most other pairs of numbers settle the test, read side by
    // side.
    const std::uint64_t a = readTenMillionths(answer);
    const std::uint64_t o = readTenMillionths(output);
    if ((a & o & readFlag) != 0) {
        const Closeness decided = closenessOfTenMillionths(a, o);
        if (decided != Closeness::Unknown) return decided;
    }
    return closenessOfSingles(singleWithShuffle(answer), singleWithShuffle(output));
}

// From the C library's record of the processor, taken at start-up: asking
// the processor again (cpuid) costs a virtual machine tens of microseconds.
// Its header is C that clang++ does not take, and Windows has no such
// record: there, and in the fuzz builds, the processor is asked (cpuid).
bool hasByteShuffle()
{
#if defined(__SSSE3__)
    return true;
#elif defined(__clang__) || defined(_WIN32)
    return __builtin_cpu_supports("ssse3") != 0;
#else
    return CPU_FEATURE_ACTIVE(SSSE3);
#endif
}

// Chosen at the first pair, so that the start of a run asks nothing.
Closeness chooseCloseness(const library::Text& answer, const library::Text& output);
Closeness (*chosenCloseness)(const library::Text&, const library::Text&) = chooseCloseness;

Closeness chooseCloseness(const library::Text& answer, const library::Text& output)
{
    chosenCloseness = hasByteShuffle() ? closenessWithShuffle : closenessPortable;
    return chosenCloseness(answer, output);
}
#endif

} // namespace

SingleAsWritten singleAsWritten(const library::Text& text)
{
#if defined(__x86_64__)
    if (hasByteShuffle()) return singleAsWrittenWithShuffle(text);
#endif
    return singleByBytes(text);
}

Closeness closenessAsWritten(const library::Text& answer, const library::Text& output)
{
#if defined(__x86_64__)
    return chosenCloseness(answer, output);
#else
    return closenessPortable(answer, output);
#endif
}

ParsedReal parseReal(std::string_view text) { return Chosen::parseReal(text); }
std::optional<float> toSingle(Extended value) { return Chosen::toSingle(value); }
bool withinTolerance(float x, float y) { return Chosen::withinTolerance(x, y); }

namespace software {
ParsedReal parseReal(std::string_view text) { return Rules<SoftwareArithmetic>::parseReal(text); }
std::optional<float> toSingle(Extended value) { return Rules<SoftwareArithmetic>::toSingle(value); }
bool withinTolerance(float x, float y) { return Rules<SoftwareArithmetic>::withinTolerance(x, y); }
} // namespace software

#if defined(__x86_64__)
namespace x87 {
ParsedReal parseReal(std::string_view text) { return Rules<X87Arithmetic>::parseReal(text); }
std::optional<float> toSingle(Extended value) { return Rules<X87Arithmetic>::toSingle(value); }
bool withinTolerance(float x, float y) { return Rules<X87Arithmetic>::withinTolerance(x, y); }
} // namespace x87
#endif

} // namespace checker
