// The text reader over arbitrary file bytes, driven by a script of
// operations, against a model that reads the same data from a string. Every
// operation is covered, those that end the run included (their verdict, exit
// code and the exact console text are checked), and on every step: the data
// never deliver a byte 26, a text never holds more than 255 characters, and
// nothing behind the first byte 26 is ever seen.
//
// Input: byte 0 chooses the role (mod 3) and, with bit 2, allowReadPastEnd;
// byte 1 is the number of script bytes that follow; the rest is the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "library/messages.h"
#include "library/runframe.h"
#include "library/text.h"
#include "library/textreader.h"
#include "support/run_capture.h"

namespace {

using library::CharSet;
using library::StreamRole;
using library::TextReader;
using library::Verdict;
namespace messages = library::messages;
using testing_support::FakeTerminal;
using testing_support::RunEnded;

std::string str(std::string_view view) { return std::string(view); }
std::string cut(std::string text)
{
    if (text.size() > 255) text.resize(255);
    return text;
}

// A code page 866 display: control bytes other than 10 and 13, and the
// no-break space, show as '?'.
std::string shown(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        out += (b == 10 || b == 13 || (b >= 32 && b != 127 && b != 255)) ? c : '?';
    }
    return out;
}

// The comment line as it reaches a terminal: cut at 255 characters, and the
// line ended at exit when the cut took its line end.
std::string commentLine(const std::string& text)
{
    std::string line = shown(cut(text));
    if (!line.ends_with('\n')) line += "\r\n";
    return line;
}

const CharSet sets[16] = {
    library::Blanks,
    library::LineEnds,
    CharSet{},
    CharSet::range('0', '9'),
    ~library::LineEnds,
    ~library::Blanks,
    ~CharSet{},
    CharSet::of({' '}),
    CharSet::range('A', 'Z') | CharSet::range('a', 'z'),
    library::Blanks | CharSet::of({26}),
    CharSet::range(128, 255),
    CharSet::range(0, 31),
    CharSet::of({'-', '+', '$'}) | CharSet::range('0', '9'),
    ~CharSet::of({26}),
    CharSet::of({13}),
    CharSet::of({10}),
};

const std::int8_t verdicts[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 127, -128, -1, -7, 100, 9, 10};

// How the run must end: exit code and the whole console log.
struct End {
    int exitCode;
    std::string log;
};

// The data as a string, read by the rules.
class Model {
public:
    Model(std::string data, StreamRole role, std::string name, bool pastEnd)
        : data_(std::move(data)), role_(role), name_(std::move(name)), pastEnd_(pastEnd)
    {
        fetch();
    }

    unsigned char current() const { return current_; }
    bool atEnd() const { return current_ == 26; }
    std::optional<End> end;

    // Each returns false when the operation ends the run (`end` says how).
    bool currentChar(unsigned char& c)
    {
        if (atEnd() && !pastEnd_) return readerQuit(5, str(messages::readPastEnd));
        c = current_;
        return true;
    }
    bool nextChar(unsigned char& c)
    {
        if (!currentChar(c)) return false;
        if (opened_) fetch();
        return true;
    }
    void setEndMark(bool mark) { current_ = mark ? 26 : ' '; }
    void skip(const CharSet& set)
    {
        unsigned char ignored;
        while (!atEnd() && set.contains(current_)) nextChar(ignored);
    }
    void skipLine()
    {
        unsigned char ignored;
        while (!atEnd() && current_ != 10 && current_ != 13) nextChar(ignored);
        if (!atEnd() && current_ == 13) nextChar(ignored);
        if (!atEnd() && current_ == 10) nextChar(ignored);
    }
    bool readWord(const CharSet& skipSet, const CharSet& stopSet, std::string& word)
    {
        skip(skipSet);
        word.clear();
        while (!atEnd() && !stopSet.contains(current_)) {
            if (word.size() == 255) return readerQuit(2, str(messages::lineTooLong));
            unsigned char c;
            nextChar(c);
            word += static_cast<char>(c);
        }
        return true;
    }
    bool readLine(std::string& line)
    {
        if (!readWord(CharSet{}, library::LineEnds, line)) return false;
        skipLine();
        return true;
    }
    bool readInteger(std::int32_t& value)
    {
        skip(library::Blanks);
        if (atEnd()) return readerQuit(2, str(messages::integerExpectedAtEnd));
        std::string token;
        if (!readWord(CharSet{}, library::Blanks, token)) return false;
        library::ParsedInteger parsed = library::parseInteger(token);
        if (parsed.errorPosition != 0)
            return readerQuit(2, cut(str(messages::integerExpectedHead) + token + str(messages::integerExpectedTail)));
        value = parsed.value;
        return true;
    }
    bool seekEnd()
    {
        skip(library::Blanks);
        return atEnd();
    }
    void close() { opened_ = false; }

