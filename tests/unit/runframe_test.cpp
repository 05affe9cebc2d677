// The run frame: start-up from the command line, quit with every kind of
// verdict, the result file and the exit codes.
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "library/codepage.h"
#include "library/messages.h"
#include "library/runframe.h"
#include "support/run_capture.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;
using library::Verdict;
namespace messages = library::messages;

// Code page 866 bytes of UTF-8 text, for what the result file holds.
std::string cp866(std::string_view utf8)
{
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t c = lead;
        std::size_t extra = lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (extra > 0) c &= extra == 2 ? 0x0F : 0x1F;
        ++i;
        for (; extra > 0; --extra, ++i) c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        int b = c < 128 ? static_cast<int>(c) : library::cp866ByteOf(c);
        EXPECT_GE(b, 0);
        bytes += static_cast<char>(b);
    }
    return bytes;
}

std::string resultFile(const std::string& number, std::string_view descriptionUtf8, std::string_view commentUtf8)
{
    return ".Result Number = " + number + "\r\n.Result Description = " + cp866(descriptionUtf8) +
           "\r\n.Check Comments = " + cp866(commentUtf8) + "\r\n";
}

constexpr const char* failStatus = "{12}ОШИБКА{beep}";

class RunFrameTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    // A new run on `screen`; the readers of the one before are closed.
    void fresh(FakeTerminal& screen)
    {
        run.emplace(library::CommandLine{}, screen, endByThrowing);
    }
    void fresh() { fresh(terminal); }

    RunResult quitWith(int code, std::string_view comment)
    {
        return runUntilEnd([&] { library::quit(*run, static_cast<Verdict>(static_cast<std::int8_t>(code)), comment); });
    }

    FakeTerminal terminal; // UTF-8 display: the log shows what the operator reads
    Scratch scratch;
    std::optional<library::Run> run;
};

struct VerdictCase {
    int code;
    std::string status;        // the log up to the comment line
    int exitCode;              // without a result file
    std::string number;        // recorded in the result file; empty: not written
    std::string description;
    bool keepsComment = true;
};

const std::vector<VerdictCase>& verdictCases()
{
    static const std::vector<VerdictCase> cases = {
        {0, "{10}ok", 0, "0", "ok"},
        {1, "{12}WA Неверный ответ", 1, "1", "WA Неверный ответ"},
        {2, "{12}PE Неверный формат вывода", 2, "2", "PE Неверный формат вывода"},
        {3, failStatus, 5, "", "", false},
        {4, failStatus, 5, "", "", false},
        {5, failStatus, 5, "", ""},
        {6, "{14}PC Частично верный ответ", 6, "6", "PC Частично верный ответ"},
        {7, "{14}PC1 Частично верный ответ", 7, "7", "PC1 Частично верный ответ"},
        {16, "{14}PC10 Частично верный ответ", 16, "16", "PC10 Частично верный ответ"},
        {127, "{14}PC121 Частично верный ответ", 127, "127", "PC121 Частично верный ответ"},
        {-1, "{14}PC-7 Частично верный ответ", 255, "-1", "PC-7 Частично верный ответ"},
        {-6, "{14}PC-12 Частично верный ответ", 250, "-6", "PC-12 Частично верный ответ"},
        {-128, "{14}PC-134 Частично верный ответ", 128, "-128", "PC-134 Частично верный ответ"},
    };
    return cases;
}

TEST_F(RunFrameTest, QuitOnTheConsoleWithEveryKindOfVerdict)
{
    const std::string comment = "комментарий 1";
    for (const VerdictCase& c : verdictCases()) {
        SCOPED_TRACE(c.code);
        fresh();
        terminal.clear();
        RunResult result = quitWith(c.code, cp866(comment));
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, c.exitCode);
        std::string shown = c.keepsComment ? comment : "Неверный код результата проверки";
        EXPECT_EQ(terminal.log(), c.status + "{7} " + shown + " \r\n{restore}");
    }
}

TEST_F(RunFrameTest, QuitIntoTheResultFileWithEveryKindOfVerdict)
{
    const std::string comment = "комментарий 1";
    for (const VerdictCase& c : verdictCases()) {
        SCOPED_TRACE(c.code);
        fresh();
        terminal.clear();
        std::string name = scratch.path("result " + std::to_string(c.code));
        run->recordIn(name);
        RunResult result = quitWith(c.code, cp866(comment));
        EXPECT_TRUE(result.ended);
        if (c.number.empty()) {
            // A failure shows on the console and writes nothing.
            EXPECT_EQ(result.exitCode, 5);
            std::string shown = c.keepsComment ? comment : "Неверный код результата проверки";
            EXPECT_EQ(terminal.log(), c.status + "{7} " + shown + " \r\n{restore}");
            EXPECT_EQ(Scratch::read(name), "<missing>");
            EXPECT_EQ(run->verdictOutput, library::VerdictOutput::Console);
        } else {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(terminal.log(), "{restore}");
            EXPECT_EQ(Scratch::read(name), resultFile(c.number, c.description, comment));
        }
    }
}

