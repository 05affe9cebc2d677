#include "judge/judging.h"

#include <unistd.h>

#include <cstdlib>

#include "checker/driver.h"

namespace judge {

void Judging::judge(const TestFiles& files, checker::Operator& judge, Finish& finish)
{
    finish_ = &finish;
    // Test data a judge keeps read-only is enough; the output is the
    // contestant's, read from its file or from standard input.
    library::prepareFloatingPoint();
    run_.inputReader.open(files.input.c_str(), library::StreamRole::Input, library::Access::ReadOnly);
    if (files.output.empty()) run_.outputReader.open(STDIN_FILENO, "-", library::StreamRole::Output);
    else run_.outputReader.open(files.output.c_str(), library::StreamRole::Output, library::Access::ReadOnly);
    run_.answerReader.open(files.answer.c_str(), library::StreamRole::Answer, library::Access::ReadOnly);
    finish.finish(*this, checker::checkAnswer(run_, judge));
    std::abort(); // a finish that returned would leave the judge without an answer
}

void Judging::endWith(library::Verdict verdict, std::string_view comment)
{
    checker::Outcome outcome;
    outcome.verdict = verdict;
    outcome.comment = library::Text(comment);
    // Faults come only from `judge`, which sets the finish first.
    if (finish_ != nullptr) finish_->finish(*this, outcome);
    std::abort();
}

checker::Reply RefusingOperator::decide(const checker::Question& question)
{
    checker::showQuestion(judging_.console(), question.rawOutputLine, question.rawAnswerLine);
    judging_.console().writeLine("");
    return checker::Reply::Refuse;
}

} // namespace judge
