// The dump-line comparison: one output line that is not a size line against
// one answer line; what normalization and the numeric tolerance do not
// settle, the run's operator decides (checker/operator.h).
#pragma once

#include <cstdint>

#include "library/text.h"

namespace checker {

enum class Comparison : std::uint8_t {
    Equal,              // equal after normalization, or numbers within the tolerance
    OperatorMustDecide, // anything else: the run's operator decides
};

// Compares one output line with one answer line, both as read. Lines equal
// after normalization, or each one number whose singles lie within the
// tolerance, are equal; for any other pair the operator must decide.
Comparison compareDumpLine(const library::Text& rawOutputLine, const library::Text& rawAnswerLine);

} // namespace checker
