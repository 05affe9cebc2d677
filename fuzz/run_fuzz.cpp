// A whole judging run, in-process: initChecker and checkAnswer over an
// arbitrary output and answer, with the operator's keys scripted from the
// input. The run must end, with one of the exit codes the rules allow (255
// only after a Ctrl-C), with the terminal restored, and without a byte
// reaching the screen that could act on a terminal. Beside it runs a model
// of the judging rules over the same files as strings (reader, driver,
// dump comparison, operator, quit), which fixes the exit code, the console's
// last words and the result file exactly. The model shares with the program
// only normalizeLine, parseInteger and the real-number functions, which
// their own targets check.
//
// Input: byte 0 holds flags (bit 0: a result file is named; bit 1: there is
// a terminal; bit 2: the display takes code page 866; bits 3-4: the result
// file is an ordinary file, /dev/full, in a missing directory, or a
// directory); byte 1 is the length of the key script that follows; the rest
// is the output file, a byte 0x1E, and the answer file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checker/driver.h"
#include "checker/messages.h"
#include "checker/normalize.h"
#include "checker/operator.h"
#include "checker/realnumber.h"
#include "fuzz/check.h"
#include "library/messages.h"
#include "library/reply.h"
#include "library/runframe.h"
#include "support/fake_terminal.h"
#include "support/run_capture.h"

namespace {

namespace messages = library::messages;
using testing_support::FakeTerminal;
using testing_support::loggedWithoutTerminal;
using testing_support::RunEnded;

std::string str(std::string_view view) { return std::string(view); }

std::string directory;
std::optional<FakeTerminal> terminal;

void writeFile(const std::string& path, std::string_view bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    std::fclose(file);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// What the display shows of a code page 866 text.
std::string shown(std::string_view text, bool cp866)
{
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (cp866) {
            out += (b == 10 || b == 13 || (b >= 32 && b != 127 && b != 255)) ? c : '?';
            continue;
        }
        out += library::utf8FromCp866(std::string_view(&c, 1));
    }
    return out;
}


std::string cut(std::string text)
{
    if (text.size() > 255) text.resize(255);
    return text;
}

// ---- The model ----

// The library's quit, called with this verdict and comment.
struct Quit {
    std::int8_t verdict;
    std::string comment;
};
// The operator's Ctrl-C.
struct Break {};

bool isBlank(unsigned char c) { return c == 9 || c == 10 || c == 13 || c == 32; }
bool isLineEnd(unsigned char c) { return c == 10 || c == 13; }

class ModelReader {
public:
    ModelReader(std::string_view file, bool output, std::string name)
        : data_(file.substr(0, file.find('\x1a'))), output_(output), name_(std::move(name))
    {
    }
    bool atEnd() const { return at_ >= data_.size(); }
    unsigned char current() const { return static_cast<unsigned char>(data_[at_]); }

    [[noreturn]] void fault(std::int8_t verdict, std::string message) const
    {
        message = cut(message);
        if (output_) throw Quit{verdict, message};
        throw Quit{5, cut(message + " (" + name_ + ")")};
    }
    bool seekEnd()
    {
        while (!atEnd() && isBlank(current())) ++at_;
        return atEnd();
    }
    template <typename Stop>
    std::string readWord(Stop stop)
    {
        std::string word;
        while (!atEnd() && !stop(current())) {
            if (word.size() == 255) fault(2, str(messages::lineTooLong));
            word += data_[at_++];
        }
        return word;
    }
    std::string readLine()
    {
        std::string line = readWord(isLineEnd);
        if (!atEnd() && current() == 13) ++at_;
        if (!atEnd() && current() == 10) ++at_;
        return line;
    }
    std::int32_t readInteger()
    {
        seekEnd();
        if (atEnd()) fault(2, str(messages::integerExpectedAtEnd));
        std::string token = readWord(isBlank);
        library::ParsedInteger parsed = library::parseInteger(token);
        if (parsed.errorPosition != 0)
            fault(2, str(messages::integerExpectedHead) + token + str(messages::integerExpectedTail));
        return parsed.value;
    }

private:
    std::string data_;
    std::size_t at_ = 0;
    bool output_;
    std::string name_;
};

std::string normalized(const std::string& line)
{
    library::Text text(line);
    checker::normalizeLine(text);
    return std::string(text.view());
}

// The replies that the keys give, as readReply returns them: one per
// Enter, then the line that was being typed when the keys ran out, then
// empty lines; a Ctrl-C ends the run where it is read.
struct Operator {
    std::vector<char> replies;
    bool broken = false;
    bool present = true;
    std::size_t next = 0;

