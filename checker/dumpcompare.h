// The dump-line comparison: one output line that is not a size line against
// one answer line, with the operator deciding every difference that
// normalization and the numeric tolerance do not settle.
#pragma once

#include <cstdint>

#include "library/console.h"
#include "library/text.h"

namespace checker {

enum class DumpDecision : std::uint8_t {
    Accepted, // equal, or the operator's Y
    Refused,  // the operator's N, or an empty reply
    Skipped,  // the operator's S: the answer line is dropped, the output line stays
};

// Decides one output line against one answer line, both as read. Lines equal
// after normalization, or each one number whose singles lie within the
// tolerance, are accepted silently; otherwise the two lines are shown and the
// operator asked on the console, until a reply is Y, N, S or empty.
DumpDecision compareDumpLine(library::Console& console, const library::Text& rawOutputLine,
                             const library::Text& rawAnswerLine);

} // namespace checker
