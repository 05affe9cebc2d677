// parseReal, toSingle and withinTolerance against references that use only
// integer arithmetic (and exact scaling by powers of two):
// - the grammar and the error position of every text;
// - for a plain decimal of at most 19 digits whose power of ten lies within
//   +-27, the correctly rounded extended value, where the conversion's
//   powers are exact and it rounds once;
// - overflow only where the value is beyond the extended range;
// - for every text, the bits that the conversion's own steps give, carried
//   out here with powers of ten rounded from exact big integers;
// - toSingle as a round to nearest even of the 64-bit significand;
// - withinTolerance as the exact comparison of the singles' difference.
// singleAsWritten on every text, and for an input holding a line feed, two
// texts compared with each other, closenessAsWritten, held to the
// conversion of the texts without their spaces; an input starting with '#'
// is two single bit patterns.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/realnumber.h"
#include "fuzz/check.h"
#include "library/runframe.h"
#include "library/text.h"

namespace {

// The references compute in the x87's format: fuzzing runs on x86-64.
using Extended = long double;
using u128 = unsigned __int128;

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The exponent's integer, scanned by the rules of the integer syntax.
struct ExponentScan {
    std::int64_t value;
    std::size_t position; // 1-based
    bool failed;
};
ExponentScan scanExponent(std::string_view text, std::size_t start)
{
    const std::size_t n = text.size();
    if (start > n) return {0, start, true};
    std::size_t p = start;
    bool negative = false;
    if (text[p - 1] == '+' || text[p - 1] == '-') {
        negative = text[p - 1] == '-';
        if (++p > n) return {0, n + 1, true};
    }
    bool hex = text[p - 1] == '$';
    if (hex && ++p > n) return {0, n + 1, true};
    std::int64_t value = 0;
    while (p <= n && (hex ? isHex(text[p - 1]) : isDecimal(text[p - 1]))) {
        if (value >= 268435456) return {0, p, true};
        char c = text[p - 1];
        value = value * (hex ? 16 : 10) + (isDecimal(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        ++p;
    }
    if (hex && p > n) {
        std::uint32_t pattern = static_cast<std::uint32_t>(value);
        if (negative) pattern = ~pattern + 1;
        return {static_cast<std::int32_t>(pattern), p, false};
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return {0, p, true};
    return {value, p, false};
}

// What the grammar says of a text.
struct Reading {
    std::size_t errorPosition = 0; // 0: the text is a number (it may still overflow)
    bool negative = false;
    std::string digits;            // every mantissa digit, in order
    int fractionDigits = 0;
    std::int64_t exponent = 0;
};

Reading readReal(std::string_view text)
{
    Reading r;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && text[i] == ' ') ++i;
    auto fail = [&](std::size_t index) {
        r.errorPosition = index + 1;
        return r;
    };
    if (i == n) return fail(i);
    if (text[i] == '+' || text[i] == '-') r.negative = text[i++] == '-';
    bool point = false;
    while (i < n && isDecimal(text[i])) r.digits += text[i++];
    if (i < n && text[i] == '.') {
        point = true;
        ++i;
        while (i < n && isDecimal(text[i])) {
            r.digits += text[i++];
            ++r.fractionDigits;
        }
    }
    if (r.digits.empty() && !point) return fail(i);
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        ExponentScan scan = scanExponent(text, i + 1);
        if (scan.failed) return fail(scan.position - 1);
        i = scan.position - 1;
        if (scan.value < -4998 || scan.value > 4998) return fail(i);
        r.exponent = scan.value;
    }
    if (i < n) return fail(i);
    return r;
}

// keep * 2^shift rounded to 64 bits, nearest even; `value` < 2^128.
Extended roundTo64Bits(u128 value, int shift)
{
    int length = 0;
    for (u128 v = value; v != 0; v >>= 1) ++length;
    if (length <= 64) return std::ldexp(static_cast<Extended>(static_cast<std::uint64_t>(value)), shift);
    int drop = length - 64;
    u128 keep = value >> drop;
    u128 rest = value & ((u128{1} << drop) - 1);
    u128 half = u128{1} << (drop - 1);
    if (rest > half || (rest == half && (keep & 1))) ++keep;
    if (keep >> 64) {
        keep >>= 1;
        ++drop;
    }
    return std::ldexp(static_cast<Extended>(static_cast<std::uint64_t>(keep)), shift + drop);
}

// mantissa * 10^power correctly rounded to extended, |power| <= 27.
Extended correctlyRounded(std::uint64_t mantissa, int power)
{
    if (mantissa == 0) return 0;
    u128 five = 1;
    for (int k = 0; k < (power < 0 ? -power : power); ++k) five *= 5; // 5^27 < 2^63
    if (power >= 0) return roundTo64Bits(u128{mantissa} * five, power);
    // mantissa / (5^m * 2^m): a quotient of 65 bits, then one rounding.
    const int m = -power;
    int s = 0;
    while ((u128{mantissa} << s) / five < (u128{1} << 64)) ++s;
    u128 scaled = u128{mantissa} << s;
    u128 quotient = scaled / five;
    bool sticky = scaled % five != 0;
    u128 keep = quotient >> 1;
    if ((quotient & 1) && (sticky || (keep & 1))) ++keep;
    int exponent = 1 - s - m;
    if (keep >> 64) {
        keep >>= 1;
        ++exponent;
    }
    return std::ldexp(static_cast<Extended>(static_cast<std::uint64_t>(keep)), exponent);
}

// The single nearest to v by integer rounding of its significand; empty
// when it rounds to 2^128 or beyond.
std::optional<float> referenceSingle(Extended v)
{
    if (v == 0) return std::signbit(v) ? -0.0f : 0.0f;
    int e = 0;
    Extended fraction = std::frexp(std::fabs(v), &e); // |v| = fraction * 2^e
    auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
    int unit = e - 24 > -149 ? e - 24 : -149; // exponent of the single's last place
    int drop = unit - (e - 64);
    u128 keep = 0;
    if (drop < 128) {
        u128 whole = significand;
        keep = whole >> drop;
        u128 rest = whole & ((u128{1} << drop) - 1);
        u128 half = u128{1} << (drop - 1);
        if (rest > half || (rest == half && (keep & 1))) ++keep;
    }
    Extended magnitude = std::ldexp(static_cast<Extended>(static_cast<std::uint64_t>(keep)), unit);
    if (magnitude >= 0x1p128L) return std::nullopt;
    auto single = static_cast<float>(magnitude); // exact: it has 24 bits at most
    return std::signbit(v) ? -single : single;
}

bool sameSingle(std::optional<float> a, std::optional<float> b)
{
    if (!a || !b) return !a && !b;
    return std::memcmp(&*a, &*b, sizeof(float)) == 0;
}

// |x - y| < 0.001 exactly: the difference as an unevaluated sum hi + lo
// (exact), compared with the extended value just below 0.001, whose
// distance to 0.001 is far below half its last place.
bool exactlyWithin(float x, float y)
{
    Extended a = x, b = -static_cast<Extended>(y);
    Extended hi = a + b;
    Extended bv = hi - a;
    Extended lo = (a - (hi - bv)) + (b - bv);
    if (hi < 0 || (hi == 0 && lo < 0)) {
        hi = -hi;
        lo = -lo;
    }
    // 0.001 = tolerance + 49/125 * 2^-73, about 4.15e-23 more.
    const Extended gap = std::ldexp(49.0L / 125.0L, -73);
    const Extended tolerance = checker::toX87(checker::tolerance);
    return hi < tolerance || (hi == tolerance && lo < gap);
}

void checkTolerance(float x, float y)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    bool got = checker::withinTolerance(x, y);
    FUZZ_CHECK(got == exactlyWithin(x, y), "withinTolerance(%a, %a) = %d", x, y, got);
    FUZZ_CHECK(got == checker::withinTolerance(y, x));
}

// The extended value nearest to 10^(8 * 2^k), k = 0..9, from the exact
// integer: ties to even.
Extended largePowers[10];

void computeLargePowers()
{
    std::vector<std::uint32_t> exact{1}; // little-endian limbs
    int power = 0;
    for (int k = 0; k < 10; ++k) {
        for (; power < 8 << k; ++power) {
            std::uint64_t carry = 0;
            for (std::uint32_t& limb : exact) {
                std::uint64_t product = std::uint64_t{limb} * 10 + carry;
                limb = static_cast<std::uint32_t>(product);
                carry = product >> 32;
            }
            if (carry) exact.push_back(static_cast<std::uint32_t>(carry));
        }
        auto bit = [&](long i) { return i >= 0 && ((exact[i / 32] >> (i % 32)) & 1); };
        long length = static_cast<long>(exact.size()) * 32;
        while (!bit(length - 1)) --length;
        std::uint64_t keep = 0;
        for (long i = length - 1; i >= length - 64; --i) keep = keep << 1 | (bit(i) ? 1 : 0);
        bool half = bit(length - 65);
        bool sticky = false;
        for (long i = length - 66; i >= 0 && !sticky; --i) sticky = bit(i);
        long exponent = length - 64;
        if (half && (sticky || (keep & 1))) {
            if (++keep == 0) {
                keep = std::uint64_t{1} << 63;
                ++exponent;
            }
        }
        largePowers[k] = std::ldexp(static_cast<Extended>(keep), static_cast<int>(exponent));
    }
}

// The conversion's steps: digit by digit, then the scaling, each operation
// rounded to extended. Empty on overflow.
std::optional<Extended> stepwise(const Reading& r)
{
    Extended v = +0.0L;
    for (char d : r.digits) {
        v = v * 10;
        v = v + (d - '0');
    }
    long n = static_cast<long>(r.exponent) - r.fractionDigits;
    if (n > 4096) {
        v = v * largePowers[9];
        n -= 4096;
    } else if (n < -4096) {
        v = v / largePowers[9];
        n += 4096;
    }
    if (n != 0) {
        const Extended small[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
        long m = n < 0 ? -n : n;
        Extended p = small[m % 8];
        for (int k = 0; k < 10; ++k)
            if ((m / 8 >> k) & 1) p = p * largePowers[k];
        v = n > 0 ? v * p : v / p;
    }
    if (r.negative) v = -v;
    if (std::isinf(v)) return std::nullopt;
    return v;
}

bool sameBits(Extended a, Extended b)
{
    return std::memcmp(&a, &b, 10) == 0;
}

// Checks one text; returns its single when it converts.
std::optional<float> checkText(std::string_view text)
{
    checker::ParsedReal got = checker::parseReal(text);
    const Extended value = checker::toX87(got.value);
    Reading expected = readReal(text);
    if (expected.errorPosition != 0) {
        FUZZ_CHECK(got.errorPosition == expected.errorPosition && value == 0,
                   "parseReal: error at %u, expected at %zu", got.errorPosition, expected.errorPosition);
        return std::nullopt;
    }

    // The decimal magnitude: the value lies in [10^magnitude, 10^(magnitude+1)).
    std::size_t lead = expected.digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        FUZZ_CHECK(got.errorPosition == 0 && value == 0 && std::signbit(value) == expected.negative,
                   "a zero mantissa gives a zero of its sign");
    } else {
        std::int64_t magnitude = static_cast<std::int64_t>(expected.digits.size() - lead) - 1 -
                                 expected.fractionDigits + expected.exponent;
        if (magnitude <= 4931)
            FUZZ_CHECK(got.errorPosition == 0, "parseReal failed at %u on a number of magnitude 10^%lld",
                       got.errorPosition, static_cast<long long>(magnitude));
        if (magnitude >= 4933)
            FUZZ_CHECK(got.errorPosition == text.size() + 1 && value == 0,
                       "parseReal took a number of magnitude 10^%lld", static_cast<long long>(magnitude));
        if (got.errorPosition != 0) FUZZ_CHECK(got.errorPosition == text.size() + 1 && value == 0);
    }
    std::optional<Extended> steps = stepwise(expected);
    if (!steps) {
        FUZZ_CHECK(got.errorPosition == text.size() + 1 && value == 0, "the steps overflow, parseReal gave %La",
                   value);
        return std::nullopt;
    }
    FUZZ_CHECK(got.errorPosition == 0 && sameBits(value, *steps), "parseReal gave %La (error %u), the steps %La",
               value, got.errorPosition, *steps);
    FUZZ_CHECK(std::isfinite(value) && std::signbit(value) == expected.negative);

    std::int64_t power = expected.exponent - expected.fractionDigits;
    if (expected.digits.size() <= 19 && power >= -27 && power <= 27) {
        std::uint64_t mantissa = expected.digits.empty() ? 0 : std::stoull(expected.digits);
        Extended exact = correctlyRounded(mantissa, static_cast<int>(power));
        if (expected.negative) exact = -exact;
        FUZZ_CHECK(value == exact, "parseReal gave %La, the correctly rounded value is %La", value, exact);
    }

    std::optional<float> single = checker::toSingle(got.value);
    FUZZ_CHECK(sameSingle(single, referenceSingle(value)), "toSingle(%La)", value);
    return single;
}

// The text without its spaces, as a line's form has it, and the single
// that the conversion gives it; none where it does not convert or has no
// single.
struct Spaceless {
    std::string text;
    bool converts = false;
    std::optional<float> single;
};

Spaceless spaceless(std::string_view text)
{
    Spaceless result;
    for (const char c : text)
        if (c != ' ') result.text += c;
    const checker::ParsedReal parsed = checker::parseReal(result.text);
    result.converts = parsed.errorPosition == 0;
    if (result.converts) result.single = checker::toSingle(parsed.value);
    return result;
}

// singleAsWritten never contradicts the conversion of the text without its
// spaces: a single only where that is the conversion's, bit for bit; no
// number only where it does not convert.
void checkSingleAsWritten(std::string_view text, const Spaceless& form)
{
    const checker::SingleAsWritten quick = checker::singleAsWritten(library::Text(text));
    if (quick.kind == checker::SingleAsWritten::Kind::NoNumber)
        FUZZ_CHECK(!form.converts, "singleAsWritten says no number, the conversion converts");
    if (quick.kind == checker::SingleAsWritten::Kind::Single) {
        FUZZ_CHECK(form.single.has_value(), "singleAsWritten gives a single where the conversion has none");
        FUZZ_CHECK(std::memcmp(&*form.single, &quick.value, sizeof quick.value) == 0,
                   "singleAsWritten gives %a, the conversion %a", quick.value, *form.single);
    }
}

// The quick look at two texts never contradicts the conversion of the texts
// without their spaces: Within or Beyond only where both have singles and
// the tolerance test gives the same; NoNumber only where one of them does
// not convert.
void checkCloseness(std::string_view answer, std::string_view output, const Spaceless& a, const Spaceless& b)
{
    const checker::Closeness quick = checker::closenessAsWritten(library::Text(answer), library::Text(output));
    if (quick == checker::Closeness::Unknown) return;
    if (quick == checker::Closeness::NoNumber) {
        FUZZ_CHECK(!a.converts || !b.converts, "closenessAsWritten says no number where both convert");
        return;
    }
    FUZZ_CHECK(a.single && b.single, "closenessAsWritten decided on a text without a single");
    const bool within = checker::withinTolerance(*a.single, *b.single);
    FUZZ_CHECK(within == (quick == checker::Closeness::Within), "closenessAsWritten says %s, the singles %a and %a are %s",
               quick == checker::Closeness::Within ? "within" : "beyond", *a.single, *b.single, within ? "within" : "beyond");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    library::prepareFloatingPoint();
    computeLargePowers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.size() >= 9 && input[0] == '#') {
        std::uint32_t bits[2];
        std::memcpy(bits, input.data() + 1, sizeof bits);
        float x, y;
        std::memcpy(&x, &bits[0], sizeof x);
        std::memcpy(&y, &bits[1], sizeof y);
        checkTolerance(x, y);
        // A neighbour at about the tolerance's distance, a few places off.
        if (std::isfinite(x)) {
            float near = static_cast<float>(static_cast<Extended>(x) + ((bits[1] & 8) ? 0.001L : -0.001L));
            for (std::uint32_t k = bits[1] & 7; k > 0; --k) near = std::nextafter(near, (bits[1] & 16) ? 1e38f : -1e38f);
            checkTolerance(x, near);
        }
        return 0;
    }
    std::size_t split = input.find('\n');
    std::string_view first = input.substr(0, split);
    if (first.size() > 255) return 0;
    std::optional<float> a = checkText(first);
    const Spaceless firstForm = spaceless(first);
    checkSingleAsWritten(first, firstForm);
    if (split == std::string_view::npos) return 0;
    std::string_view second = input.substr(split + 1);
    if (second.size() > 255) return 0;
    std::optional<float> b = checkText(second);
    if (a && b) checkTolerance(*a, *b);
    const Spaceless secondForm = spaceless(second);
    checkSingleAsWritten(second, secondForm);
    checkCloseness(first, second, firstForm, secondForm);
    checkCloseness(second, first, secondForm, firstForm);
    return 0;
}