    char reply()
    {
        if (!present) return '\r';
        if (next < replies.size()) return replies[next++];
        if (broken) throw Break{};
        return '\r';
    }
};

Operator operatorOf(std::string_view keys, bool present, bool cp866)
{
    Operator op;
    op.present = present;
    library::KeyDecoder decoder(cp866);
    library::ReplyEditor editor;
    editor.start();
    auto enter = [&](library::Key key) {
        if (editor.feed(key).done) {
            std::string_view line = editor.line();
            op.replies.push_back(line.empty() ? '\r' : line.front());
            editor.start();
        }
    };
    for (char c : keys) {
        // The scripted keys all arrive at once: no Esc stands alone, every CR LF pairs.
        library::Key key = decoder.feed(static_cast<unsigned char>(c), 0);
        if (key.kind == library::KeyKind::Break) {
            op.broken = true;
            return op;
        }
        enter(key);
        enter(decoder.next());
    }
    enter({library::KeyKind::Enter});
    return op;
}

struct Outcome {
    int exitCode = -1;
    std::string tail;   // the end of the console log
    std::string result; // the result file, or "<missing>"
};

class Judge {
public:
    Judge(std::string_view output, std::string_view answer, const std::string& answerName, Operator op,
          bool present, bool cp866, std::string resultName, bool resultWritable)
        : output_(output, true, "-"), answer_(answer, false, answerName), operator_(std::move(op)),
          present_(present), cp866_(cp866), resultName_(std::move(resultName)), resultWritable_(resultWritable)
    {
    }

    Outcome run()
    {
        try {
            try {
                while (!answer_.seekEnd()) processLine();
                finalVerdict();
            } catch (const Quit& quit) {
                return end(quit);
            }
        } catch (const Break&) {
            return {255, "{discard}^C\r\n{restore}", "<missing>"};
        }
        return {};
    }

private:
    void write(int colour, std::string_view text)
    {
        if (present_) tail_ += "{" + std::to_string(colour) + "}";
        tail_ += shown(text, cp866_);
        if (!text.empty()) lineOpen_ = text.back() != '\n';
    }

    void processLine()
    {
        raw_ = output_.readLine();
        line_ = normalized(raw_);
        if (line_.starts_with("TYPE")) sizeLine();
        else dumpLine();
    }

    void sizeLine()
    {
        const bool bits = line_.ends_with("BITS");
        const long end = static_cast<long>(line_.size()) - (bits ? 4 : 5);
        long first = end;
        while (first >= 1 && line_[first - 1] >= '0' && line_[first - 1] <= '9') --first;
        std::string digits = end >= 1 ? line_.substr(first, end - first) : "";
        library::ParsedInteger number = library::parseInteger(digits);
        if (number.errorPosition != 0) throw Quit{2, cut(str(checker::messages::unreadableSizeLine) + raw_)};
        std::int32_t expected = answer_.readInteger();
        int& state = states_[bits ? 0 : 1];
        if (number.value != expected) state = 2;
        else if (state == 0) state = 1;
    }

    bool numericallyEqual(const std::string& answerLine) const
    {
        checker::ParsedReal a = checker::parseReal(answerLine);
        std::optional<float> sa = checker::toSingle(a.value);
        checker::ParsedReal o = checker::parseReal(line_);
        std::optional<float> so = checker::toSingle(o.value);
        return a.errorPosition == 0 && o.errorPosition == 0 && sa && so && checker::withinTolerance(*sa, *so);
    }

    void dumpLine()
    {
        for (;;) {
            std::string answerLine = normalized(answer_.readLine());
            if (answerLine == line_ || numericallyEqual(answerLine)) break;
            char reply;
            do {
                reply = operator_.reply();
                if (reply >= 'a' && reply <= 'z') reply = static_cast<char>(reply - 32);
            } while (reply != 'Y' && reply != 'N' && reply != 'S' && reply != '\r');
            if (reply == 'S') continue;
            if (reply == 'Y') break;
            states_[2] = 2;
            finalVerdict();
        }
        if (states_[2] == 0) states_[2] = 1;
    }

