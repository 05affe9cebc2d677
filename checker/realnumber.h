// Whole-text real numbers in the 80-bit extended format, their rounding to
// IEEE 754 single precision, and the tolerance test between two singles.
//
// Grammar of a text that converts, as a whole:
//   spaces*  [+|-]  digits* [ "." digits* ]  [ (E|e) integer ]
// with at least one digit or the point in the mantissa; the exponent is an
// integer as scanInteger reads it ("$" and hexadecimal digits included), with
// at least one digit and a value from -4998 to 4998, and nothing after it.
// A space is byte 32 only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "checker/extended.h"

namespace checker {

struct ParsedReal {
    Extended value;
    std::uint16_t errorPosition = 0; // 0 on success; else where the text stopped converting
};

// The text's value by the digit-by-digit steps below, each rounded to
// extended: not a correctly rounded conversion, but the same bits every time.
// A syntax error or an overflow of the extended range fails with value 0.
ParsedReal parseReal(std::string_view text);

// The single nearest to `value`, ties to even, subnormals included. Empty
// when the value is beyond the single range (its magnitude at least
// (2 - 2^-24) * 2^127): such a number has no single and is never within the
// tolerance of anything.
std::optional<float> toSingle(Extended value);

// |x - y| < 0.001 for the exact difference of the two singles.
bool withinTolerance(float x, float y);

// What two texts tell of the tolerance test as written, before any
// conversion. Two plain decimals (a sign, at most 18 digits, at most seven of
// them after the point, nothing else) lie within or beyond the tolerance by
// exact integer arithmetic whenever their difference is clear of 0.001 by
// more than the singles' rounding can move it; `Unknown` otherwise, and for
// every other text: then only the conversion decides.
enum class Closeness : std::uint8_t { Within, Beyond, Unknown };
Closeness closenessAsWritten(std::string_view answer, std::string_view output);

// The extended value nearest to 0.001 (biased exponent 3FF5, significand
// 83126E978D4FDF3B).
inline constexpr Extended tolerance = Extended::fromBits(0x3FF5, 0x83126E978D4FDF3Bull);

// The same three rules in the integer arithmetic of Extended, on every
// target. The functions above are these, except on x86-64.
namespace software {
ParsedReal parseReal(std::string_view text);
std::optional<float> toSingle(Extended value);
bool withinTolerance(float x, float y);
} // namespace software

#if defined(__x86_64__)
// The same three rules on the x87's own extended arithmetic, which needs the
// mode that library::prepareFloatingPoint sets. The functions above are
// these on x86-64, where they are the faster; the two sets agree bit for bit.
namespace x87 {
ParsedReal parseReal(std::string_view text);
std::optional<float> toSingle(Extended value);
bool withinTolerance(float x, float y);
} // namespace x87
#endif

} // namespace checker
