// The run's report for the judge adapter: where the difference that decided
// each wrong category lies, in lines of the output and of the answer. Only a
// run whose environment names a report file writes one; without it the run
// is the same to the byte, and nothing is counted.
#pragma once

#include <cstdint>

namespace checker {

// The variable that names the report file.
inline constexpr const char* reportVariable = "CHECKER_REPORT_FILE";

// A line of a file, counted from 1; `pastEnd` when the file had ended there
// (it is then the line that would have come next). Line 0: not known.
struct Place {
    std::int64_t line = 0;
    bool pastEnd = false;
};

struct Difference {
    bool found = false;
    Place output, answer;
    // A size line's number and the answer's integer it was compared with.
    std::int32_t given = 0, expected = 0;
};

// The first wrong size line of each unit, the refused dump pair, and the
// first line of output left over after an accepted check.
struct Report {
    Difference bits, bytes, dump, extra;
};

// Writes the report to the file `path`, one line for each difference found:
//   bits OUTPUT ANSWER EXPECTED GIVEN
//   bytes OUTPUT ANSWER EXPECTED GIVEN
//   dump OUTPUT ANSWER
//   extra OUTPUT
// where a place is its line number, followed by "/end" when past the file's
// end, or 0 when not known. A fault while writing leaves it as it is: the
// report is no part of the verdict.
void writeReport(const char* path, const Report& report);

} // namespace checker
