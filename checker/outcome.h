// What a check comes to, as data: the verdict with its points and comment,
// the state of each category, and where the differences that decided them
// lie. The checker's main shows or records it and exits; a judge adapter
// tells it to its judge.
#pragma once

#include <array>
#include <cstdint>

#include "library/runframe.h"
#include "library/text.h"
#include "library/verdict.h"

namespace checker {

// The three separately judged parts of the task.
enum class Category : std::uint8_t { Bits = 1, Bytes = 2, Dump = 3 };
enum class CategoryState : std::uint8_t { Unset = 0, Correct = 1, Wrong = 2 };

using CategoryStates = std::array<CategoryState, 3>; // indexed by Category - 1

// A line of the output, counted from 1; `pastEnd` when the output had ended
// there (it is then the line that would have come next). Line 0: not known.
struct Place {
    std::int64_t line = 0;
    bool pastEnd = false;
};

// Where the answer reader stood after what a difference took from it: its
// byte offset (-1: not known), whether that was a whole line (else an
// integer), and whether the answer had ended before. Turned into a line
// only when someone asks (answerPlace): that reads the answer again.
struct AnswerMark {
    std::int64_t offset = -1;
    bool line = false;
    bool endedBefore = false;
};

struct Difference {
    bool found = false;
    Place output;
    AnswerMark answer;
    // A size line's number and the answer's integer it was compared with.
    std::int32_t given = 0, expected = 0;
};

// The first wrong size line of each unit, the refused dump pair, and the
// first line of output left over after an accepted check.
struct Places {
    Difference bits, bytes, dump, extra;
};

struct Outcome {
    // A partial verdict is 6 plus its points, as `quit` takes it.
    library::Verdict verdict = library::Verdict::Ok;
    std::int16_t points = 0; // of a partial verdict
    library::Text comment;
    // The status text's colour where it is not the verdict's own (an
    // accepted output with more after it is shown in light cyan).
    int statusColour = library::verdictColour;
    CategoryStates states{};
    Places places;
};

// The answer line of a difference, from the answer's file read again; line
// 0 where it cannot be read again.
Place answerPlace(const library::TextReader& answer, const AnswerMark& mark);

} // namespace checker
