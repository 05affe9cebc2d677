// The checker of one task: size lines against the answer's integers, dump
// lines against the answer's lines, the operator deciding what differs.
#include "checker/driver.h"
#include "library/runframe.h"

int main(int argc, char** argv)
{
    library::startUp(library::CommandLine{argc, argv}, checker::checkAnswer);
}
