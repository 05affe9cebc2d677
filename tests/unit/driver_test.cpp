// The check driver as a whole run on a scripted terminal: the partial
// verdict's category names, coloured or in words, and a Ctrl-C that is
// pending when no console call comes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "checker/driver.h"
#include "checker/messages.h"
#include "checker/operator.h"
#include "library/bytesource.h"
#include "library/messages.h"
#include "library/runframe.h"
#include "support/run_capture.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;
namespace messages = library::messages;

std::string str(std::string_view bytes) { return std::string(bytes); }

// The check as the checker's main runs it: the person at the console decides,
// and the outcome ends the run.
void checkAtTheConsole(library::Run& run)
{
    checker::ConsoleOperator person(run.console);
    checker::quitWith(run, checker::checkAnswer(run, person));
}

class DriverTest : public ::testing::Test {
protected:
    // One whole run over the files, on `screen`; with `result`, a result
    // file; with `breakPending`, a Ctrl-C arrived as a signal at the start.
    RunResult run(FakeTerminal& screen, std::string_view output, std::string_view answer, bool result = false,
                  bool breakPending = false)
    {
        library::prepareFloatingPoint();
        if (breakPending) screen.signalBreak();
        files_.clear();
        files_.push_back("checker");
        files_.push_back(scratch_.file("input", ""));
        files_.push_back(scratch_.file("output", output));
        files_.push_back(scratch_.file("answer", answer));
        if (result) files_.push_back(resultPath());
        argv_.clear();
        for (std::string& word : files_) argv_.push_back(word.data());
        argv_.push_back(nullptr);
        library::Run checked(library::CommandLine{static_cast<int>(files_.size()), argv_.data()}, screen,
                             endByThrowing);
        return runUntilEnd([&] {
            library::initChecker(checked);
            checkAtTheConsole(checked);
        });
    }
    std::string resultPath() const { return scratch_.path("result"); }
    const Scratch& scratch() const { return scratch_; }

private:
    Scratch scratch_;
    std::vector<std::string> files_;
    std::vector<char*> argv_;
};

