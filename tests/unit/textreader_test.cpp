// The text stream reader on small fixture files: line ends, the end of the
// data, buffer edges, long lines, integers, and every fault by role.
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "library/messages.h"
#include "library/runframe.h"
#include "library/textreader.h"
#include "support/immutable.h"
#include "support/run_capture.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;
using library::StreamRole;
using library::TextReader;
namespace messages = library::messages;

std::string str(std::string_view view) { return std::string(view); }

// The console line of a comment, cut to 255 characters as the run frame cuts
// it; a cut line gets its line end at the end of the process.
std::string commentLine(const std::string& message)
{
    std::string line = " " + message + " \r\n";
    if (line.size() > 255) line.resize(255);
    if (!line.ends_with('\n')) line += "\r\n";
    return line;
}

// What a code page 866 console shows when a reader ends the run.
std::string presentationErrorLog(const std::string& message)
{
    return "{12}" + str(messages::statusPresentationError) + "{7}" + commentLine(message) + "{restore}";
}
std::string failLog(const std::string& message)
{
    return "{12}" + str(messages::statusFail) + "{beep}{7}" + commentLine(message) + "{restore}";
}

const char* roleName(StreamRole role)
{
    switch (role) {
    case StreamRole::Input: return "Input";
    case StreamRole::Output: return "Output";
    case StreamRole::Answer: return "Answer";
    }
    return "?";
}

constexpr StreamRole allRoles[] = {StreamRole::Input, StreamRole::Output, StreamRole::Answer};

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    // A new run on the terminal; the readers of the one before are closed.
    void fresh()
    {
        run.emplace(library::CommandLine{}, terminal, endByThrowing);
    }

    // The run's reader of that role, opened on `name`.
    TextReader& open(const std::string& name, StreamRole role)
    {
        TextReader& reader = role == StreamRole::Input    ? run->inputReader
                             : role == StreamRole::Output ? run->outputReader
                                                          : run->answerReader;
        reader.open(name.c_str(), role);
        return reader;
    }
    TextReader& openFile(std::string_view bytes, StreamRole role = StreamRole::Input)
    {
        return open(scratch.file("data", bytes), role);
    }
    // The same reader on `bytes` in memory, named "memory"; a read fails once
    // `failAt` bytes have been delivered.
    TextReader& openMemory(std::string bytes, StreamRole role = StreamRole::Input,
                           std::size_t failAt = library::MemorySource::neverFails)
    {
        memoryBytes = std::move(bytes);
        memory.emplace(memoryBytes, failAt);
        TextReader& reader = role == StreamRole::Input    ? run->inputReader
                             : role == StreamRole::Output ? run->outputReader
                                                          : run->answerReader;
        reader.open(*memory, "memory", role);
        return reader;
    }

    // The log of a fault in `role`'s file: the message alone for the output,
    // `Fail` with the name for the others.
    std::string faultLog(StreamRole role, const std::string& message, const std::string& name) const
    {
        if (role == StreamRole::Output) return presentationErrorLog(message);
        return failLog(message + " (" + name + ")");
    }

    FakeTerminal terminal{true, true}; // a code page 866 display: the log holds the bytes themselves
    Scratch scratch;
    std::string memoryBytes;
    std::optional<library::MemorySource> memory;
    std::optional<library::Run> run; // after the memory that its readers may read
};

std::vector<std::string> allLines(TextReader& reader)
{
    std::vector<std::string> lines;
    while (!reader.atEnd()) lines.push_back(str(reader.readLine().view()));
    return lines;
}

TEST_F(ReaderTest, LineEnds)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},   // LF CR: a line end and an empty line
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"last line", {"last line"}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"\n\r", {"", ""}},
        {"", {}},
        {" a b \t", {" a b \t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        fresh();
        TextReader& reader = openFile(c.bytes);
        EXPECT_EQ(allLines(reader), c.lines);
        EXPECT_TRUE(reader.atEnd());
        // At the end readLine keeps yielding empty texts and reports nothing.
        RunResult result = runUntilEnd([&] {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.readLine().view(), "");
            EXPECT_TRUE(reader.seekEnd());
        });
        EXPECT_FALSE(result.ended);
    }
    EXPECT_EQ(terminal.log(), "");
}

