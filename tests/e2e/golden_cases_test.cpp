// The golden cases: each directory under tests/cases/ is one whole run of the
// checker under a pseudo-terminal, with the exact screen bytes, exit code and
// result file it must produce.
//
// A case directory holds:
//   input, output, answer   the run's files; a missing one is passed by name anyway
//   keys                    optional: one reply line per line, typed with CR at the prompt
//   args                    optional: the words after the program name; the single word
//                           "result" stands for "input output answer result"; without
//                           the file the run gets "input output answer"
//   existing_result         optional: a file "result" that is there before the run
//   expected_exit           the exit code
//   expected_screen         every byte the terminal receives
//   expected_result         optional: the exact bytes of "result" after the run; without
//                           it "result" must be as before (missing, or existing_result)
//
// Afterwards the scratch copy holds nothing but those four files.
//
// The run happens in a scratch copy, with the names above relative to it, so
// that messages naming a file are the same on every machine.
//
// CHECKER_REGENERATE=1 rewrites expected_screen from the actual run instead of
// comparing it; review the change with `git diff --text` before committing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/pty_session.h"

namespace {

namespace fs = std::filesystem;

std::string casesDirectory() { return e2e::sourceDirectory() + "/tests/cases"; }

std::vector<std::string> caseNames()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(casesDirectory(), error))
        if (entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool regenerating()
{
    const char* flag = std::getenv("CHECKER_REGENERATE");
    return flag != nullptr && flag[0] != '\0' && std::string(flag) != "0";
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    std::string word;
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ') {
            if (!word.empty()) result.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) result.push_back(word);
    return result;
}

class GoldenCase : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenCase, RunsAsRecorded)
{
    const std::string directory = casesDirectory() + "/" + GetParam();
    auto caseFile = [&](const char* name, std::string& bytes) { return e2e::readFile(directory + "/" + name, bytes); };

    testing_support::Scratch scratch;
    for (const char* name : {"input", "output", "answer"}) {
        std::string bytes;
        if (caseFile(name, bytes)) scratch.file(name, bytes);
    }
    std::string existingResult;
    const bool hadResult = caseFile("existing_result", existingResult);
    if (hadResult) scratch.file("result", existingResult);

    std::vector<std::string> arguments = {"input", "output", "answer"};
    std::string argsText;
    if (caseFile("args", argsText)) {
        std::vector<std::string> given = words(argsText);
        if (given == std::vector<std::string>{"result"}) arguments.push_back("result");
        else arguments = given;
    }
    std::string keys;
    caseFile("keys", keys);

    std::string expectedExitText;
    ASSERT_TRUE(caseFile("expected_exit", expectedExitText)) << "the case has no expected_exit";

    e2e::PtySession session(scratch.directory(), arguments);
    e2e::typeReplies(session, e2e::replyLines(keys));
    e2e::Ending ending = session.finish();
    const std::string& screen = session.screen();

    ASSERT_FALSE(ending.timedOut) << "the run did not end; screen so far: " << e2e::visible(screen);
    ASSERT_TRUE(ending.exited) << "ended by signal " << ending.signal;
    EXPECT_EQ(ending.exitCode, std::stoi(expectedExitText));

    const std::string screenPath = directory + "/expected_screen";
    if (regenerating()) {
        ASSERT_TRUE(e2e::writeFile(screenPath, screen));
    } else {
        std::string expectedScreen;
        ASSERT_TRUE(e2e::readFile(screenPath, expectedScreen)) << "the case has no expected_screen";
        EXPECT_EQ(screen, expectedScreen) << "actual:   " << e2e::visible(screen)
                                          << "\nexpected: " << e2e::visible(expectedScreen);
    }

    std::string expectedResult, actualResult;
    const bool resultThere = e2e::readFile(scratch.path("result"), actualResult);
    if (caseFile("expected_result", expectedResult)) {
        ASSERT_TRUE(resultThere) << "no result file was written";
        EXPECT_EQ(actualResult, expectedResult) << "actual: " << e2e::visible(actualResult);
    } else if (hadResult) {
        EXPECT_TRUE(resultThere && actualResult == existingResult) << "the result file was touched";
    } else {
        EXPECT_FALSE(resultThere) << "a result file was written: " << e2e::visible(actualResult);
    }

    // Nothing else stays beside the run's files (the result step's
    // temporary file least of all).
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.directory())) {
        const std::string name = entry.path().filename().string();
        if (name != "input" && name != "output" && name != "answer" && name != "result") left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();

    // Whatever the case, the terminal is left as it was found.
    EXPECT_TRUE(e2e::sameModes(session.initialModes(), session.finalModes()))
        << e2e::describeModeDifference(session.initialModes(), session.finalModes());
    if (screen.find("\x1b[") != std::string::npos) {
        EXPECT_TRUE(screen.ends_with("\x1b[0m"));
    }
    EXPECT_EQ(e2e::unsafeBytes(screen, "m", false, ending.exitCode == 5), "");
}

std::string caseTestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenCase, ::testing::ValuesIn(caseNames()), caseTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenCase);

} // namespace
