// One test judged in this process by the checker's rules, as the judge
// adapters need it: the jury's files read where they are (read-only data is
// enough), the output from its file or from standard input as it comes, the
// console's text kept in memory. The run's end, a verdict that the check
// reached or a fault of a file (as its verdict and comment), goes to the
// adapter's finish, which tells the judge and ends the process.
#pragma once

#include <string>
#include <string_view>

#include "checker/operator.h"
#include "checker/outcome.h"
#include "library/memoryterminal.h"
#include "library/runframe.h"

namespace judge {

// The files of a test as the judge names them.
struct TestFiles {
    std::string input;
    std::string answer;
    std::string output; // empty: the output comes on standard input
};

class Judging;

// What an adapter does with the run's end: tells the judge and ends the
// process. Never returns.
class Finish {
public:
    [[noreturn]] virtual void finish(Judging& judging, const checker::Outcome& outcome) = 0;

protected:
    ~Finish() = default;
};

class Judging final : private library::RunEnding {
public:
    Judging() : run_({}, screen_, nullptr, this) {}
    Judging(const Judging&) = delete;
    Judging& operator=(const Judging&) = delete;

    // Opens the three files (the input, the output, the answer, as the
    // checker does), judges the output with `judge` deciding what the
    // comparison cannot, and hands the end to `finish`.
    [[noreturn]] void judge(const TestFiles& files, checker::Operator& judge, Finish& finish);

    // The run's console, on the screen in memory.
    library::Console& console() { return run_.console; }
    library::MemoryTerminal& screen() { return screen_; }
    // Where the answer's lines are found again for a difference.
    const library::TextReader& answerReader() const { return run_.answerReader; }

private:
    [[noreturn]] void endWith(library::Verdict verdict, std::string_view comment) override;

    library::MemoryTerminal screen_;
    library::Run run_;
    Finish* finish_ = nullptr;
};

// The operator of a run that has nobody to ask: the question goes into the
// console's text with an empty reply, as where there is no keyboard, and the
// pair is refused.
class RefusingOperator final : public checker::Operator {
public:
    explicit RefusingOperator(Judging& judging) : judging_(judging) {}
    checker::Reply decide(const checker::Question& question) override;

private:
    Judging& judging_;
};

} // namespace judge
