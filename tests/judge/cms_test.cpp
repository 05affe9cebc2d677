// checker-cms as CMS calls a Batch task's checker manager: the program alone
// in a sandbox folder with the test's three files, `checker input.txt
// res.txt output.txt` (input, the jury's answer, the contestant's output),
// nothing on standard input, PATH alone in the environment; the outcome read
// back as CMS reads it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "judge/cms.h"
#include "support/process.h"
#include "support/scratch.h"
#include "validator_run.h"

namespace {

using testing_support::Scratch;
namespace fs = std::filesystem;

std::string checkerPath() { return validator_run::builtDirectory() + "/checker-cms"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// CMS's reading of a checker's run. `failed` is a failure of the evaluation:
// no score, the jury sees an error.
struct Evaluation {
    bool failed = true;
    std::string why; // of a failure
    double score = 0;
    std::string message;      // the contestant's, after CMS's translation
    std::string adminMessage; // the ADMIN_MESSAGE: lines joined
    std::string standardError;
};

// The code points CMS refuses in a checker's texts.
bool refusedByCms(char32_t c) { return c <= 0x08 || (c >= 0x0A && c <= 0x1F) || (c >= 0x7F && c <= 0xBF); }

// The code points of a UTF-8 line; nullopt when it is no UTF-8.
std::optional<std::vector<char32_t>> codePoints(const std::string& text)
{
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        points.push_back(c);
        i += length;
    }
    return points;
}

Evaluation readAsCms(const testing_support::ProcessResult& run)
{
    Evaluation evaluation;
    evaluation.standardError = run.standardError;
    if (run.exitCode() != 0) {
        evaluation.why = "exit code " + std::to_string(run.exitCode());
        return evaluation;
    }
    const std::string& out = run.standardOutput;
    const std::string first = out.substr(0, out.find('\n'));
    char* end = nullptr;
    evaluation.score = std::strtod(first.c_str(), &end);
    if (first.empty() || end != first.c_str() + first.size() || evaluation.score < 0 || evaluation.score > 1) {
        evaluation.why = "no score: " + first;
        return evaluation;
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < run.standardError.size();) {
        std::size_t next = run.standardError.find('\n', at);
        if (next == std::string::npos) next = run.standardError.size();
        lines.push_back(run.standardError.substr(at, next - at));
        at = next + 1;
    }
    for (const std::string& line : lines) {
        std::optional<std::vector<char32_t>> points = codePoints(line);
        if (!points) {
            evaluation.why = "no UTF-8: " + line;
            return evaluation;
        }
        for (char32_t c : *points)
            if (refusedByCms(c)) {
                evaluation.why = "a character CMS refuses: " + line;
                return evaluation;
            }
    }
    const std::string message = lines.empty() ? std::string() : lines[0];
    if (message == "translate:success") evaluation.message = "Output is correct";
    else if (message == "translate:partial") evaluation.message = "Output is partially correct";
    else if (message == "translate:wrong") evaluation.message = "Output isn't correct";
    else evaluation.message = message;
    const std::string prefix = "ADMIN_MESSAGE:";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].starts_with(prefix)) {
            evaluation.why = "a line CMS warns about: " + lines[i];
            return evaluation;
        }
        evaluation.adminMessage += lines[i].substr(prefix.size()) + "\n";
    }
    evaluation.failed = false;
    return evaluation;
}

struct Sandbox {
    std::optional<std::string> answer = std::string();
    std::optional<std::string> output = std::string();
    std::string input = "1\n";
};

// One evaluation in a folder of its own that holds the checker and the files.
testing_support::ProcessResult evaluate(const Sandbox& box, Scratch& scratch,
                                        std::vector<std::string> arguments = {"input.txt", "res.txt", "output.txt"})
{
    fs::copy_file(checkerPath(), scratch.path("checker"));
    scratch.file("input.txt", box.input);
    if (box.answer) scratch.file("res.txt", *box.answer);
    if (box.output) scratch.file("output.txt", *box.output);
    testing_support::ProcessRequest request;
    request.program = scratch.path("checker");
    request.argv = {"./checker"};
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    request.directory = scratch.path("");
    return testing_support::runProcess(request);
}

struct VerdictCase {
    const char* name;
    Sandbox box;
    double score;
    const char* message;
    std::vector<std::string> adminParts;
};

TEST(Cms, EveryVerdictScoresAsCmsReadsIt)
{
    const VerdictCase cases[] = {
        {"accepted", {"16\r\nA=5\r\n", "TYPE INT = 16 BITS\r\na = 5\r\n"}, 1.0, "Output is correct", {" 0 ok"}},
        {"wrong answer", {"16\r\n", "TYPE INT = 17 BITS\r\n"}, 0.0, "Output isn't correct",
         {" 1 WA Неверный ответ", " bits: строка 1 выходного файла, строка 1 верного ответа: ожидалось 16, выведено 17"}},
        {"presentation error", {"A=5\r\n", "a = 5\r\nmore\r\n"}, 0.0, "Output isn't correct",
         {" 2 PE Неверный формат вывода", "Лишняя информация в выходном файле"}},
        {"missing output", {"A=5\r\n", std::nullopt}, 0.0, "Output isn't correct",
         {" 2 PE Неверный формат вывода", "Отсутствует файл output.txt"}},
        {"partial, one point", {"16\r\nA=5\r\n", "TYPE INT = 17 BITS\r\na = 5\r\n"}, 1.0 / 3,
         "Output is partially correct", {" 7 PC1 Частично верный ответ", "bits(wrong) bytes(not judged) dump(ok)"}},
        {"partial, two points", {"4\r\n8\r\nX=1\r\n", "TYPE A = 4 BYTES\r\nTYPE B = 9 BITS\r\nx=1\r\n"}, 2.0 / 3,
         "Output is partially correct", {" 8 PC2 Частично верный ответ"}},
        // Nobody to ask: the pair is refused, and shown to the jury.
        {"differing dump line", {"NAME='done'\r\n", "name = 'Done'\r\n"}, 0.0, "Output isn't correct",
         {" dump: строка 1 выходного файла, строка 1 верного ответа", "name = 'Done'", "NAME='done'"}},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const testing_support::ProcessResult run = evaluate(c.box, scratch);
        const Evaluation evaluation = readAsCms(run);
        ASSERT_FALSE(evaluation.failed) << evaluation.why << "\n" << run.standardError;
        // Exactly: CMS rounds the score it reads, so it must read n/3 itself.
        EXPECT_EQ(evaluation.score, c.score) << run.standardOutput;
        EXPECT_EQ(evaluation.message, c.message);
        for (const std::string& part : c.adminParts)
            EXPECT_TRUE(contains(evaluation.adminMessage, part)) << evaluation.adminMessage;
    }
}

