// The run frame: the run (command line, console, where the verdict goes,
// the three readers), start-up, and `quit`, the one orderly end of a run,
// which shows or records the verdict and chooses the exit code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "library/console.h"
#include "library/readfault.h"
#include "library/textreader.h"
#include "library/verdict.h"

namespace library {

// The command line as the process received it.
struct CommandLine {
    int count = 0;
    char** words = nullptr;
};

// Where `quit` puts the verdict.
enum class VerdictOutput : std::uint8_t { Console, ResultFile };

// What takes the place of `quit` for a program that tells the verdict its
// own way (a judge adapter): the run's faults end there. Never returns.
class RunEnding {
public:
    [[noreturn]] virtual void endWith(Verdict verdict, std::string_view comment) = 0;

protected:
    ~RunEnding() = default;
};

// One run of the checker: made at start-up and passed to whatever reads the
// files, shows, asks or ends the run; its readers report their faults to it.
class Run final : public FaultReport {
public:
    // The run's console drives `terminal`; `end`, when given, takes the
    // place of the real end of the process; `ending`, when given, that of
    // `quit` for the faults the readers find.
    explicit Run(CommandLine line, Terminal& terminal, ProcessEnd end = nullptr, RunEnding* ending = nullptr)
        : commandLine(line), console(terminal, end), ending_(ending)
    {
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // From now on the verdict goes into the result file `name`.
    void recordIn(std::string_view name)
    {
        resultFileName = name;
        verdictOutput = VerdictOutput::ResultFile;
    }

    CommandLine commandLine;
    Console console;
    // Set from command-line argument 4 (viewed whole); a failure of the
    // checking turns the output back to the console.
    VerdictOutput verdictOutput = VerdictOutput::Console;
    std::string_view resultFileName;
    TextReader inputReader{*this};
    TextReader outputReader{*this};
    TextReader answerReader{*this};

    void actOnPendingBreak() override { console.actOnPendingBreak(); }

private:
    void endRun(Verdict verdict, std::string_view message) override;

    RunEnding* ending_;
};

// Process start-up: floating-point mode, the process's signals and its own
// terminal, the run on it, `initChecker`, then `check`, which ends the run.
void startUp(CommandLine line, void (*check)(Run& run));

// Sets round to nearest with 64-bit significands for all floating-point work.
void prepareFloatingPoint();

// Checks for 3 or 4 arguments (else `Fail` with the usage text), takes the
// result file name and opens the input, output and answer readers.
void initChecker(Run& run);

// A verdict as `quit` records it: the verdict (3 and 4 become `Fail`), its
// status text and the comment (that of an invalid verdict replaced).
struct Settled {
    Verdict verdict;
    Text description;
    Text comment;
};
Settled settle(Verdict verdict, std::string_view comment);

// The console's text of a failure of the checking, as `quit` shows it:
// "ОШИБКА", the tone, then the comment line.
void showFailure(Console& console, std::string_view comment);

// The colour of a status text that is the verdict's own.
inline constexpr int verdictColour = -1;
// Ends the run with the verdict and comment: the status text (in
// `statusColour` where it is not the verdict's own) and the comment on the
// console, or the result file; then the exit code. Never returns.
[[noreturn]] void quit(Run& run, Verdict verdict, std::string_view comment, int statusColour = verdictColour);
// A category of a partial verdict as it is shown before the status: its name
// in the colour of its state, followed, where no colours are shown, by the
// state in words.
struct PartialCategory {
    std::string_view name;
    int colour;
    std::string_view word;
};
// Shows the categories on the console as a partial verdict shows them: each
// name in its colour, followed by its state in words where no colours are
// shown, and a blank.
void showPartialCategories(Console& console, std::span<const PartialCategory> categories);
// Shows the categories on the console (with a result file too), then `quit`
// with the verdict 6 + points, wrapped to 8 bits.
[[noreturn]] void quitPartial(Run& run, std::int16_t points, std::string_view comment,
                              std::span<const PartialCategory> categories = {});

} // namespace library
