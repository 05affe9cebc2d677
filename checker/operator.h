// The run's operator: who decides a pair of lines that the dump comparison
// could not settle. At the terminal it is the person at the console; a judge
// adapter puts an operator of its own in that place.
#pragma once

#include <cstdint>

#include "checker/outcome.h"
#include "library/console.h"
#include "library/text.h"

namespace checker {

// Y, N (or an empty reply), S.
enum class Reply : std::uint8_t {
    Accept, // the lines are identical
    Refuse, // they are not: the run ends with the final verdict
    Skip,   // the answer line is dropped, the output line compared with the next
};

// One pair put to the operator, both lines as read.
class Question {
public:
    Question(const library::Text& output, const library::Text& answer) : rawOutputLine(output), rawAnswerLine(answer)
    {
    }
    const library::Text& rawOutputLine;
    const library::Text& rawAnswerLine;
    // The outcome of the run should the pair be refused now.
    virtual Outcome ifRefused() const = 0;

protected:
    ~Question() = default;
};

class Operator {
public:
    virtual Reply decide(const Question& question) = 0;

protected:
    ~Operator() = default;
};

// The mismatch display in the console's current colour: the two lines under
// their labels, then the prompt, with no line break after it. With `marked`
// the first difference of each line (checker/difference.h) is shown in
// reverse video, where colours are shown.
void showQuestion(library::Console& console, const library::Text& rawOutputLine, const library::Text& rawAnswerLine,
                  bool marked = false);

// The setting that asks the person at the console for marked differences.
inline constexpr const char* markVariable = "CHECKER_MARK";
// True when the environment sets CHECKER_MARK=1.
bool markingAsked();

// The person at the console: the display, then reply lines until one is Y,
// N, S or empty (the prompt is not shown again).
class ConsoleOperator final : public Operator {
public:
    explicit ConsoleOperator(library::Console& console, bool marked = false) : console_(console), marked_(marked) {}
    Reply decide(const Question& question) override;

private:
    library::Console& console_;
    bool marked_;
};

} // namespace checker
