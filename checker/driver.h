// The check driver: walks the output while the answer holds more than
// blanks, judges size lines against the answer's integers and hands every
// other line to the dump comparison and, where it cannot settle a pair, to
// the run's operator; then gives the final verdict as the check's outcome.
#pragma once

#include "checker/operator.h"
#include "checker/outcome.h"
#include "library/runframe.h"

namespace checker {

// The verdict that category states give: `Ok` when none is wrong, a wrong
// answer when none is correct, else partial with a point for each correct one.
Outcome verdictOf(const CategoryStates& states);

// The main operation: judges the run's output against its answer, with
// `judge` deciding what the comparison cannot, and returns the outcome. A
// fault of a file ends the run inside (through the run's end for faults). An
// accepted output that holds more than blanks after what was read is a
// presentation error.
Outcome checkAnswer(library::Run& run, Operator& judge);

// Ends the run with the outcome as the checker does: the categories of a
// partial verdict, then `quit`. Never returns.
[[noreturn]] void quitWith(library::Run& run, const Outcome& outcome);

// The categories of a partial verdict on the console, as `quitWith` shows
// them before the status text.
void showCategories(library::Console& console, const Outcome& outcome);

} // namespace checker
