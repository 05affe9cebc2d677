// Verdicts: the signed 8-bit result codes of a run.
#pragma once

#include <cstdint>

namespace library {

// Codes 3 and 4 are invalid; 6 + n stands for n points of a partial verdict,
// so every other code is partial too.
enum class Verdict : std::int8_t {
    Ok = 0,
    WrongAnswer = 1,
    PresentationError = 2,
    Fail = 5,
    Partial = 6,
};

} // namespace library
