#include "checker/realnumber.h"

#include <cmath>
#include <cstdint>

#include "library/textreader.h"

namespace checker {
namespace {

constexpr Extended smallPowersOfTen[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Entry k is the extended value nearest to 10^(8 * 2^k); the first two are exact.
constexpr Extended largePowersOfTen[10] = {
    0xBEBC200000000000p-37L,   // 10^8
    0x8E1BC9BF04000000p-10L,   // 10^16
    0x9DC5ADA82B70B59Ep+43L,   // 10^32
    0xC2781F49FFCFA6D5p+149L,  // 10^64
    0x93BA47C980E98CE0p+362L,  // 10^128
    0xAA7EEBFB9DF9DE8Ep+787L,  // 10^256
    0xE319A0AEA60E91C7p+1637L, // 10^512
    0xC976758681750C17p+3338L, // 10^1024
    0x9E8B3B5DC53D5DE5p+6740L, // 10^2048
    0xC46052028A20979Bp+13543L, // 10^4096
};

constexpr int largestExponent = 4998;

// The smallest magnitude that rounds to infinity as a single: halfway
// between the largest single and 2^128.
constexpr Extended singleOverflow = 0x1.ffffffp127L;

Extended scaleByPowerOfTen(Extended v, int n)
{
    if (n > 4096) {
        v = v * largePowersOfTen[9];
        n -= 4096;
    } else if (n < -4096) {
        v = v / largePowersOfTen[9];
        n += 4096;
    }
    if (n == 0) return v;
    int m = n < 0 ? -n : n;
    Extended p = smallPowersOfTen[m % 8];
    for (int k = 0, bits = m / 8; bits != 0; ++k, bits >>= 1)
        if (bits & 1) p = p * largePowersOfTen[k];
    return n > 0 ? v * p : v / p;
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

ParsedReal parseReal(std::string_view text)
{
    const std::size_t length = text.size();
    auto failAt = [](std::size_t position) { return ParsedReal{0, static_cast<std::uint16_t>(position + 1)}; };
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
    int exactDigits = 0;
    Extended v = +0.0L;
    bool inExtended = false;
    auto take = [&](char c) {
        if (!inExtended && exactDigits < 19) {
            exact = exact * 10 + static_cast<std::uint64_t>(c - '0');
            ++exactDigits;
            return;
        }
        if (!inExtended) {
            v = static_cast<Extended>(exact);
            inExtended = true;
        }
        v = v * 10;
        v = v + (c - '0');
    };
    bool mantissa = false;
    int fractionDigits = 0;
    for (; i < length && isDigit(text[i]); ++i) {
        take(text[i]);
        mantissa = true;
    }
    if (i < length && text[i] == '.') {
        ++i;
        mantissa = true;
        for (; i < length && isDigit(text[i]); ++i) {
            take(text[i]);
            ++fractionDigits;
        }
    }
    if (!mantissa) return failAt(i);
    if (!inExtended) v = static_cast<Extended>(exact);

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
    if (negative) v = -v;
    if (std::isinf(v)) return failAt(i);
    if (i < length) return failAt(i);
    return {v, 0};
}

std::optional<float> toSingle(Extended value)
{
    if (std::fabs(value) >= singleOverflow) return std::nullopt;
    return static_cast<float>(value);
}

bool withinTolerance(float x, float y)
{
    Extended difference = static_cast<Extended>(x) - static_cast<Extended>(y);
    return std::fabs(difference) < tolerance;
}

} // namespace checker
