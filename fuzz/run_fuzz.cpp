// A whole judging run, in-process: initChecker and checkAnswer over an
// arbitrary output and answer, with the operator's keys scripted from the
// input. The run must end, with one of the exit codes the rules allow, with
// the status text that belongs to that code (or, after a Ctrl-C, 255), with the terminal restored, and
// without a byte reaching the screen that could act on a terminal.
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

#include "checker/driver.h"
#include "fuzz/check.h"
#include "library/messages.h"
#include "library/runframe.h"
#include "support/run_capture.h"

namespace {

namespace messages = library::messages;
using testing_support::FakeTerminal;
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

// What a display shows of the program's own texts (all printable).
std::string shown(std::string_view text, bool cp866)
{
    if (cp866) return std::string(text);
    std::string out;
    for (char c : text) {
        char utf8[4];
        std::size_t n = library::encodeUtf8(library::screenGlyphs[static_cast<unsigned char>(c)], utf8);
        out.append(utf8, n);
    }
    return out;
}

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

    std::string arguments[5] = {"checker", input, outputName, answerName, resultName};
    char* argv[6] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                     arguments[4].data(), nullptr};
    terminal.emplace(present, cp866);
    testing_support::resetRun(*terminal);
    library::setCommandLine(resultNamed ? 5 : 4, argv);
    terminal->type(keys);

    testing_support::RunResult run = testing_support::runUntilEnd([] {
        library::initChecker();
        checker::checkAnswer();
    });
    FUZZ_CHECK(run.ended, "the run returned");
    const int code = run.exitCode;
    const std::string& log = terminal->log();
    FUZZ_CHECK(log.ends_with("{restore}"), "the terminal is not restored last");
    checkScreen(terminal->screen());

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
