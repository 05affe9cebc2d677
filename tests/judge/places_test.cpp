// Which line: judgemessage.txt names the output line and the answer line of
// the difference that decided each wrong category, also when the output
// comes through a pipe, which cannot be read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "validator_run.h"

namespace {

using namespace validator_run;

struct PlaceCase {
    const char* name;
    std::string output, answer;
    std::vector<std::string> lines; // the lines of places, in order
};

TEST(Places, EachKindOfDifferenceNamesItsLines)
{
    const PlaceCase cases[] = {
        {"wrong bits", "TYPE A = 17 BITS\r\n", "16\r\n",
         {"bits: строка 1 выходного файла, строка 1 верного ответа: ожидалось 16, выведено 17"}},
        {"wrong bytes after blank lines", "a=1\r\nTYPE B = 5 BYTES\r\n", "A=1\r\n\r\n\r\n\r\n   4\r\n",
         {"bytes: строка 2 выходного файла, строка 5 верного ответа: ожидалось 4, выведено 5"}},
        {"only the first wrong size line of a unit", "TYPE A = 1 BITS\nTYPE B = 2 BITS\n", "7\n8\n",
         {"bits: строка 1 выходного файла, строка 1 верного ответа: ожидалось 7, выведено 1"}},
        {"both units", "TYPE A = 1 BITS\rTYPE B = 2 BYTES\r", "7\r8\r",
         {"bits: строка 1 выходного файла, строка 1 верного ответа: ожидалось 7, выведено 1",
          "bytes: строка 2 выходного файла, строка 2 верного ответа: ожидалось 8, выведено 2"}},
        {"refused dump pair", "a=1\r\nb=2\r\nc=3\r\n", "A=1\r\n\r\nB=2\r\n\r\nC=4\r\n",
         {"dump: строка 3 выходного файла, строка 5 верного ответа"}},
        {"refused dump pair without a final line end", "a=1\nb=9", "A=1\nB=2",
         {"dump: строка 2 выходного файла, строка 2 верного ответа"}},
        {"missing output line", "a=1\r\n", "A=1\r\nB=2\r\n",
         {"dump: строка 2 выходного файла (за концом файла), строка 2 верного ответа"}},
        {"empty output", "", "A=1\r\n", {"dump: строка 1 выходного файла (за концом файла), строка 1 верного ответа"}},
        {"first extra line", "a=1\r\n\r\n  \r\nmore\r\n", "A=1\r\n",
         {"лишняя информация: строка 4 выходного файла"}},
        {"size and dump, partial", "TYPE A = 1 BITS\r\nTYPE B = 8 BYTES\r\nx=2\r\n", "7\r\n8\r\nX=1\r\n",
         {"bits: строка 1 выходного файла, строка 1 верного ответа: ожидалось 7, выведено 1",
          "dump: строка 3 выходного файла, строка 3 верного ответа"}},
        {"accepted names nothing", "a=1\r\n", "A=1\r\n", {}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Judge judge;
        Outcome run = judge.run(c.output, c.answer);
        EXPECT_NE(run.exitCode(), 1) << run.errors;
        std::string message = judge.judgeMessage();
        // The places follow the verdict's lines, before the checker's console text.
        std::size_t at = message.find('\n');
        if (message.starts_with("2 PE")) at = message.find('\n', at + 1);
        std::string expected;
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(message.substr(at + 1, expected.size()), expected) << message;
        if (c.lines.empty()) {
            EXPECT_FALSE(contains(message, "строка")) << message;
        }
        EXPECT_TRUE(isEmptyDirectory(judge.temporary()));
    }
}

TEST(Places, InEjudgesProtocolToo)
{
    Scratch scratch;
    testing_support::ProcessRequest request;
    request.program = fs::absolute(adapterPath()).string();
    request.argv = {request.program, scratch.file("001", "1\r\n"), scratch.file("output", "a=1\r\nb=2\r\n"),
                 scratch.file("001.a", "A=1\r\nB=3\r\n")};
    fs::create_directory(scratch.path("tmp"));
    request.environment = std::vector<std::string>{"EJUDGE=1", "PATH=/usr/bin:/bin", "TMPDIR=" + scratch.path("tmp")};
    testing_support::ProcessResult run = testing_support::runProcess(request);
    EXPECT_EQ(run.exitCode(), 5);
    EXPECT_TRUE(contains(run.standardError, "dump: строка 2 выходного файла, строка 2 верного ответа\n"))
        << run.standardError;
}

} // namespace