// A contestant's line of any bytes reaches the jury as the console shows it,
// and nothing in it makes CMS refuse the texts.
TEST(Cms, AnyBytesOfTheContestantLeaveTheTextsAcceptable)
{
    // Every control byte, and the upper bytes whose screen characters CMS
    // would refuse, within a line's 255 characters.
    std::string line = "v = '";
    for (int c = 0; c < 256; ++c)
        if ((c < 32 || c >= 127) && c != '\r' && c != '\n' && c != 26) line += static_cast<char>(c);
    line += "'";
    ASSERT_LE(line.size(), 255u);
    Scratch scratch;
    const testing_support::ProcessResult run = evaluate({"V='x'\r\n", line + "\r\n"}, scratch);
    const Evaluation evaluation = readAsCms(run);
    ASSERT_FALSE(evaluation.failed) << evaluation.why;
    EXPECT_EQ(evaluation.score, 0.0);
    // The console's symbols for a NUL, a tab and the no-break space.
    for (const char* glyph : {"␀", "○", "␣", "ЁёЄє"}) EXPECT_TRUE(contains(evaluation.adminMessage, glyph)) << glyph;
}

TEST(Cms, SafeTextKeepsWhatCmsTakesAndReplacesTheRest)
{
    EXPECT_EQ(judge::cmsSafeText("a\tb\nв"), "a\tb\nв");
    EXPECT_EQ(judge::cmsSafeText(std::string("\x01\x1F\x7F", 3)), "␁␟␡");
    EXPECT_EQ(judge::cmsSafeText("°·¤¶§\u00A0\u00BF\u00C0"), "������\xEF\xBF\xBD\u00C0");
    EXPECT_EQ(judge::cmsSafeText("\xFF"), "\xEF\xBF\xBD");
}

TEST(Cms, FailuresOfTheCheckingFailTheEvaluation)
{
    struct Case {
        const char* name;
        Sandbox box;
        std::vector<std::string> arguments;
        const char* why;
    };
    const std::vector<std::string> files = {"input.txt", "res.txt", "output.txt"};
    const Case cases[] = {
        {"answer missing", {std::nullopt, "a = 5\r\n"}, files, "Отсутствует файл res.txt"},
        {"answer unusable", {"abc\r\n", "TYPE INT = 16 BITS\r\n"}, files, "Вместо \"abc\" ожидалось целое число (res.txt)"},
        {"answer a folder", {"A=5\r\n", "a = 5\r\n"}, {"input.txt", ".", "output.txt"}, "Ошибка чтения файла"},
        {"two arguments", {"A=5\r\n", "a = 5\r\n"}, {"input.txt", "res.txt"}, "usage: checker-cms"},
        {"four arguments", {"A=5\r\n", "a = 5\r\n"}, {"input.txt", "res.txt", "output.txt", "x"}, "usage: checker-cms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const testing_support::ProcessResult run = evaluate(c.box, scratch, c.arguments);
        EXPECT_EQ(run.exitCode(), 1);
        EXPECT_TRUE(readAsCms(run).failed);
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_TRUE(contains(run.standardError, c.why)) << run.standardError;
    }
}

// Without its score CMS has no evaluation: a standard output that takes
// nothing fails it, never a silent zero.
TEST(Cms, AScoreThatCannotBeWrittenFailsTheEvaluation)
{
    Scratch scratch;
    fs::copy_file(checkerPath(), scratch.path("checker"));
    testing_support::ProcessRequest request;
    request.program = scratch.path("checker");
    request.argv = {"./checker", scratch.file("input.txt", "1\n"), scratch.file("res.txt", "A=5\r\n"),
                    scratch.file("output.txt", "a = 5\r\n")};
    request.inChild = [] {
        int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(124);
    };
    const testing_support::ProcessResult run = testing_support::runProcess(request);
    EXPECT_EQ(run.exitCode(), 1);
    EXPECT_TRUE(contains(run.standardError, "не удалось вывести баллы")) << run.standardError;
}

TEST(Cms, HelpAndVersionOnStandardOutput)
{
    for (const char* word : {"-h", "--help", "--version"}) {
        SCOPED_TRACE(word);
        testing_support::ProcessRequest request;
        request.program = checkerPath();
        request.argv = {checkerPath(), word};
        const testing_support::ProcessResult run = testing_support::runProcess(request);
        EXPECT_EQ(run.exitCode(), 0);
        EXPECT_EQ(run.standardError, "");
        EXPECT_TRUE(run.standardOutput.starts_with(std::string(word) == "--version" ? "checker-cms " : "usage: checker-cms"))
            << run.standardOutput;
    }
}

} // namespace
