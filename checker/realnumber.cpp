#include "checker/realnumber.h"

#include <bit>
#include <cstdint>

#include "library/ascii.h"
#include "library/textreader.h"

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

// A plain decimal as written: its digits as one integer and how many of
// them follow the point.
struct PlainDecimal {
    std::uint64_t digits = 0;
    int fractionDigits = 0;
    int count = 0;
    bool negative = false;
};

// At most this many digits: the digits, scaled to a common point, stay
// below 10^18 and so fit 64 bits twice over.
constexpr int plainDigitLimit = 18;
// At most this many after the point: the conversion's divisor is then one
// of smallPowersOfTen, exact.
constexpr int plainFractionLimit = 7;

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

// The text as a plain decimal, byte by byte; false when it is none.
bool readPlainDecimal(std::string_view text, PlainDecimal& decimal)
{
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = at + text.size();
    // A sign, 18 digits and a point at the most.
    if (at == end || text.size() > plainDigitLimit + 2) return false;
    const bool sign = *at == '-' || *at == '+';
    decimal.negative = *at == '-';
    at += sign;
    const unsigned char* point = nullptr;
    std::uint64_t digits = 0;
    for (; at < end; ++at) {
        const unsigned digit = *at - unsigned{'0'}; // beyond 9 for every other byte
        if (digit <= 9) {
            digits = digits * 10 + digit; // wraps only for texts refused below
        } else {
            if (*at != '.' || point != nullptr) return false;
            point = at;
        }
    }
    decimal.digits = digits;
    decimal.fractionDigits = point == nullptr ? 0 : static_cast<int>(end - point - 1);
    decimal.count = static_cast<int>(text.size()) - sign - (point != nullptr);
    return decimal.count != 0 && decimal.count <= plainDigitLimit && decimal.fractionDigits <= plainFractionLimit;
}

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

// Two plain decimals of any shape, each read byte by byte.
[[gnu::noinline]] Closeness closenessOfDecimals(std::string_view answer, std::string_view output)
{
    PlainDecimal a, o;
    if (!readPlainDecimal(answer, a) || !readPlainDecimal(output, o)) return Closeness::Unknown;
    // Both as integer multiples of 10^-scale, and the tolerance too (so
    // scale is at least 3).
    int scale = a.fractionDigits > o.fractionDigits ? a.fractionDigits : o.fractionDigits;
    if (scale < 3) scale = 3;
    if (a.count + scale - a.fractionDigits > plainDigitLimit || o.count + scale - o.fractionDigits > plainDigitLimit)
        return Closeness::Unknown;
    const std::uint64_t ua = a.digits * powersOfTen[scale - a.fractionDigits];
    const std::uint64_t uo = o.digits * powersOfTen[scale - o.fractionDigits];
    const std::uint64_t difference = a.negative == o.negative ? (ua > uo ? ua - uo : uo - ua) : ua + uo;
    return closenessOfValues(difference, ua + uo, scale);
}

} // namespace

Closeness closenessAsWritten(std::string_view answer, std::string_view output)
{
    if (answer.size() == output.size() && answer.size() >= 8 && answer.size() <= 16) {
        const Closeness sameLength = closenessOfSameLength(reinterpret_cast<const unsigned char*>(answer.data()),
                                                           reinterpret_cast<const unsigned char*>(output.data()),
                                                           answer.size());
        if (sameLength != Closeness::Unknown) return sameLength;
    }
    return closenessOfDecimals(answer, output);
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
