// The checker of one task: size lines against the answer's integers, dump
// lines against the answer's lines, the operator at the console deciding
// what differs.
#include "checker/driver.h"
#include "checker/operator.h"
#include "library/commandline.h"
#include "library/runframe.h"

int main(int argc, char** argv)
{
    library::startUp(library::systemCommandLine(argc, argv), [](library::Run& run) {
        checker::ConsoleOperator person(run.console, checker::markingAsked());
        checker::quitWith(run, checker::checkAnswer(run, person));
    });
}