TEST_F(ReaderTest, BytesArriveUnchanged)
{
    std::string all; // every byte but 26, so 255 of them: a word of full length over a buffer edge
    for (int b = 0; b < 256; ++b)
        if (b != 26) all += static_cast<char>(b);
    TextReader& reader = openFile(all);
    EXPECT_EQ(reader.readWord({}, {}).view(), all);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.size(), 255);
}

TEST_F(ReaderTest, Byte26EndsTheData)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string x126(126, 'x'), x127(127, 'x'), x128(128, 'x');
    const Case cases[] = {
        {"\x1a", {}},
        {"\x1a" "abc\r\n", {}},
        {"ab\x1a" "cd\r\nef", {"ab"}},
        {"ab\r\n\x1a\r\ncd", {"ab"}},
        {x126 + "\x1a" "tail", {x126}},  // 26 at the 127th byte
        {x127 + "\x1a" "tail", {x127}},  // at the 128th, the last of the first block
        {x128 + "\x1a" "tail", {x128}},  // at the 129th, the first of the second block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        fresh();
        TextReader& reader = openFile(c.bytes);
        EXPECT_EQ(allLines(reader), c.lines);
        EXPECT_TRUE(reader.seekEnd());
        EXPECT_EQ(reader.lookAhead(), library::EndMark);
        EXPECT_EQ(reader.size(), static_cast<std::int64_t>(c.bytes.size())); // bytes behind 26 count
    }
}

TEST_F(ReaderTest, LineEndsAtEveryPlaceOfAWord)
{
    // Lines of 0 to 20 bytes one after another, so that each end (and a
    // byte 26) falls on every place of the eight bytes read at once.
    for (const std::string end : {"\n", "\r", "\r\n", "\x1a"}) {
        SCOPED_TRACE(::testing::PrintToString(end));
        fresh();
        std::string bytes;
        std::vector<std::string> lines;
        for (std::size_t length = 0; length <= 20; ++length) {
            std::string line;
            for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('a' + (length + i) % 26);
            bytes += line + (end == "\x1a" ? "\n" : end);
            lines.push_back(line);
        }
        if (end == "\x1a") {
            bytes += "1234567\x1a" "89\n";
            lines.push_back("1234567");
        }
        TextReader& reader = openMemory(bytes);
        EXPECT_EQ(allLines(reader), lines);
    }
}

TEST_F(ReaderTest, TabsAndOtherControlBytesAreOrdinaryAtEveryPlace)
{
    // A tab or another byte below 27 at every place of lines of 1 to 40
    // bytes, one after another, so that it meets every place of a block and
    // of the buffer: the line goes on past it.
    for (const char control : {'\t', '\x01', '\x0B', '\x0C', '\x19'}) {
        SCOPED_TRACE(static_cast<int>(control));
        fresh();
        std::string bytes;
        std::vector<std::string> lines;
        for (std::size_t length = 1; length <= 40; ++length)
            for (std::size_t place = 0; place < length; ++place) {
                std::string line(length, 'q');
                line[place] = control;
                bytes += line + "\r\n";
                lines.push_back(line);
            }
        TextReader& reader = openMemory(bytes);
        EXPECT_EQ(allLines(reader), lines);
    }
}

TEST_F(ReaderTest, SeekEndIsTrueWhenOnlyBlanksStandBeforeByte26)
{
    TextReader& blanksOnly = openFile(" \t\r\n \x1a" "123");
    EXPECT_TRUE(blanksOnly.seekEnd());
    fresh();
    TextReader& more = openFile(" \t\r\n 1\x1a");
    EXPECT_FALSE(more.seekEnd());
    EXPECT_EQ(more.lookAhead(), '1');
}

TEST_F(ReaderTest, LinesAcrossBufferEdges)
{
    // The CR LF after the first line falls on each side of the first block's end.
    for (std::size_t length : {126u, 127u, 128u, 129u, 255u}) {
        SCOPED_TRACE(length);
        fresh();
        std::string first(length, 'a');
        TextReader& reader = openMemory(first + "\r\n" + "second\r\n" + std::string(200, 'c'));
        EXPECT_EQ(allLines(reader), (std::vector<std::string>{first, "second", std::string(200, 'c')}));
    }
}

