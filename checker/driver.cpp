#include "checker/driver.h"

#include <cstdlib>

#include "checker/dumpcompare.h"
#include "checker/messages.h"
#include "checker/normalize.h"
#include "checker/report.h"
#include "library/ascii.h"
#include "library/text.h"

namespace checker {

using library::Text;
using library::Verdict;

namespace {

constexpr Category allCategories[] = {Category::Bits, Category::Bytes, Category::Dump};

// The check of one run: the run it reads and ends, what has been judged so
// far, and the output line being judged, as read.
struct Check {
    explicit Check(library::Run& checkedRun) : run(checkedRun) {}

    library::Run& run;
    CategoryStates categoryState{};
    library::Text rawOutputLine;
    // For the adapter's report only: where to write it (null: no report, and
    // nothing below is kept), the output lines read, whether the output had
    // ended before the current one, and the differences found.
    const char* reportFile = nullptr;
    std::int64_t outputLines = 0;
    bool outputEnded = false;
    Report report;

    CategoryState& stateOf(Category category) { return categoryState[static_cast<std::size_t>(category) - 1]; }
};

// The category's name in a partial verdict.
std::string_view categoryName(Category category)
{
    switch (category) {
    case Category::Bits:
        return "bits";
    case Category::Bytes:
        return "bytes";
    case Category::Dump:
        return "dump";
    }
    return {};
}

// The console colour of a category's name in a partial verdict.
int stateColour(CategoryState state)
{
    switch (state) {
    case CategoryState::Unset:
        return library::LightGrey;
    case CategoryState::Correct:
        return library::Green;
    case CategoryState::Wrong:
        return library::Red;
    }
    return library::LightGrey;
}

// What follows the name instead where no colours are shown: "(ok)",
// "(wrong)", "(not judged)".
std::string_view stateWord(CategoryState state)
{
    switch (state) {
    case CategoryState::Unset:
        return messages::notJudged;
    case CategoryState::Correct:
        return messages::judgedCorrect;
    case CategoryState::Wrong:
        return messages::judgedWrong;
    }
    return messages::notJudged;
}

// Judges the output line, whose form starts with "TYPE", against the
// answer's next integer. A line without a readable number ends the run as a
// presentation error.
void checkSizeLine(Check& check)
{
    Text form;
    normalizeLine(check.rawOutputLine, form);
    std::string_view line = form.view();
    const bool bits = line.ends_with("BITS");
    const Category category = bits ? Category::Bits : Category::Bytes;
    // Positions count from 1: the number ends just before the unit.
    const long end = static_cast<long>(line.size()) - (bits ? 4 : 5);
    long first = end;
    while (first >= 1 && library::isDigit(line[static_cast<std::size_t>(first) - 1])) --first;
    // Built from the pointer, not by substr: the bounds are known, and substr
    // would link the C++ runtime's exception machinery into the program.
    std::string_view digits = end >= 1 ? std::string_view(line.data() + first, static_cast<std::size_t>(end - first))
                                       : std::string_view();
    library::ParsedInteger number = library::parseInteger(digits);
    if (number.errorPosition != 0)
        library::quit(check.run, Verdict::PresentationError,
                      library::join({messages::unreadableSizeLine, check.rawOutputLine.view()}).view());
    std::int32_t expected = check.run.answerReader.readInteger();
    CategoryState& state = check.stateOf(category);
    if (number.value != expected) {
        if (check.reportFile != nullptr && state != CategoryState::Wrong) {
            // The integer's blank, which ends it, is current: its line is the integer's.
            const library::TextReader& answer = check.run.answerReader;
            Difference& difference = bits ? check.report.bits : check.report.bytes;
            difference.found = true;
            difference.output = {check.outputLines, check.outputEnded};
            difference.answer.line = answer.positionOf(answer.offset()).line;
            difference.given = number.value;
            difference.expected = expected;
        }
        state = CategoryState::Wrong;
    } else if (state == CategoryState::Unset) state = CategoryState::Correct;
}

// The answer line that the last readLine took, from where the reader stands
// after it: the line before, when a line end was passed; the line that
// would have come, when the answer had ended before.
Place answerLineRead(const library::TextReader& answer, bool endedBefore)
{
    const std::int64_t at = answer.offset();
    const library::TextReader::LinePosition position = answer.positionOf(at);
    if (position.line == 0) return {};
    if (endedBefore) return {at == 0 || position.afterLineEnd ? position.line : position.line + 1, true};
    return {position.afterLineEnd ? position.line - 1 : position.line, false};
}

// Compares the output line with answer lines until the dump comparison
// accepts it or the operator refuses it (false); a skip drops the answer
// line and compares with the next.
bool judgeDumpLine(Check& check)
{
    CategoryState& dump = check.stateOf(Category::Dump);
    for (;;) {
        Text rawAnswerLine;
        const bool answerEnded = check.reportFile != nullptr && check.run.answerReader.atEnd();
        check.run.answerReader.readLine(rawAnswerLine);
        switch (compareDumpLine(check.run.console, check.rawOutputLine, rawAnswerLine)) {
        case DumpDecision::Accepted:
            if (dump == CategoryState::Unset) dump = CategoryState::Correct;
            return true;
        case DumpDecision::Refused:
            dump = CategoryState::Wrong;
            if (check.reportFile != nullptr) {
                check.report.dump.found = true;
                check.report.dump.output = {check.outputLines, check.outputEnded};
                check.report.dump.answer = answerLineRead(check.run.answerReader, answerEnded);
            }
            return false;
        case DumpDecision::Skipped:
            break;
        }
    }
}

// Reads one output line and judges it as a size line or a dump line; false
// when the operator refused a dump line, which settles the verdict.
bool processOutputLine(Check& check)
{
    if (check.reportFile != nullptr) {
        ++check.outputLines;
        check.outputEnded = check.run.outputReader.atEnd();
    }
    check.run.outputReader.readLine(check.rawOutputLine);
    if (!startsWithTypeWord(check.rawOutputLine)) return judgeDumpLine(check);
    checkSizeLine(check);
    return true;
}

// Ends the run with the verdict of the category states; a partial one shows
// the categories first.
[[noreturn]] void finalVerdict(Check& check)
{
    const Outcome outcome = verdictOf(check.categoryState);
    if (outcome.verdict == Verdict::Ok) {
        // An accepted output must hold nothing but blanks after what was
        // read: more is a presentation error, in a colour of its own.
        if (!check.run.outputReader.seekEnd()) {
            if (check.reportFile != nullptr) {
                const library::TextReader& output = check.run.outputReader;
                check.report.extra.found = true;
                check.report.extra.output.line = output.positionOf(output.offset()).line;
                writeReport(check.reportFile, check.report);
            }
            library::quit(check.run, Verdict::PresentationError, messages::extraOutput, library::LightCyan);
        }
    }
    if (check.reportFile != nullptr) writeReport(check.reportFile, check.report);
    if (outcome.verdict == Verdict::Ok) library::quit(check.run, Verdict::Ok, "");
    if (outcome.verdict != Verdict::Partial) library::quit(check.run, outcome.verdict, "");
    library::PartialCategory shown[std::size(allCategories)];
    for (std::size_t i = 0; i < std::size(allCategories); ++i) {
        const CategoryState state = check.stateOf(allCategories[i]);
        shown[i] = {categoryName(allCategories[i]), stateColour(state), stateWord(state)};
    }
    library::quitPartial(check.run, outcome.points, "", shown);
}

} // namespace

Outcome verdictOf(const CategoryStates& states)
{
    std::int16_t points = 0;
    bool anyWrong = false;
    for (CategoryState state : states) {
        if (state == CategoryState::Correct) ++points;
        if (state == CategoryState::Wrong) anyWrong = true;
    }
    if (!anyWrong) return {Verdict::Ok};
    if (points == 0) return {Verdict::WrongAnswer};
    return {Verdict::Partial, points};
}

void checkAnswer(library::Run& run)
{
    Check check(run);
    // Only the judge adapter asks for the report.
    check.reportFile = std::getenv(reportVariable);
    while (!run.answerReader.seekEnd()) {
        // However long the check, a Ctrl-C ends it within one line.
        run.console.actOnPendingBreak();
        if (!processOutputLine(check)) break;
    }
    finalVerdict(check);
}

} // namespace checker
