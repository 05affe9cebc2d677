#include "checker/dumpcompare.h"

#include "checker/normalize.h"
#include "checker/realnumber.h"
#include "library/ascii.h"
#include "library/text.h"

namespace checker {
namespace {

using library::Text;

// The tolerance test by the conversion of both lines. The answer is
// converted first.
[[gnu::noinline]] bool convertedWithinTolerance(const Text& answerLine, const Text& outputLine)
{
    // Each step only when the one before succeeded: a line that is no number
    // usually stops its conversion at the first byte.
    const ParsedReal answer = parseReal(answerLine.view());
    if (answer.errorPosition != 0) return false;
    const std::optional<float> a = toSingle(answer.value);
    if (!a) return false;
    const ParsedReal output = parseReal(outputLine.view());
    if (output.errorPosition != 0) return false;
    const std::optional<float> o = toSingle(output.value);
    return o && withinTolerance(*a, *o);
}

// The bytes a text that converts can begin with: spaces, a sign, a digit or
// the point.
constexpr library::CharSet numberStarts = library::CharSet::of({' ', '+', '-', '.'}) | library::CharSet::range('0', '9');

// True when each line as a whole is one number with a single, as read or
// after normalizing, and the two singles lie within the tolerance.
bool numericallyEqual(const Text& answerLine, const Text& outputLine)
{
    // Most lines of a dump are no number, and most of those show it by their
    // first byte: the answer, which is converted first, is looked at alone.
    if (answerLine.empty() || !numberStarts.contains(answerLine[0])) return false;
    // Most numbers tell their singles by their digits, without the
    // conversion, and so they do for the lines' forms: in a line that is a
    // number after normalizing, normalizing can only have dropped spaces and
    // made capitals of "e" and of hexadecimal digits in the exponent, which
    // convert alike. Lines whose forms are no numbers fail the test as read
    // too.
    switch (closenessAsWritten(answerLine, outputLine)) {
    case Closeness::Within:
        return true;
    case Closeness::Beyond:
    case Closeness::NoNumber:
        return false;
    case Closeness::Unknown:
        break;
    }
    return convertedWithinTolerance(answerLine, outputLine);
}

} // namespace

Comparison compareDumpLine(const Text& rawOutputLine, const Text& rawAnswerLine)
{
    // Equal lines normalize alike: most lines need nothing more.
    if (rawOutputLine == rawAnswerLine) return Comparison::Equal;
    // Numbers need no normalizing: the test takes them as their forms have
    // them, and two lines that are numbers within the tolerance as read are
    // so after normalizing too.
    if (numericallyEqual(rawAnswerLine, rawOutputLine)) return Comparison::Equal;
    Text outputLine, answerLine;
    normalizeLine(rawOutputLine, outputLine);
    normalizeLine(rawAnswerLine, answerLine);
    if (answerLine == outputLine) return Comparison::Equal;
    // Lines that normalizing left as they were were converted above already.
    const bool changed = outputLine != rawOutputLine || answerLine != rawAnswerLine;
    if (changed && numericallyEqual(answerLine, outputLine)) return Comparison::Equal;
    return Comparison::OperatorMustDecide;
}

} // namespace checker