TEST_F(ReaderTest, WordsAndSingleCharactersAcrossBufferEdges)
{
    // Stops at every position around the ends of the first two blocks,
    // taken alternately by readWord and by nextChar.
    for (std::size_t first : {125u, 126u, 127u, 128u}) {
        SCOPED_TRACE(first);
        fresh();
        std::vector<std::string> words = {std::string(first, 'a'), "", "b", "cc", std::string(124, 'd'), "e", "", "f"};
        std::string bytes;
        for (const std::string& word : words) bytes += word + "|";
        TextReader& reader = openMemory(bytes);
        const library::CharSet bar = library::CharSet::of({'|'});
        for (const std::string& word : words) {
            EXPECT_EQ(reader.readWord({}, bar).view(), word);
            EXPECT_EQ(reader.nextChar(), '|');
        }
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST_F(ReaderTest, DataOfBlockSizeWithoutFinalLineEnd)
{
    // The data end exactly at, just before or just after a block's end, with
    // no line end: the last line is whole and the reader is then at the end.
    for (std::size_t length : {1u, 127u, 128u, 129u, 255u, 256u, 257u}) {
        SCOPED_TRACE(length);
        fresh();
        std::string bytes = std::string(length - 1, '\n') + "z";
        TextReader& reader = openMemory(bytes);
        std::vector<std::string> lines(length - 1, "");
        lines.push_back("z");
        EXPECT_EQ(allLines(reader), lines);
        EXPECT_TRUE(reader.seekEnd());
    }
}

TEST_F(ReaderTest, ReadErrorAtABlockEdgeByRole)
{
    // The source delivers `failAt` bytes and then fails: the lines before
    // the failure arrive, then the run ends as `Fail` for every role.
    struct Case {
        std::size_t failAt;
        int linesBefore; // lines of "x...x\r\n" (126 + 2 bytes each) read without fault
    };
    const Case cases[] = {{0, -1}, {128, 0}, {256, 1}, {129, 1}};
    const std::string message = str(messages::readFailure);
    for (const Case& c : cases) {
        for (StreamRole role : allRoles) {
            SCOPED_TRACE(std::to_string(c.failAt) + " " + roleName(role));
            fresh();
            terminal.clear();
            std::string bytes;
            for (int i = 0; i < 4; ++i) bytes += std::string(126, 'x') + "\r\n";
            int read = -1;
            RunResult result = runUntilEnd([&] {
                TextReader& reader = openMemory(bytes, role, c.failAt);
                for (read = 0; read < 4; ++read) EXPECT_EQ(reader.readLine().view(), std::string(126, 'x'));
            });
            EXPECT_TRUE(result.ended);
            EXPECT_EQ(result.exitCode, 5);
            EXPECT_EQ(read, c.linesBefore);
            EXPECT_EQ(terminal.log(), failLog(role == StreamRole::Output ? message : message + " (memory)"));
        }
    }
}

TEST_F(ReaderTest, LongLineByRole)
{
    const std::string tooLong = str(messages::lineTooLong);
    for (StreamRole role : allRoles) {
        SCOPED_TRACE(roleName(role));
        fresh();
        TextReader& fits = openFile(std::string(255, 'q') + "\r\nnext", role);
        EXPECT_EQ(fits.readLine().view(), std::string(255, 'q'));
        EXPECT_EQ(fits.readLine().view(), "next");

        fresh();
        terminal.clear();
        std::string name = scratch.file("long", std::string(256, 'q') + "\r\n");
        TextReader& reader = open(name, role);
        RunResult result = runUntilEnd([&] { reader.readLine(); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, role == StreamRole::Output ? 2 : 5);
        EXPECT_EQ(terminal.log(), faultLog(role, tooLong, name));
        // The 256th character is still there: the fault comes before it is taken.
        EXPECT_EQ(reader.lookAhead(), 'q');
    }
}

TEST_F(ReaderTest, LongIntegerTokenByRole)
{
    for (StreamRole role : allRoles) {
        SCOPED_TRACE(roleName(role));
        fresh();
        TextReader& fits = openFile(std::string(254, '0') + "7 8", role);
        EXPECT_EQ(fits.readInteger(), 7);
        EXPECT_EQ(fits.readInteger(), 8);

        fresh();
        terminal.clear();
        std::string name = scratch.file("long", "  " + std::string(255, '0') + "7");
        TextReader& reader = open(name, role);
        RunResult result = runUntilEnd([&] { reader.readInteger(); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, role == StreamRole::Output ? 2 : 5);
        EXPECT_EQ(terminal.log(), faultLog(role, str(messages::lineTooLong), name));
    }
}

TEST_F(ReaderTest, ReadIntegerValues)
{
    struct Case {
        std::string bytes;
        std::int32_t value;
        int current; // the character left current, or 26 at the end
    };
    const Case cases[] = {
        {"  -17\t", -17, '\t'},
        {"$1F", 31, 26},
        {"2147483647", 2147483647, 26},
        {"-2147483648", -2147483647 - 1, 26},
        {"\r\n\t 5\r\n", 5, '\r'},
        {"42 43", 42, ' '},
        {"$FFFFFFFF\n", -1, '\n'},
        {"+0\x1a" "5", 0, 26},
        {std::string(130, ' ') + "9 ", 9, ' '}, // the blanks span a buffer edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        fresh();
        TextReader& reader = openFile(c.bytes, StreamRole::Answer);
        RunResult result = runUntilEnd([&] { EXPECT_EQ(reader.readInteger(), c.value); });
        EXPECT_FALSE(result.ended) << terminal.log();
        EXPECT_EQ(reader.lookAhead(), c.current);
    }
}

TEST_F(ReaderTest, ReadIntegerFaultsByRole)
{
    const std::string head = str(messages::integerExpectedHead);
    const std::string tail = str(messages::integerExpectedTail);
    const std::string atEnd = str(messages::integerExpectedAtEnd);
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"12,", head + "12," + tail},
        {"  abc  ", head + "abc" + tail},
        {"2147483648", head + "2147483648" + tail},
        {"-2147483649\r\n", head + "-2147483649" + tail},
        {"$", head + "$" + tail},
        {"-", head + "-" + tail},
        {"1e5", head + "1e5" + tail},
        {"", atEnd},
        {" \t\r\n ", atEnd},
        {"\x1a" "5", atEnd},
    };
    for (const Case& c : cases) {
        for (StreamRole role : allRoles) {
            SCOPED_TRACE(::testing::PrintToString(c.bytes) + " " + roleName(role));
            fresh();
            terminal.clear();
            std::string name = scratch.file("answer.txt", c.bytes);
            TextReader& reader = open(name, role);
            RunResult result = runUntilEnd([&] { reader.readInteger(); });
            EXPECT_TRUE(result.ended);
            EXPECT_EQ(result.exitCode, role == StreamRole::Output ? 2 : 5);
            EXPECT_EQ(terminal.log(), faultLog(role, c.message, name));
        }
    }
}

TEST_F(ReaderTest, LongMessageIsCutAt255)
{
    // A 250-character token: "Вместо \"" and the token pass 255, so the
    // closing quote, the rest of the message and the name are all lost.
    const std::string token(250, 'z');
    const std::string message = (str(messages::integerExpectedHead) + token).substr(0, 255);
    ASSERT_EQ(message.size(), 255u);

    // The result file records the comment itself, whole.
    std::string resultName = scratch.path("result");
    run->recordIn(resultName);
    TextReader& output = openFile(token, StreamRole::Output);
    RunResult result = runUntilEnd([&] { output.readInteger(); });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Scratch::read(resultName), str(messages::resultNumberLabel) + "2\r\n" + str(messages::resultDescriptionLabel) +
                                             str(messages::statusPresentationError) + "\r\n" +
                                             str(messages::checkCommentsLabel) + message + "\r\n");

    fresh();
    terminal.clear();
    std::string name = scratch.file("answer.txt", token);
    TextReader& answer = open(name, StreamRole::Answer);
    result = runUntilEnd([&] { answer.readInteger(); });
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(terminal.log(), failLog(message));
}

TEST_F(ReaderTest, ReadWordSkipAndSkipLine)
{
    const library::CharSet comma = library::CharSet::of({','});
    TextReader& reader = openFile("  \t\r\nab cd,ef\r\n\r\ngh\n\rij");
    reader.skip(library::Blanks);
    EXPECT_EQ(reader.lookAhead(), 'a');
    EXPECT_EQ(reader.readWord(library::Blanks, library::Blanks).view(), "ab");
    EXPECT_EQ(reader.lookAhead(), ' ');
    EXPECT_EQ(reader.readWord(library::Blanks, comma).view(), "cd");
    EXPECT_EQ(reader.lookAhead(), ',');
    EXPECT_EQ(reader.readWord(comma, library::LineEnds).view(), "ef");
    EXPECT_EQ(reader.lookAhead(), '\r');
    reader.skipLine(); // CR LF: one line end
    EXPECT_EQ(reader.lookAhead(), '\r');
    reader.skipLine(); // the empty line
    EXPECT_EQ(reader.lookAhead(), 'g');
    reader.skipLine(); // the rest of "gh" and its LF; the CR stays
    EXPECT_EQ(reader.lookAhead(), '\r');
    reader.skipLine();
    EXPECT_EQ(reader.currentChar(), 'i');
    EXPECT_EQ(reader.currentChar(), 'i');
    EXPECT_EQ(reader.nextChar(), 'i');
    EXPECT_EQ(reader.nextChar(), 'j');
    EXPECT_TRUE(reader.atEnd());
    reader.skipLine();
    reader.skip(~library::CharSet{});
    EXPECT_EQ(reader.readWord({}, {}).view(), "");
    EXPECT_TRUE(reader.atEnd());
}

TEST_F(ReaderTest, SeekEndSkipsBlanksOnly)
{
    struct Case {
        std::string bytes;
        bool atEnd;
        int current;
    };
    const Case cases[] = {
        {"", true, 26},
        {" \t\r\n\n\r  ", true, 26},
        {" \t\r\n x", false, 'x'},
        {"\v", false, '\v'},
        {"\f", false, '\f'},
        {std::string(1, '\0'), false, 0},
        {std::string(200, ' ') + "\xff", false, 0xff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        fresh();
        TextReader& reader = openFile(c.bytes);
        EXPECT_EQ(reader.seekEnd(), c.atEnd);
        EXPECT_EQ(reader.lookAhead(), c.current);
    }
}

TEST_F(ReaderTest, ReadPastEndWhenNotAllowed)
{
    const std::string past = str(messages::readPastEnd);
    for (StreamRole role : allRoles) {
        for (bool viaNext : {true, false}) {
            SCOPED_TRACE(std::string(roleName(role)) + (viaNext ? " nextChar" : " currentChar"));
            fresh();
            terminal.clear();
            std::string name = scratch.file("short", "a");
            TextReader& reader = open(name, role);
            EXPECT_EQ(reader.nextChar(), 'a');
            RunResult result = runUntilEnd([&] {
                if (viaNext) reader.nextChar();
                else reader.currentChar();
            });
            EXPECT_TRUE(result.ended);
            EXPECT_EQ(result.exitCode, 5); // Fail for the output file too
            std::string expected = role == StreamRole::Output ? past : past + " (" + name + ")";
            EXPECT_EQ(terminal.log(), failLog(expected));
        }
    }
}

TEST_F(ReaderTest, ReadPastEndWhenAllowed)
{
    struct Case {
        const char* label;
        std::string bytes;
        bool create;
    };
    const Case cases[] = {
        {"after the last byte", "ab", true},
        {"at a byte 26", "ab\x1a" "cd", true},
        {"an empty file", "", true},
        {"a missing file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fresh();
        std::string name = c.create ? scratch.file("past", c.bytes) : scratch.path("missing");
        // A missing answer ends the run; a missing input is the empty reader.
        TextReader& reader = open(name, c.create ? StreamRole::Answer : StreamRole::Input);
        reader.allowReadPastEnd(true);
        reader.skip(~library::CharSet{});
        RunResult result = runUntilEnd([&] {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(reader.nextChar(), library::EndMark);
                EXPECT_EQ(reader.currentChar(), library::EndMark);
            }
            EXPECT_TRUE(reader.atEnd());
            EXPECT_EQ(reader.readLine().view(), "");
        });
        EXPECT_FALSE(result.ended);
    }
    EXPECT_EQ(terminal.log(), "");
}

TEST_F(ReaderTest, UnopenedAndClosedReaders)
{
    struct Unreachable final : library::FaultReport {
        void actOnPendingBreak() override { std::abort(); }
        void endRun(library::Verdict, std::string_view) override { std::abort(); }
    } nobody;
    TextReader fresh{nobody};
    EXPECT_FALSE(fresh.isOpen());
    fresh.close(); // nothing to close
    EXPECT_FALSE(fresh.isOpen());

    TextReader& reader = openFile("xy");
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.size(), 2);
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.lookAhead(), 'x'); // close keeps the look-ahead
    reader.close();
    EXPECT_FALSE(reader.isOpen());
}

