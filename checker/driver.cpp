#include "checker/driver.h"

#include "checker/dumpcompare.h"
#include "checker/messages.h"
#include "checker/normalize.h"
#include "library/ascii.h"
#include "library/console.h"
#include "library/runframe.h"

namespace checker {

using library::Text;
using library::Verdict;

namespace {

constexpr Category allCategories[] = {Category::Bits, Category::Bytes, Category::Dump};

} // namespace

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

void checkAnswer(library::Run& run)
{
    Check check(run);
    while (!run.answerReader.seekEnd()) {
        // However long the check, a Ctrl-C ends it within one line.
        library::actOnPendingBreak();
        if (!processOutputLine(check)) break;
    }
    finalVerdict(check);
}

bool processOutputLine(Check& check)
{
    check.run.outputReader.readLine(check.rawOutputLine);
    if (!startsWithTypeWord(check.rawOutputLine)) return judgeDumpLine(check);
    checkSizeLine(check);
    return true;
}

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
    if (number.value != expected) state = CategoryState::Wrong;
    else if (state == CategoryState::Unset) state = CategoryState::Correct;
}

bool judgeDumpLine(Check& check)
{
    CategoryState& dump = check.stateOf(Category::Dump);
    for (;;) {
        Text rawAnswerLine;
        check.run.answerReader.readLine(rawAnswerLine);
        switch (compareDumpLine(check.rawOutputLine, rawAnswerLine)) {
        case DumpDecision::Accepted:
            if (dump == CategoryState::Unset) dump = CategoryState::Correct;
            return true;
        case DumpDecision::Refused:
            dump = CategoryState::Wrong;
            return false;
        case DumpDecision::Skipped:
            break;
        }
    }
}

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

void finalVerdict(Check& check)
{
    const Outcome outcome = verdictOf(check.categoryState);
    if (outcome.verdict != Verdict::Partial) library::quit(check.run, outcome.verdict, "");
    library::PartialCategory shown[std::size(allCategories)];
    for (std::size_t i = 0; i < std::size(allCategories); ++i) {
        const CategoryState state = check.stateOf(allCategories[i]);
        shown[i] = {categoryName(allCategories[i]), stateColour(state), stateWord(state)};
    }
    library::quitPartial(check.run, outcome.points, "", shown);
}

} // namespace checker
