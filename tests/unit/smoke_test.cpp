#include <gtest/gtest.h>

#include "checker/driver.h"
#include "library/runframe.h"
#include "support/run_capture.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;

TEST(Smoke, TypicalRunIsAccepted)
{
    library::prepareFloatingPoint();
    FakeTerminal terminal;
    Scratch scratch;
    std::string in = scratch.file("in", "");
    std::string out = scratch.file("out", "TYPE INT = 16 BITS\r\na = 5\r\n");
    std::string ans = scratch.file("ans", "16\r\nA=5\r\n");
    char* argv[] = {const_cast<char*>("checker"), in.data(), out.data(), ans.data(), nullptr};
    library::Run run(library::CommandLine{4, argv}, terminal, endByThrowing);
    RunResult result = runUntilEnd([&] {
        library::initChecker(run);
        checker::ConsoleOperator person(run.console);
        checker::quitWith(run, checker::checkAnswer(run, person));
    });
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(terminal.log(), "{10}ok{7}  \r\n{restore}");
}

} // namespace
