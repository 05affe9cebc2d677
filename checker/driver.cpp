#include "checker/driver.h"

#include "checker/dumpcompare.h"
#include "checker/messages.h"
#include "checker/normalize.h"
#include "library/ascii.h"
#include "library/text.h"

namespace checker {

using library::Text;
using library::Verdict;

namespace {

constexpr Category allCategories[] = {Category::Bits, Category::Bytes, Category::Dump};

// The check of one run: the run it reads, who decides what differs, what has
// been judged so far, and the output line being judged, as read.
struct Check {
    Check(library::Run& checkedRun, Operator& checkedBy) : run(checkedRun), judge(checkedBy) {}

    library::Run& run;
    Operator& judge;
    CategoryStates categoryState{};
    Text rawOutputLine;
    // The output lines read, and whether the output had ended before the
    // current one: where a difference lies.
    std::int64_t outputLines = 0;
    bool outputEnded = false;
    Places places;

    CategoryState& stateOf(Category category) { return categoryState[static_cast<std::size_t>(category) - 1]; }
    Place outputPlace() const { return {outputLines, outputEnded}; }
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
        check.run.fault(Verdict::PresentationError,
                        library::join({messages::unreadableSizeLine, check.rawOutputLine.view()}).view());
    std::int32_t expected = check.run.answerReader.readInteger();
    CategoryState& state = check.stateOf(category);
    if (number.value != expected) {
        if (state != CategoryState::Wrong) {
            // The integer's blank, which ends it, is current: its line is the integer's.
            Difference& difference = bits ? check.places.bits : check.places.bytes;
            difference = {true, check.outputPlace(), {check.run.answerReader.offset(), false, false}, number.value,
                          expected};
        }
        state = CategoryState::Wrong;
    } else if (state == CategoryState::Unset) state = CategoryState::Correct;
}

// The outcome of the category states as they stand.
Outcome outcomeOf(const Check& check)
{
    Outcome outcome = verdictOf(check.categoryState);
    outcome.places = check.places;
    return outcome;
}

// A pair the comparison could not settle, as the operator is asked it.
class PairQuestion final : public Question {
public:
    PairQuestion(const Check& check, const Text& rawAnswerLine, bool answerEnded)
        : Question(check.rawOutputLine, rawAnswerLine), check_(check), answerEnded_(answerEnded)
    {
    }

    // Where a refused pair lies: the answer line just read.
    Difference refusal() const
    {
        return {true, check_.outputPlace(), {check_.run.answerReader.offset(), true, answerEnded_}, 0, 0};
    }