TEST_F(ReaderTest, MissingFileByRole)
{
    for (StreamRole role : allRoles) {
        SCOPED_TRACE(roleName(role));
        fresh();
        terminal.clear();
        std::string name = scratch.path("no such file");
        TextReader* reader = nullptr;
        RunResult result = runUntilEnd([&] { reader = &open(name, role); });
        if (role == StreamRole::Output) {
            EXPECT_TRUE(result.ended);
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(terminal.log(), presentationErrorLog(str(messages::missingFile) + name));
            continue;
        }
        if (role == StreamRole::Answer) {
            // Read as empty, it would accept an empty output: the jury's fault,
            // with no name in parentheses.
            EXPECT_TRUE(result.ended);
            EXPECT_EQ(result.exitCode, 5);
            EXPECT_EQ(terminal.log(), failLog(str(messages::missingFile) + name));
            continue;
        }
        // The input reads as an empty file.
        ASSERT_FALSE(result.ended);
        EXPECT_FALSE(reader->isOpen());
        EXPECT_EQ(reader->size(), 0);
        EXPECT_EQ(reader->name(), name);
        EXPECT_TRUE(reader->seekEnd());
        EXPECT_EQ(reader->readLine().view(), "");
        EXPECT_EQ(reader->readLine().view(), "");
        result = runUntilEnd([&] { reader->readInteger(); });
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_EQ(terminal.log(), failLog(str(messages::integerExpectedAtEnd) + " (" + name + ")"));
    }
}