// The driver over an output and an answer in memory, the operator's replies
// scripted, on a terminal without colours: each line's judgement and where
// the run ends.
TEST(Driver, OutputLinesToTheirVerdict)
{
    struct Case {
        const char* name;
        std::string output;
        std::string answer;
        std::string keys;
        int exitCode;
        std::string ending; // the end of the log
    };
    const std::string ok = "ok  \r\n{restore}";
    const std::string wrong = "WA Неверный ответ  \r\n{restore}";
    const Case cases[] = {
        {"all equal", "TYPE INT = 16 BITS\r\nTYPE X = 4 BYTES\r\na = 5\r\n", "16\r\n4\r\nA=5\r\n", "", 0, ok},
        {"nothing to judge", "anything\r\n", " \r\n\t", "", 2,
         "PE Неверный формат вывода Лишняя информация в выходном файле \r\n{restore}"},
        {"size lines in lower case, spaced", "type int = 1 6 bits\r\n", "16", "", 0, ok},
        {"wrong size only", "TYPE INT = 17 BITS\r\n", "16", "", 1, wrong},
        {"one category wrong of two judged", "TYPE INT = 17 BITS\r\na = 5\r\n", "16\r\nA=5\r\n", "", 7,
         "bits(wrong) bytes(not judged) dump(ok) PC1 Частично верный ответ  \r\n{restore}"},
        {"a later size line cannot mend a wrong one", "TYPE A = 1 BITS\r\nTYPE B = 2 BITS\r\n", "2\r\n2", "", 1,
         wrong},
        {"refused dump line ends the check at once", "a = 5\r\nTYPE INT = 16 BITS\r\n", "A=6\r\n16\r\n", "n\r", 1,
         "n{/reply}\r\nWA Неверный ответ  \r\n{restore}"},
        {"skip drops the answer line", "a = 5\r\n", "extra\r\nA=5\r\n", "s\r", 0, "s{/reply}\r\nok  \r\n{restore}"},
        {"accepted by the operator", "a = 5\r\n", "A=6\r\n", "y\r", 0, "y{/reply}\r\nok  \r\n{restore}"},
        {"output ends first", "", "A=5\r\n", "n\r", 1, "n{/reply}\r\nWA Неверный ответ  \r\n{restore}"},
        {"unreadable size line", "TYPE INT = X BITS\r\n", "16", "", 2,
         "PE Неверный формат вывода Не могу распознать строку TYPE INT = X BITS \r\n{restore}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal screen; // a UTF-8 display: the log reads as the operator sees it
        screen.hideColours();
        library::prepareFloatingPoint();
        screen.type(c.keys);
        library::MemorySource output(c.output), answer(c.answer);
        library::Run run({}, screen, endByThrowing);
        run.outputReader.open(output, "output", library::StreamRole::Output);
        run.answerReader.open(answer, "answer", library::StreamRole::Answer);
        RunResult result = runUntilEnd([&] { checkAtTheConsole(run); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(screen.log().ends_with(c.ending)) << screen.log();
    }
}

// The check's outcome as data, for a program that tells it its own way: the
// verdict with its points and comment, the categories' states, and where the
// deciding differences lie (answer lines found again in the answer's file).
TEST(Driver, TheOutcomeIsData)
{
    using checker::CategoryState;
    constexpr CategoryState U = CategoryState::Unset, C = CategoryState::Correct, W = CategoryState::Wrong;
    struct Case {
        const char* name;
        std::string output, answer;
        std::string keys;
        int verdict;
        checker::CategoryStates states;
        const char* comment;
        // Output and answer line of the bits, bytes and dump differences; 0: none.
        std::int64_t bits[2], bytes[2], dump[2];
        std::int64_t extraLine;
    };
    const Case cases[] = {
        {"accepted", "TYPE A = 1 BITS\r\na=1\r\n", "1\r\nA=1\r\n", "", 0, {C, U, C}, "", {0, 0}, {0, 0}, {0, 0}, 0},
        {"partial", "TYPE A = 2 BITS\r\nTYPE B = 3 BYTES\r\na=1\r\n", "1\r\n\r\n3\r\nA=1\r\n", "", 8, {W, C, C}, "",
         {1, 1}, {0, 0}, {0, 0}, 0},
        // The answer's second line is skipped; its empty third one is refused.
        {"refused after a skip", "x=1\r\n", "\r\nY=1\r\n\r\nY=2\r\n", "s\rn\r", 1, {U, U, W}, "", {0, 0}, {0, 0},
         {1, 3}, 0},
        {"extra output", "a=1\r\n\r\nmore\r\n", "A=1\r\n", "", 2, {U, U, C}, checker::messages::extraOutput.view().data(),
         {0, 0}, {0, 0}, {0, 0}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library::prepareFloatingPoint();
        Scratch scratch;
        FakeTerminal screen;
        screen.type(c.keys);
        const std::string output = scratch.file("output", c.output), answer = scratch.file("answer", c.answer);
        library::Run run({}, screen, endByThrowing);
        run.outputReader.open(output.c_str(), library::StreamRole::Output);
        run.answerReader.open(answer.c_str(), library::StreamRole::Answer);
        checker::ConsoleOperator person(run.console);
        const checker::Outcome outcome = checker::checkAnswer(run, person);
        EXPECT_EQ(static_cast<int>(outcome.verdict), c.verdict);
        EXPECT_EQ(outcome.states, c.states);
        EXPECT_EQ(outcome.comment.view(), std::string_view(c.comment));
        const std::pair<const checker::Difference*, const std::int64_t*> differences[] = {
            {&outcome.places.bits, c.bits}, {&outcome.places.bytes, c.bytes}, {&outcome.places.dump, c.dump}};
        for (const auto& [difference, lines] : differences) {
            EXPECT_EQ(difference->found, lines[0] != 0);
            if (!difference->found) continue;
            EXPECT_EQ(difference->output.line, lines[0]);
            EXPECT_EQ(checker::answerPlace(run.answerReader, difference->answer).line, lines[1]);
        }
        EXPECT_EQ(outcome.places.extra.found, c.extraLine != 0);
        if (outcome.places.extra.found) {
            EXPECT_EQ(outcome.places.extra.output.line, c.extraLine);
        }
    }
}

TEST(CategoryStates, VerdictOfTheStates)
{
    using checker::CategoryState;
    constexpr CategoryState U = CategoryState::Unset, C = CategoryState::Correct, W = CategoryState::Wrong;
    using library::Verdict;
    struct Case {
        checker::CategoryStates states; // bits, bytes, dump
        Verdict verdict;
        int points;
    };
    const Case cases[] = {
        {{U, U, U}, Verdict::Ok, 0},          // nothing judged is nothing wrong
        {{C, C, C}, Verdict::Ok, 0},
        {{U, C, U}, Verdict::Ok, 0},
        {{W, U, U}, Verdict::WrongAnswer, 0},
        {{W, W, W}, Verdict::WrongAnswer, 0},
        {{W, C, U}, Verdict{7}, 1},
        {{U, W, C}, Verdict{7}, 1},
        {{C, C, W}, Verdict{8}, 2},
        {{C, W, C}, Verdict{8}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.states));
        checker::Outcome outcome = checker::verdictOf(c.states);
        EXPECT_EQ(static_cast<int>(outcome.verdict), static_cast<int>(c.verdict));
        EXPECT_EQ(outcome.points, c.points);
    }
}

// An accepted check looks at what is left in the output: anything but blanks
// is a presentation error in a colour of its own, shown or recorded.
TEST_F(DriverTest, AcceptedOutputWithMoreThanBlanksLeft)
{
    struct Case {
        std::string output;
        std::string answer;
        bool accepted;
    };
    const Case cases[] = {
        {"", "", true},
        {" \t\r\n\r\n  ", "", true},
        {"line\r\n \r\n\t", "LINE\r\n", true},
        {"  \x1a" "garbage", "", true},
        {"x", "", false},
        {"line\r\nmore", "LINE\r\n", false},
        {"\r\n\r\n \v", "", false},
        {std::string(1, '\0'), "", false},
    };
    const std::string extra = "Лишняя информация в выходном файле";
    for (const Case& c : cases) {
        for (bool withFile : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.output) + (withFile ? " with a result file" : ""));
            FakeTerminal screen;
            ::unlink(resultPath().c_str());
            RunResult result = run(screen, c.output, c.answer, withFile);
            EXPECT_TRUE(result.ended);
            if (withFile) {
                EXPECT_EQ(result.exitCode, 0);
                EXPECT_EQ(screen.log(), "{restore}");
                EXPECT_EQ(Scratch::read(resultPath()),
                          c.accepted ? ".Result Number = 0\r\n.Result Description = ok\r\n.Check Comments = \r\n"
                                     : ".Result Number = 2\r\n.Result Description = " +
                                           str(messages::statusPresentationError) + "\r\n.Check Comments = " +
                                           str(checker::messages::extraOutput) + "\r\n");
            } else {
                EXPECT_EQ(result.exitCode, c.accepted ? 0 : 2);
                EXPECT_EQ(screen.log(), c.accepted ? "{10}ok{7}  \r\n{restore}"
                                                   : "{11}PE Неверный формат вывода{7} " + extra + " \r\n{restore}");
            }
        }
    }
}

// Reading the rest of an accepted output fails: the checking failed.
TEST(Driver, ReadFailureWhileLookingForExtraOutputIsAFailure)
{
    FakeTerminal screen;
    Scratch scratch;
    library::MemorySource output(" ", 1), answer("");
    library::Run run({}, screen, endByThrowing);
    run.outputReader.open(output, "output", library::StreamRole::Output);
    run.answerReader.open(answer, "answer", library::StreamRole::Answer);
    const std::string name = scratch.path("result");
    run.recordIn(name);
    RunResult result = runUntilEnd([&] { checkAtTheConsole(run); });
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(screen.log(), "{12}ОШИБКА{beep}{7} Ошибка чтения файла \r\n{restore}");
    EXPECT_EQ(Scratch::read(name), "<missing>");
}

// Colour is the names' only carrier on a terminal that shows it; elsewhere
// each name says its state.
TEST_F(DriverTest, PartialVerdictNamesInColoursOrInWords)
{
    enum class Screen { Colours, NoColour, None };
    struct Case {
        const char* name;
        Screen screen;
        std::string log;
    };
    const Case cases[] = {
        {"colours", Screen::Colours, "{4}bits {7}bytes {2}dump {14}PC1 Частично верный ответ{7}  \r\n{restore}"},
        {"NO_COLOR", Screen::NoColour, "bits(wrong) bytes(not judged) dump(ok) PC1 Частично верный ответ  \r\n{restore}"},
        {"no terminal", Screen::None, "bits(wrong) bytes(not judged) dump(ok) PC1 Частично верный ответ  \n{restore}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal screen(c.screen != Screen::None);
        if (c.screen == Screen::NoColour) screen.hideColours();
        RunResult result = run(screen, "TYPE INT = 17 BITS\r\na = 5\r\n", "16\r\nA=5\r\n");
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 7);
        EXPECT_EQ(screen.log(), c.log);
    }
}

// A Ctrl-C that came while no console call was made ends the run before the
// next line is judged, or before the result step: exit code 255 and no
// verdict, neither shown nor written.
TEST_F(DriverTest, PendingBreakEndsTheRunWithoutAVerdict)
{
    struct Case {
        const char* name;
        std::string answer;
        bool result;
    };
    const Case cases[] = {
        {"before a line", "A=5\r\n", false},
        {"before a line, result file named", "A=5\r\n", true},
        {"before the result step (nothing to judge)", "\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal screen;
        scratch().file("result", "old\r\n");
        // Equal lines, no console call: only the break check can end the run.
        RunResult result = run(screen, "a = 5\r\n", c.answer, c.result, true);
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(screen.log(), "{discard}^C\r\n{restore}");
        EXPECT_EQ(Scratch::read(resultPath()), "old\r\n");
    }
}

} // namespace
