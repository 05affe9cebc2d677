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
#include "library/text.h"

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

// What the conversion of a text without its spaces (as its form has none)
// and the rounding to a single give, where the digits tell it without the
// extended arithmetic. `Single`: that text converts, and `value` is exactly
// the single that toSingle gives for its value (zero, or in the normal
// single range, and not so near the midpoint of two singles that the
// conversion's own rounding could tip it). `NoNumber`: it does not convert.
// `Unknown`: anything else (a hexadecimal exponent, a value near or beyond
// the ends of the single range, a near tie); only the conversion tells.
struct SingleAsWritten {
    enum class Kind : std::uint8_t { Single, NoNumber, Unknown };
    Kind kind = Kind::Unknown;
    float value = 0;
};
SingleAsWritten singleAsWritten(const library::Text& text);

// What two texts without their spaces tell of the tolerance test, before
// any conversion: `Within` or `Beyond` where both convert, have singles and
// those lie within the tolerance or not; `NoNumber` where either does not
// convert; `Unknown` where only the conversion tells. Two numbers of one
// length that differ in a suffix of digits are decided by that suffix when
// the singles' rounding cannot matter; other texts by singleAsWritten.
enum class Closeness : std::uint8_t { Within, Beyond, NoNumber, Unknown };
Closeness closenessAsWritten(const library::Text& answer, const library::Text& output);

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
