// The dump-line comparison: one output line that is not a size line against
// the next answer line, with the operator deciding every difference that
// normalization and the numeric tolerance do not settle.
#pragma once

namespace checker {

// Compares `outputLine` with answer lines until one is accepted (silently,
// or by the operator's Y). The operator's N, or an empty reply, marks the
// dump wrong and ends the run with the final verdict; S drops the answer
// line and compares the same output line with the next one.
void compareDumpLine();

} // namespace checker