    // The reader's own end: by role.
    bool readerQuit(std::int8_t verdict, std::string message)
    {
        message = cut(message);
        if (role_ == StreamRole::Output) return runQuit(verdict, message);
        return runQuit(5, cut(message + " (" + name_ + ")"));
    }

    // The run frame's quit without a result file, on a code page 866 console.
    bool runQuit(std::int8_t verdict, std::string comment)
    {
        auto fail = [&](const std::string& why) {
            end = End{5, "{12}" + shown(messages::statusFail) + "{beep}{7}" + commentLine(" " + why + " \r\n") + "{restore}"};
            return false;
        };
        std::string status;
        int colour = 12;
        switch (verdict) {
        case 0:
            // What is left in the output is the checker's to judge, not the run frame's.
            status = str(messages::statusOk);
            colour = 10;
            break;
        case 1: status = str(messages::statusWrongAnswer); break;
        case 2: status = str(messages::statusPresentationError); break;
        case 3:
        case 4: return fail(str(messages::invalidVerdict));
        case 5: return fail(comment);
        case 6:
            status = str(messages::statusPartialHead) + str(messages::statusPartialTail);
            colour = 14;
            break;
        default:
            status = str(messages::statusPartialHead) + std::to_string(verdict - 6) + str(messages::statusPartialTail);
            colour = 14;
            break;
        }
        end = End{static_cast<std::uint8_t>(verdict),
                  "{" + std::to_string(colour) + "}" + shown(cut(status)) + "{7}" + commentLine(" " + comment + " \r\n") +
                      "{restore}"};
        return false;
    }

private:
    void fetch()
    {
        if (at_ < data_.size()) current_ = static_cast<unsigned char>(data_[at_++]);
        else current_ = 26;
    }

    std::string data_;
    std::size_t at_ = 0;
    unsigned char current_ = ' ';
    bool opened_ = true;
    StreamRole role_;
    std::string name_;
    bool pastEnd_;
};

std::optional<FakeTerminal> terminal;
std::optional<library::Run> run;
std::string fileName;

TextReader& readerOf(StreamRole role)
{
    return role == StreamRole::Input ? run->inputReader : role == StreamRole::Output ? run->outputReader : run->answerReader;
}

// Reached only when an operation that must end the run returned.
template <typename Result>
void mustEnd(const Result&)
{
    FUZZ_CHECK(false, "the operation returned where the run must end");
}