TEST_F(RunFrameTest, LineEndsInTheCommentBecomeQuestionMarksInTheResultFile)
{
    // A file name holding CR or LF reaches the comment; the file keeps three lines.
    for (const char* comment : {"a\rb", "a\nb", "a\r\nb"}) {
        SCOPED_TRACE(comment);
        fresh();
        std::string name = scratch.path("result");
        run->recordIn(name);
        quitWith(2, comment);
        std::string expected = std::string(comment).size() == 3 ? "a?b" : "a??b";
        EXPECT_EQ(Scratch::read(name), resultFile("2", "PE Неверный формат вывода", expected));
    }
}

TEST_F(RunFrameTest, QuitPartialWrapsTheCodeTo8Bits)
{
    struct Case {
        std::int16_t points;
        int exitCode;
        std::string status;
        std::string number; // with a result file; empty: Fail
    };
    const Case cases[] = {
        {0, 6, "{14}PC Частично верный ответ", "6"},
        {1, 7, "{14}PC1 Частично верный ответ", "7"},
        {121, 127, "{14}PC121 Частично верный ответ", "127"},
        {122, 128, "{14}PC-134 Частично верный ответ", "-128"},
        {249, 255, "{14}PC-7 Частично верный ответ", "-1"},
        {250, 0, "{10}ok", "0"},                      // 256 wraps to Ok
        {251, 1, "{12}WA Неверный ответ", "1"},
        {255, 5, failStatus, ""},                     // 261 wraps to Fail
        {-3, 5, failStatus, ""},                      // 3: invalid
        {-6, 0, "{10}ok", "0"},
        {-7, 255, "{14}PC-7 Частично верный ответ", "-1"},
        {-134, 128, "{14}PC-134 Частично верный ответ", "-128"},
        {32767, 5, failStatus, ""},                   // 32773: low byte 5
        {-32768, 6, "{14}PC Частично верный ответ", "6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        fresh();
        terminal.clear();
        RunResult result = runUntilEnd([&] { library::quitPartial(*run, c.points, "x"); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(terminal.log().substr(0, c.status.size()), c.status);

        fresh();
        std::string name = scratch.path("result");
        ::unlink(name.c_str());
        run->recordIn(name);
        result = runUntilEnd([&] { library::quitPartial(*run, c.points, "x"); });
        if (c.number.empty()) {
            EXPECT_EQ(result.exitCode, 5);
            EXPECT_EQ(Scratch::read(name), "<missing>");
        } else {
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(Scratch::read(name).substr(0, 17 + c.number.size() + 2), ".Result Number = " + c.number + "\r\n");
        }
    }
}

// A status colour of the checker's choosing replaces the verdict's own; a
// failure keeps its own.
TEST_F(RunFrameTest, StatusInTheColourGiven)
{
    struct Case {
        int code;
        std::string log;
    };
    const Case cases[] = {
        {2, "{11}PE Неверный формат вывода{7} c \r\n{restore}"},
        {0, "{11}ok{7} c \r\n{restore}"},
        {7, "{11}PC1 Частично верный ответ{7} c \r\n{restore}"},
        {5, std::string(failStatus) + "{7} c \r\n{restore}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        fresh();
        terminal.clear();
        RunResult result = runUntilEnd(
            [&] { library::quit(*run, static_cast<Verdict>(static_cast<std::int8_t>(c.code)), "c", library::LightCyan); });
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_EQ(terminal.log(), c.log);
    }
}

TEST_F(RunFrameTest, ExistingResultFileIsReplacedButAFailLeavesItUntouched)
{
    const std::string old = std::string(600, 'o') + "\r\n";
    std::string name = scratch.file("result", old);
    run->recordIn(name);
    RunResult result = quitWith(1, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Scratch::read(name), resultFile("1", "WA Неверный ответ", "")); // empty comment: nothing after the label

    for (int code : {5, 3, 4}) {
        SCOPED_TRACE(code);
        fresh();
        terminal.clear();
        scratch.file("result", old);
        run->recordIn(name);
        result = quitWith(code, "broken");
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_EQ(Scratch::read(name), old);
        EXPECT_EQ(terminal.log().substr(0, std::string(failStatus).size()), failStatus);
    }
}

TEST_F(RunFrameTest, UnwritableResultFileIsAFailure)
{
    std::string directory = scratch.path("a directory");
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    const std::string longMissing = scratch.path(std::string(250, 'm')) + "/result";
    const std::string names[] = {scratch.path("no such directory/result"), "/dev/full", directory, longMissing};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        fresh();
        terminal.clear();
        run->recordIn(name);
        RunResult result = quitWith(1, "wrong");
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_EQ(run->verdictOutput, library::VerdictOutput::Console);
        // The wrong answer's status is never shown; the comment is the failure.
        std::string line = " Невозможно создать файл с результатом проверки " + name + " \r\n";
        std::string lineCp866 = cp866(line);
        if (lineCp866.size() > 255) line = line.substr(0, line.size() - (lineCp866.size() - 255)) + "\r\n";
        EXPECT_EQ(terminal.log(), std::string(failStatus) + "{7}" + line + "{restore}");
    }
}

TEST_F(RunFrameTest, CommentLineIsCutAt255Characters)
{
    struct Case {
        std::size_t length;
        std::string lineEnd; // what is left of " \r\n", and the line end given at the end
        std::size_t kept;    // characters of the comment shown
    };
    const Case cases[] = {
        {0, " \r\n", 0},     {251, " \r\n", 251}, {252, " \r\r\n", 252}, {253, " \r\n", 253},
        {254, "\r\n", 254}, {255, "\r\n", 254},  {400, "\r\n", 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string comment;
        for (std::size_t i = 0; i < c.length; ++i) comment += static_cast<char>('a' + i % 26);
        fresh();
        terminal.clear();
        RunResult result = quitWith(1, comment);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(terminal.log(), "{12}WA Неверный ответ{7} " + comment.substr(0, c.kept) + c.lineEnd + "{restore}");

        // The result file holds the comment's first 255 characters.
        fresh();
        std::string name = scratch.path("result");
        run->recordIn(name);
        result = quitWith(1, comment);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(Scratch::read(name), resultFile("1", "WA Неверный ответ", comment.substr(0, 255)));
    }
}

TEST_F(RunFrameTest, FailClosesNoReaderOtherVerdictsCloseAll)
{
    for (int code : {1, 5}) {
        SCOPED_TRACE(code);
        fresh();
        std::string file = scratch.file("in", "data");
        run->inputReader.open(file.c_str(), library::StreamRole::Input);
        run->outputReader.open(file.c_str(), library::StreamRole::Output);
        run->answerReader.open(file.c_str(), library::StreamRole::Answer);
        quitWith(code, "");
        bool open = code == 5;
        EXPECT_EQ(run->inputReader.isOpen(), open);
        EXPECT_EQ(run->outputReader.isOpen(), open);
        EXPECT_EQ(run->answerReader.isOpen(), open);
    }
}

// The run's command line for initChecker; the words live as long as the object.
class CommandLine {
public:
    CommandLine(library::Run& run, std::optional<std::string> program, std::vector<std::string> arguments)
        : program_(std::move(program)), arguments_(std::move(arguments))
    {
        pointers_.push_back(program_ ? program_->data() : nullptr);
        for (std::string& word : arguments_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
        run.commandLine = {static_cast<int>(pointers_.size() - 1), pointers_.data()};
    }

private:
    std::optional<std::string> program_;
    std::vector<std::string> arguments_;
    std::vector<char*> pointers_;
};

TEST_F(RunFrameTest, WrongNumberOfArgumentsShowsTheUsage)
{
    struct Case {
        std::optional<std::string> program;
        std::size_t arguments;
        std::string shownName;
    };
    const std::string longName(200, 'p');
    const Case cases[] = {
        {"/usr/local/bin/checker", 2, "checker"},
        {"/usr/local/bin/checker", 5, "checker"},
        {"checker", 0, "checker"},
        {"checker", 1, "checker"},
        {"C:\\CONTEST\\CHECK.EXE", 2, "CHECK.EXE"},
        {"dir/sub\\name", 5, "name"},
        {"dir\\sub/name", 2, "name"},
        {"trailing/", 2, ""},
        {"", 2, ""},
        {std::nullopt, 2, ""},
        {"/bin/" + longName, 2, longName},
    };
    const std::string head = "Тестирующая программа должна вызываться со следующими параметрами:\r\n";
    const std::string arguments = " <input file> <output file> <answer file> [<result file>]";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.value_or("(null)") + " with " + std::to_string(c.arguments));
        std::vector<std::string> words;
        for (std::size_t i = 0; i < c.arguments; ++i) words.push_back(scratch.path("arg" + std::to_string(i)));
        scratch.file("arg0", "");
        // A code page 866 display, so that the cuts can be counted in bytes.
        FakeTerminal display(true, true);
        fresh(display);
        CommandLine line(*run, c.program, words);
        RunResult result = runUntilEnd([&] { library::initChecker(*run); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 5);
        // The comment, and then the comment line, are each cut to 255 characters.
        std::string comment = cp866(head + c.shownName + arguments).substr(0, 255);
        std::string shown = (" " + comment + " \r\n").substr(0, 255);
        if (!shown.ends_with('\n')) shown += "\r\n"; // given at the end
        EXPECT_EQ(display.log(), "{12}" + cp866("ОШИБКА") + "{beep}{7}" + shown + "{restore}");
        EXPECT_EQ(Scratch::read(scratch.path("arg3")), "<missing>"); // no result file is written
        EXPECT_FALSE(run->inputReader.isOpen());
        fresh(); // the local display goes away
    }
}

TEST_F(RunFrameTest, InitCheckerOpensTheThreeReaders)
{
    std::string in = scratch.file("in", "1");
    std::string out = scratch.file("out", "2");
    std::string ans = scratch.file("ans", "3");
    CommandLine three(*run, "checker", {in, out, ans});
    RunResult result = runUntilEnd([&] { library::initChecker(*run); });
    ASSERT_FALSE(result.ended);
    EXPECT_EQ(run->verdictOutput, library::VerdictOutput::Console);
    struct Expected {
        library::TextReader& reader;
        library::StreamRole role;
        const std::string& name;
        char first;
    };
    const Expected readers[] = {{run->inputReader, library::StreamRole::Input, in, '1'},
                                {run->outputReader, library::StreamRole::Output, out, '2'},
                                {run->answerReader, library::StreamRole::Answer, ans, '3'}};
    for (const Expected& e : readers) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(e.reader.isOpen());
        EXPECT_EQ(e.reader.role(), e.role);
        EXPECT_EQ(e.reader.name(), e.name);
        EXPECT_EQ(e.reader.lookAhead(), e.first);
    }

    fresh();
    std::string res = scratch.path("res");
    CommandLine four(*run, "checker", {in, out, ans, res});
    result = runUntilEnd([&] { library::initChecker(*run); });
    ASSERT_FALSE(result.ended);
    EXPECT_EQ(run->resultFileName, res);
    EXPECT_EQ(run->verdictOutput, library::VerdictOutput::ResultFile);
    EXPECT_EQ(Scratch::read(res), "<missing>"); // created only by quit

    // An empty fourth argument names no result file: the verdict is shown.
    fresh();
    CommandLine emptyFourth(*run, "checker", {in, out, ans, ""});
    result = runUntilEnd([&] { library::initChecker(*run); });
    ASSERT_FALSE(result.ended);
    EXPECT_EQ(run->verdictOutput, library::VerdictOutput::Console);
    result = quitWith(1, "");
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(RunFrameTest, MissingFilesAtStartUp)
{
    std::string in = scratch.file("in", "1");
    std::string out = scratch.file("out", "2");
    std::string ans = scratch.file("ans", "3");
    std::string missing = scratch.path("missing");

    // A missing input reads as empty; the run goes on.
    CommandLine noInput(*run, "checker", {missing, out, ans});
    RunResult result = runUntilEnd([&] { library::initChecker(*run); });
    ASSERT_FALSE(result.ended);
    EXPECT_FALSE(run->inputReader.isOpen());
    EXPECT_TRUE(run->inputReader.seekEnd());
    EXPECT_TRUE(run->answerReader.isOpen());

    // A missing output ends the run before the answer is opened.
    fresh();
    terminal.clear();
    CommandLine noOutput(*run, "checker", {in, missing, ans});
    result = runUntilEnd([&] { library::initChecker(*run); });
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(terminal.log(), "{12}PE Неверный формат вывода{7} Отсутствует файл " + missing + " \r\n{restore}");
    EXPECT_FALSE(run->answerReader.isOpen());

    // With a result file named, that presentation error is recorded.
    fresh();
    terminal.clear();
    std::string res = scratch.path("res");
    CommandLine recorded(*run, "checker", {in, missing, ans, res});
    result = runUntilEnd([&] { library::initChecker(*run); });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(terminal.log(), "{restore}");
    EXPECT_EQ(Scratch::read(res), resultFile("2", "PE Неверный формат вывода", "Отсутствует файл " + missing));

    // A missing answer is a failure of the jury's files.
    fresh();
    terminal.clear();
    CommandLine noAnswer(*run, "checker", {in, out, missing});
    result = runUntilEnd([&] { library::initChecker(*run); });
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(terminal.log(), std::string(failStatus) + "{7} Отсутствует файл " + missing + " \r\n{restore}");
    EXPECT_FALSE(run->answerReader.isOpen());
}

} // namespace
