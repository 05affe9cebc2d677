#include "checker/operator.h"

#include <cstdlib>
#include <string_view>

#include "checker/difference.h"
#include "checker/messages.h"
#include "library/ascii.h"

namespace checker {

void showQuestion(library::Console& console, const library::Text& rawOutputLine, const library::Text& rawAnswerLine,
                  bool marked)
{
    console.writeLine(messages::linesDiffer);
    console.writeText(messages::outputLabel);
    if (marked && console.coloursShown()) {
        const LineDifference difference = firstDifference(rawOutputLine.view(), rawAnswerLine.view());
        console.writeLineMarked(rawOutputLine.view(), difference.output.begin, difference.output.end);
        console.writeText(messages::answerLabel);
        console.writeLineMarked(rawAnswerLine.view(), difference.answer.begin, difference.answer.end);
    } else {
        console.writeLine(rawOutputLine.view());
        console.writeText(messages::answerLabel);
        console.writeLine(rawAnswerLine.view());
    }
    console.writeText(messages::identicalPrompt);
}

bool markingAsked()
{
    const char* value = std::getenv(markVariable);
    return value != nullptr && std::string_view(value) == "1";
}

Reply ConsoleOperator::decide(const Question& question)
{
    showQuestion(console_, question.rawOutputLine, question.rawAnswerLine, marked_);
    // The first character of a reply line, in capitals; any reply but Y, N,
    // S or an empty line is ignored and another line read.
    for (;;) {
        switch (library::toCapital(console_.readReply())) {
        case 'Y':
            return Reply::Accept;
        case 'S':
            return Reply::Skip;
        case 'N':
        case '\r':
            return Reply::Refuse;
        default:
            break;
        }
    }
}

} // namespace checker
