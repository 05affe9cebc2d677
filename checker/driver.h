// The check driver: walks the output while the answer holds more than
// blanks, judges size lines against the answer's integers and hands every
// other line to the dump comparison, then gives the final verdict.
#pragma once

#include <array>
#include <cstdint>

#include "library/runframe.h"

namespace checker {

// The three separately judged parts of the task.
enum class Category : std::uint8_t { Bits = 1, Bytes = 2, Dump = 3 };
enum class CategoryState : std::uint8_t { Unset = 0, Correct = 1, Wrong = 2 };

using CategoryStates = std::array<CategoryState, 3>; // indexed by Category - 1

// The verdict that category states give: `Ok` when none is wrong, a wrong
// answer when none is correct, else partial with a point for each correct one.
struct Outcome {
    library::Verdict verdict;
    std::int16_t points = 0;
};
Outcome verdictOf(const CategoryStates& states);

// The main operation: every run ends inside it, through `quit`. An accepted
// output that holds more than blanks after what was read is a presentation
// error.
[[noreturn]] void checkAnswer(library::Run& run);

} // namespace checker