    [[noreturn]] void finalVerdict()
    {
        int points = 0;
        bool wrong = false;
        for (int state : states_) {
            points += state == 1;
            wrong = wrong || state == 2;
        }
        if (!wrong) throw Quit{0, ""};
        if (points == 0) throw Quit{1, ""};
        const char* names[3] = {"bits", "bytes", "dump"};
        const char* words[3] = {"(not judged)", "(ok)", "(wrong)"};
        const int colours[3] = {7, 2, 4};
        // Without a terminal no colours are shown: words say the states.
        for (int k = 0; k < 3; ++k)
            write(colours[states_[k]], std::string(names[k]) + (present_ ? "" : words[states_[k]]) + " ");
        throw Quit{static_cast<std::int8_t>(6 + points), ""};
    }

    Outcome end(Quit quit)
    {
        std::string description;
        std::string resultName = resultName_;
        auto report = [&](int colour, std::string text) {
            description = cut(text);
            if (resultName.empty()) write(colour, description);
        };
        auto fail = [&](std::string message) {
            resultName.clear();
            quit.verdict = 5;
            quit.comment = cut(message);
            report(12, str(messages::statusFail));
            tail_ += "{beep}";
        };
        switch (quit.verdict) {
        case 0:
            if (output_.seekEnd()) {
                report(10, str(messages::statusOk));
            } else {
                report(11, str(messages::statusPresentationError));
                quit.verdict = 2;
                quit.comment = str(checker::messages::extraOutput);
            }
            break;
        case 1: report(12, str(messages::statusWrongAnswer)); break;
        case 2: report(12, str(messages::statusPresentationError)); break;
        case 5: fail(quit.comment); break;
        default:
            report(14, str(messages::statusPartialHead) + std::to_string(quit.verdict - 6) +
                           str(messages::statusPartialTail));
            break;
        }
        Outcome outcome;
        outcome.result = "<missing>";
        if (!resultName.empty()) {
            if (resultWritable_) {
                outcome.result = str(messages::resultNumberLabel) + std::to_string(quit.verdict) + "\r\n" +
                                 str(messages::resultDescriptionLabel) + description + "\r\n" +
                                 str(messages::checkCommentsLabel) + quit.comment + "\r\n";
            } else {
                fail(str(messages::cannotWriteResult) + resultName);
            }
        }
        if (resultName.empty()) write(7, cut(" " + quit.comment + " \r\n"));
        outcome.exitCode = quit.verdict == 5 ? 5 : resultName.empty() ? static_cast<std::uint8_t>(quit.verdict) : 0;
        // On a terminal too, the run's last line gets its line end at exit.
        if (present_ && lineOpen_) tail_ += "\r\n";
        outcome.tail = (present_ ? tail_ : loggedWithoutTerminal(tail_)) + "{restore}";
        return outcome;
    }