    // The dump wrong and the run ended as a refusal ends it: the verdict of
    // the categories, which cannot be `Ok` then.
    Outcome ifRefused() const override
    {
        CategoryStates states = check_.categoryState;
        states[static_cast<std::size_t>(Category::Dump) - 1] = CategoryState::Wrong;
        Outcome outcome = verdictOf(states);
        outcome.places = check_.places;
        outcome.places.dump = refusal();
        return outcome;
    }

private:
    const Check& check_;
    bool answerEnded_;
};

// Compares the output line with answer lines until it is accepted or the
// operator refuses it (false); a skip drops the answer line and compares
// with the next.
bool judgeDumpLine(Check& check)
{
    CategoryState& dump = check.stateOf(Category::Dump);
    for (;;) {
        Text rawAnswerLine;
        const bool answerEnded = check.run.answerReader.atEnd();
        check.run.answerReader.readLine(rawAnswerLine);
        Reply reply = Reply::Accept;
        if (compareDumpLine(check.rawOutputLine, rawAnswerLine) == Comparison::OperatorMustDecide) {
            const PairQuestion question(check, rawAnswerLine, answerEnded);
            reply = check.judge.decide(question);
            if (reply == Reply::Refuse) check.places.dump = question.refusal();
        }
        switch (reply) {
        case Reply::Accept:
            if (dump == CategoryState::Unset) dump = CategoryState::Correct;
            return true;
        case Reply::Refuse:
            dump = CategoryState::Wrong;
            return false;
        case Reply::Skip:
            break;
        }
    }
}

// Reads one output line and judges it as a size line or a dump line; false
// when the operator refused a dump line, which settles the verdict.
bool processOutputLine(Check& check)
{
    ++check.outputLines;
    check.outputEnded = check.run.outputReader.atEnd();
    check.run.outputReader.readLine(check.rawOutputLine);
    if (!startsWithTypeWord(check.rawOutputLine)) return judgeDumpLine(check);
    checkSizeLine(check);
    return true;
}

// Skips blanks as `seekEnd` does, counting the line ends it passes (CR, LF
// or CR LF, each one), so that a line is known where the reader cannot read
// its file again (a pipe). True when only blanks were left.
bool seekEndCountingLines(library::TextReader& reader, std::int64_t& lineEnds)
{
    bool afterCarriageReturn = false;
    while (!reader.atEnd() && library::Blanks.contains(reader.lookAhead())) {
        const unsigned char c = reader.nextChar();
        if (c == '\r' || (c == '\n' && !afterCarriageReturn)) ++lineEnds;
        afterCarriageReturn = c == '\r';
    }
    return reader.atEnd();
}

// The verdict of the category states; an accepted output must hold nothing
// but blanks after what was read: more is a presentation error, in a colour
// of its own.
Outcome finalVerdict(Check& check)
{
    Outcome outcome = outcomeOf(check);
    if (outcome.verdict != Verdict::Ok) return outcome;
    std::int64_t lineEnds = 0;
    if (seekEndCountingLines(check.run.outputReader, lineEnds)) return outcome;
    outcome.verdict = Verdict::PresentationError;
    outcome.comment = Text(messages::extraOutput);
    outcome.statusColour = library::LightCyan;
    // The line after the last one read, and one more for each line end passed.
    outcome.places.extra = {true, {check.outputLines + 1 + lineEnds, false}, {}, 0, 0};
    return outcome;
}

} // namespace

Outcome verdictOf(const CategoryStates& states)
{
    Outcome outcome;
    outcome.states = states;
    bool anyWrong = false;
    for (CategoryState state : states) {
        if (state == CategoryState::Correct) ++outcome.points;
        if (state == CategoryState::Wrong) anyWrong = true;
    }
    if (!anyWrong) outcome.verdict = Verdict::Ok;
    else if (outcome.points == 0) outcome.verdict = Verdict::WrongAnswer;
    else outcome.verdict = static_cast<Verdict>(static_cast<int>(Verdict::Partial) + outcome.points);
    if (!anyWrong) outcome.points = 0;
    return outcome;
}

Outcome checkAnswer(library::Run& run, Operator& judge)
{
    Check check(run, judge);
    while (!run.answerReader.seekEnd()) {
        // However long the check, a Ctrl-C ends it within one line.
        run.console.actOnPendingBreak();
        if (!processOutputLine(check)) break;
    }
    return finalVerdict(check);
}

namespace {

using PartialCategories = std::array<library::PartialCategory, std::size(allCategories)>;

PartialCategories partialCategories(const Outcome& outcome)
{
    PartialCategories shown;
    for (std::size_t i = 0; i < std::size(allCategories); ++i) {
        const CategoryState state = outcome.states[static_cast<std::size_t>(allCategories[i]) - 1];
        shown[i] = {categoryName(allCategories[i]), stateColour(state), stateWord(state)};
    }
    return shown;
}

} // namespace

void quitWith(library::Run& run, const Outcome& outcome)
{
    if (library::lookOf(outcome.verdict).kind != library::VerdictKind::Partial)
        library::quit(run, outcome.verdict, outcome.comment.view(), outcome.statusColour);
    library::quitPartial(run, outcome.points, outcome.comment.view(), partialCategories(outcome));
}

void showCategories(library::Console& console, const Outcome& outcome)
{
    library::showPartialCategories(console, partialCategories(outcome));
}

Place answerPlace(const library::TextReader& answer, const AnswerMark& mark)
{
    if (mark.offset < 0) return {};
    const library::TextReader::LinePosition position = answer.positionOf(mark.offset);
    if (position.line == 0) return {};
    // An integer's blank, which ends it, is current: its line is the integer's.
    if (!mark.line) return {position.line, false};
    // After a line was read: the line before, when a line end was passed; the
    // line that would have come, when the answer had ended before.
    if (mark.endedBefore)
        return {mark.offset == 0 || position.afterLineEnd ? position.line : position.line + 1, true};
    return {position.afterLineEnd ? position.line - 1 : position.line, false};
}

} // namespace checker