TEST_F(ReaderTest, EmptyFileReadsAsEmpty)
{
    std::string name = scratch.file("empty", "");
    TextReader& reader = open(name, StreamRole::Input);
    EXPECT_TRUE(reader.isOpen());
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.seekEnd());
    EXPECT_EQ(reader.readLine().view(), "");
    RunResult result = runUntilEnd([&] { reader.readInteger(); });
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(terminal.log(), failLog(str(messages::integerExpectedAtEnd) + " (" + name + ")"));
}

TEST_F(ReaderTest, LongNameIsCutInMessages)
{
    // A name passes whole to the file system but shows with at most 255 characters.
    std::string directory = scratch.path(std::string(200, 'd'));
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    std::string name = directory + "/" + std::string(100, 'f');
    std::string message = (str(messages::missingFile) + name).substr(0, 255);
    RunResult result = runUntilEnd([&] { open(name, StreamRole::Output); });
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(terminal.log(), presentationErrorLog(message));

    fresh();
    TextReader& reader = open(scratch.file(name.substr(scratch.directory().size() + 1), "5"), StreamRole::Answer);
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.readInteger(), 5);
    EXPECT_EQ(reader.name(), name.substr(0, 255));
}

using testing_support::Immutable;

TEST_F(ReaderTest, FileThatDoesNotOpenForWritingFailsForEveryRole)
{
    std::string name = scratch.file("readonly", "1 2 3\r\n");
    Immutable guard(name);
    if (!guard.set()) GTEST_SKIP() << "chattr +i is not available here";
    ASSERT_LT(::open(name.c_str(), O_RDWR), 0);
    for (StreamRole role : allRoles) {
        SCOPED_TRACE(roleName(role));
        fresh();
        terminal.clear();
        RunResult result = runUntilEnd([&] { open(name, role); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_EQ(terminal.log(), failLog(str(messages::cannotOpenFile) + name)); // no name in parentheses
    }
}

TEST_F(ReaderTest, ReadErrorOfTheOperatingSystem)
{
    // Reading /proc/self/mem at offset 0 fails with EIO: an unmapped address.
    const std::string name = "/proc/self/mem";
    for (StreamRole role : allRoles) {
        SCOPED_TRACE(roleName(role));
        fresh();
        terminal.clear();
        RunResult result = runUntilEnd([&] { open(name, role); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 5);
        std::string message = str(messages::readFailure);
        EXPECT_EQ(terminal.log(), failLog(role == StreamRole::Output ? message : message + " (" + name + ")"));
    }
}

// Bytes in pieces of a random size, as a pipe may deliver them.
class PiecewiseSource final : public library::ByteSource {
public:
    PiecewiseSource(std::string bytes, unsigned seed) : bytes_(std::move(bytes)), random_(seed) {}
    long read(unsigned char* into, std::size_t capacity) override
    {
        std::size_t count = std::min<std::size_t>(capacity, bytes_.size() - at_);
        if (count > 1) count = std::uniform_int_distribution<std::size_t>(1, count)(random_);
        for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<unsigned char>(bytes_[at_ + i]);
        at_ += count;
        return static_cast<long>(count);
    }

private:
    std::string bytes_;
    std::mt19937 random_;
    std::size_t at_ = 0;
};

// The lines of `bytes` by the rules themselves: the data end before the
// first byte 26; a line runs to CR or LF, and CR, LF or CR LF end it. With
// `seekFirst`, blanks are skipped before each line, as the driver skips
// them in the answer.
std::vector<std::string> linesByTheRules(const std::string& bytes, bool seekFirst)
{
    const std::string data = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    std::size_t at = 0;
    auto isBlank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    for (;;) {
        if (seekFirst)
            while (at < data.size() && isBlank(data[at])) ++at;
        if (at >= data.size()) break;
        std::size_t end = at;
        while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
        lines.push_back(data.substr(at, end - at));
        at = end;
        if (at < data.size() && data[at] == '\r') ++at;
        if (at < data.size() && data[at] == '\n') ++at;
    }
    return lines;
}

TEST_F(ReaderTest, RandomLinesAgreeWithTheRules)
{
    // Lines of every length up to 255 with every kind of byte in them, every
    // line end, now and then a byte 26, delivered whole or in random pieces:
    // the block-at-a-time path and the byte-by-byte path must read the same.
    std::mt19937 random(2026);
    // The last line may have no line end at all.
    const std::string ends[] = {"\n", "\r", "\r\n", "\n\r", "\r\r", ""};
    for (int round = 0; round < 1000; ++round) {
        std::string bytes;
        const int lines = std::uniform_int_distribution<int>(1, 40)(random);
        for (int i = 0; i < lines; ++i) {
            const std::size_t length = std::uniform_int_distribution<std::size_t>(0, round % 3 == 0 ? 255 : 24)(random);
            for (std::size_t j = 0; j < length; ++j) {
                const int kind = std::uniform_int_distribution<int>(0, 19)(random);
                char c = kind == 0   ? '\t'
                         : kind == 1 ? static_cast<char>(std::uniform_int_distribution<int>(1, 31)(random))
                         : kind == 2 ? static_cast<char>(std::uniform_int_distribution<int>(128, 255)(random))
                         : kind == 3 ? ' '
                                     : static_cast<char>(std::uniform_int_distribution<int>('0', 'z')(random));
                if (c == '\n' || c == '\r' || c == '\x1a') c = 'x';
                bytes += c;
            }
            const std::size_t kinds = i + 1 == lines ? std::size(ends) : std::size(ends) - 1;
            bytes.append(ends[std::uniform_int_distribution<std::size_t>(0, kinds - 1)(random)]);
        }
        if (round % 10 == 0) bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] = '\x1a';
        const bool seekFirst = round % 2 == 1;
        const bool piecewise = round % 4 >= 2;
        SCOPED_TRACE(::testing::PrintToString(bytes));
        fresh();
        PiecewiseSource pieces(bytes, static_cast<unsigned>(round));
        library::MemorySource whole(bytes);
        library::ByteSource& source = piecewise ? static_cast<library::ByteSource&>(pieces) : whole;
        TextReader& reader = run->inputReader;
        reader.open(source, "memory", StreamRole::Input);
        std::vector<std::string> read;
        for (;;) {
            if (seekFirst ? reader.seekEnd() : reader.atEnd()) break;
            library::Text line;
            reader.readLine(line);
            read.push_back(str(line.view()));
        }
        // Without the skip, a last line end leaves no empty line behind it.
        std::vector<std::string> expected = linesByTheRules(bytes, seekFirst);
        if (!seekFirst && !expected.empty() && bytes.substr(0, bytes.find('\x1a')).empty()) expected.clear();
        ASSERT_EQ(read, expected);
        ASSERT_TRUE(reader.atEnd());
    }
}

} // namespace