    ModelReader output_;
    ModelReader answer_;
    Operator operator_;
    bool present_;
    bool cp866_;
    std::string resultName_;
    bool resultWritable_;
    std::string raw_;
    std::string line_;
    int states_[3] = {0, 0, 0};
    std::string tail_; // what the model has written since the last line it does not model
    bool lineOpen_ = false; // the last text written has no line end
};

void checkScreen(const std::string& screen)
{
    for (char c : screen) {
        auto b = static_cast<unsigned char>(c);
        FUZZ_CHECK(b == 10 || b == 13 || (b >= 32 && b != 127), "control byte %d reached the screen", b);
    }
}

std::string statusOf(int code)
{
    switch (code) {
    case 0: return str(messages::statusOk);
    case 1: return str(messages::statusWrongAnswer);
    case 2: return str(messages::statusPresentationError);
    case 7: return str(messages::statusPartialHead) + "1" + str(messages::statusPartialTail);
    case 8: return str(messages::statusPartialHead) + "2" + str(messages::statusPartialTail);
    }
    return "?";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/fuzz-run-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern) != nullptr);
    directory = pattern;
    writeFile(directory + "/input.txt", "1\r\n");
    mkdir((directory + "/result-directory").c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const bool resultNamed = data[0] & 1;
    const bool present = data[0] & 2;
    const bool cp866 = data[0] & 4;
    const int resultKind = (data[0] >> 3) & 3;
    std::size_t keyCount = data[1] < size - 2 ? data[1] : size - 2;
    std::string_view keys(reinterpret_cast<const char*>(data) + 2, keyCount);
    std::string_view files(reinterpret_cast<const char*>(data) + 2 + keyCount, size - 2 - keyCount);
    std::size_t split = files.find('\x1e');
    std::string_view output = files.substr(0, split);
    std::string_view answer = split == std::string_view::npos ? std::string_view() : files.substr(split + 1);

    const std::string input = directory + "/input.txt";
    const std::string outputName = directory + "/output.txt";
    const std::string answerName = directory + "/answer.txt";
    const std::string resultNames[4] = {directory + "/result.txt", "/dev/full", directory + "/missing/result.txt",
                                        directory + "/result-directory"};
    const std::string& resultName = resultNames[resultKind];
    writeFile(outputName, output);
    writeFile(answerName, answer);
    if (resultNamed && resultKind == 0) std::remove(resultName.c_str());

    Judge judge(output, answer, answerName, operatorOf(keys, present, cp866), present, cp866,
                resultNamed ? resultName : "", resultKind == 0);
    const Outcome expected = judge.run();

    std::string arguments[5] = {"checker", input, outputName, answerName, resultName};
    char* argv[6] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                     arguments[4].data(), nullptr};
    terminal.emplace(present, cp866);
    library::Run checked(library::CommandLine{resultNamed ? 5 : 4, argv}, *terminal, testing_support::endByThrowing);
    terminal->type(keys);

    testing_support::RunResult run = testing_support::runUntilEnd([&] {
        library::initChecker(checked);
        checker::ConsoleOperator person(checked.console);
        checker::quitWith(checked, checker::checkAnswer(checked, person));
    });
    FUZZ_CHECK(run.ended, "the run returned");
    const int code = run.exitCode;
    const std::string& log = terminal->log();
    FUZZ_CHECK(log.ends_with("{restore}"), "the terminal is not restored last");
    checkScreen(terminal->screen());
    FUZZ_CHECK(code == expected.exitCode, "exit %d, the rules give %d", code, expected.exitCode);
    FUZZ_CHECK(log.ends_with(expected.tail), "console log:\n%s\nthe rules end it with:\n%s", log.c_str(),
               expected.tail.c_str());
    if (resultNamed && resultKind == 0)
        FUZZ_CHECK(readFile(resultName) == expected.result, "result file:\n%s\nthe rules give:\n%s",
                   readFile(resultName).c_str(), expected.result.c_str());

    if (code == 255) {
        // Only the operator's Ctrl-C ends a run so.
        FUZZ_CHECK(present && keys.find('\x03') != std::string_view::npos, "exit 255 without a Ctrl-C");
        FUZZ_CHECK(log.ends_with("{discard}^C\r\n{restore}"), "the break's end:\n%s", log.c_str());
        return 0;
    }
    const std::string comment = shown("  \r\n", cp866);
    if (code == 5) {
        FUZZ_CHECK(log.find(shown(messages::statusFail, cp866) + "{beep}") != std::string::npos, "Fail without its text");
        if (resultNamed && resultKind == 0) FUZZ_CHECK(readFile(resultName) == "<missing>", "Fail wrote the result file");
        return 0;
    }
    if (resultNamed) {
        FUZZ_CHECK(code == 0 && resultKind == 0, "exit %d with a result file (kind %d)", code, resultKind);
        std::string content = readFile(resultName);
        int number = -1;
        for (int candidate : {0, 1, 2, 7, 8}) {
            std::string head = str(messages::resultNumberLabel) + std::to_string(candidate) + "\r\n" +
                               str(messages::resultDescriptionLabel) + statusOf(candidate) + "\r\n" +
                               str(messages::checkCommentsLabel);
            if (content.starts_with(head)) number = candidate;
        }
        FUZZ_CHECK(number >= 0 && content.ends_with("\r\n"), "result file:\n%s", content.c_str());
        if (number != 2) FUZZ_CHECK(content.ends_with(str(messages::checkCommentsLabel) + "\r\n"), "a comment");
        return 0;
    }
    FUZZ_CHECK(code == 0 || code == 1 || code == 2 || code == 7 || code == 8, "exit code %d", code);
    if (present && code != 2) {
        std::string colour = code == 0 ? "{10}" : code == 1 ? "{12}" : "{14}";
        FUZZ_CHECK(log.ends_with(colour + shown(statusOf(code), cp866) + "{7}" + comment + "{restore}"),
                   "exit %d with the console log:\n%s", code, log.c_str());
    }
    if (code == 2) FUZZ_CHECK(log.find(shown(statusOf(2), cp866)) != std::string::npos, "no PE text");
    return 0;
}