void checkText(const library::Text& got, const std::string& expected)
{
    FUZZ_CHECK(got.size() <= 255 && got.view() == expected, "text of %zu characters, expected %zu", got.size(),
               expected.size());
    FUZZ_CHECK(got.view().find('\x1a') == std::string_view::npos, "a text holds a byte 26");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fileName = "/tmp/fuzz-reader-" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 2) return 0;
    const StreamRole role = static_cast<StreamRole>(bytes[0] % 3);
    const bool pastEnd = (bytes[0] & 4) != 0;
    std::size_t scriptSize = bytes[1] < size - 2 ? bytes[1] : size - 2;
    std::string_view script(reinterpret_cast<const char*>(bytes) + 2, scriptSize);
    std::string_view data(reinterpret_cast<const char*>(bytes) + 2 + scriptSize, size - 2 - scriptSize);

    int descriptor = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(descriptor >= 0);
    FUZZ_CHECK(::write(descriptor, data.data(), data.size()) == static_cast<ssize_t>(data.size()));
    ::close(descriptor);

    terminal.emplace(true, true);
    run.emplace(library::CommandLine{}, *terminal, testing_support::endByThrowing);
    TextReader& reader = readerOf(role);
    reader.allowReadPastEnd(pastEnd);
    Model model(std::string(data.substr(0, data.find('\x1a'))), role, fileName, pastEnd);

    try {
        reader.open(fileName.c_str(), role);
        FUZZ_CHECK(reader.isOpen() && reader.lookAhead() == model.current());
        for (char op : script) {
            const unsigned code = static_cast<unsigned char>(op) & 15;
            const unsigned arg = static_cast<unsigned char>(op) >> 4;
            unsigned char expectedChar = 0;
            std::string expectedText;
            switch (code) {
            case 0:
                if (!model.currentChar(expectedChar)) mustEnd(reader.currentChar());
                FUZZ_CHECK(reader.currentChar() == expectedChar);
                break;
            case 1:
                if (!model.nextChar(expectedChar)) mustEnd(reader.nextChar());
                FUZZ_CHECK(reader.nextChar() == expectedChar);
                break;
            case 2:
                FUZZ_CHECK(reader.atEnd() == model.atEnd());
                break;
            case 3:
                model.setEndMark(arg & 1);
                reader.setEndMark(arg & 1);
                break;
            case 4:
                model.skip(sets[arg]);
                reader.skip(sets[arg]);
                break;
            case 5:
                model.skipLine();
                reader.skipLine();
                break;
            case 6: {
                const CharSet& stop = sets[(arg * 7 + 3) & 15];
                if (!model.readWord(sets[arg], stop, expectedText)) mustEnd(reader.readWord(sets[arg], stop));
                checkText(reader.readWord(sets[arg], stop), expectedText);
                break;
            }
            case 8: {
                std::int32_t expected = 0;
                if (!model.readInteger(expected)) mustEnd(reader.readInteger());
                FUZZ_CHECK(reader.readInteger() == expected);
                break;
            }
            case 9:
                FUZZ_CHECK(reader.seekEnd() == model.seekEnd());
                break;
            case 10:
            case 11: {
                std::string message = code == 10 ? std::string("m") : std::string(240 + arg, 'q');
                model.readerQuit(verdicts[arg], message);
                reader.quit(static_cast<Verdict>(verdicts[arg]), message);
            }
                break;
            case 12:
                model.close();
                reader.close();
                FUZZ_CHECK(!reader.isOpen() && reader.lookAhead() == model.current());
                return 0;
            default:
                if (!model.readLine(expectedText)) mustEnd(reader.readLine());
                checkText(reader.readLine(), expectedText);
                break;
            }
            FUZZ_CHECK(!model.end, "the reader went on where the run must end");
            FUZZ_CHECK(reader.lookAhead() == model.current(), "current %d, expected %d", reader.lookAhead(), model.current());
            FUZZ_CHECK(pastEnd || expectedChar != 26, "the data delivered a byte 26");
        }
    } catch (const RunEnded& ended) {
        FUZZ_CHECK(model.end, "the run ended (exit %d) where the model goes on", ended.exitCode);
        FUZZ_CHECK(ended.exitCode == model.end->exitCode, "exit %d, expected %d", ended.exitCode, model.end->exitCode);
        FUZZ_CHECK(terminal->log() == model.end->log, "console log:\n%s\nexpected:\n%s", terminal->log().c_str(),
                   model.end->log.c_str());
        return 0;
    }
    FUZZ_CHECK(!model.end, "the run must have ended");
    return 0;
}
