#include "checker/operator.h"

#include "checker/messages.h"
#include "library/ascii.h"

namespace checker {

void showQuestion(library::Console& console, const library::Text& rawOutputLine, const library::Text& rawAnswerLine)
{
    console.writeLine(messages::linesDiffer);
    console.writeText(messages::outputLabel);
    console.writeLine(rawOutputLine.view());
    console.writeText(messages::answerLabel);
    console.writeLine(rawAnswerLine.view());
    console.writeText(messages::identicalPrompt);
}

Reply ConsoleOperator::decide(const Question& question)
{
    showQuestion(console_, question.rawOutputLine, question.rawAnswerLine);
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
