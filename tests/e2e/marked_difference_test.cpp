// CHECKER_MARK=1: the first difference of each line of a pair in reverse
// video, found as the comparison finds it, where colours are shown; without
// the setting, or without colours, the display is the plain one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pty_session.h"

namespace {

// A long pair that differs only at its end, as the operator would have to
// scan it, and a pair of numbers beyond the tolerance.
struct Pair {
    const char* name;
    std::string output, answer;
    std::string outputShown, answerShown; // with the marks as \x1b[7m ... \x1b[27m
};

std::string marked(const std::string& text) { return "\x1b[7m" + text + "\x1b[27m"; }

TEST(MarkedDifference, TheFirstDifferenceOfEachLineInReverseVideo)
{
    const std::string head(250, 'a');
    const Pair pairs[] = {
        {"differs at the end", head + " = 1;", head + "=2;", head + " = " + marked("1") + ";",
         head + "=" + marked("2") + ";"},
        // Spacing and case count for nothing; the quoted letter is the difference.
        {"quoted letter", "name = 'Done'", "NAME='done'", "name = '" + marked("D") + "one'",
         "NAME='" + marked("d") + "one'"},
        {"numbers, marked whole", "  1.5", "1.6", "  " + marked("1.5"), marked("1.6")},
        {"the output ends first", "abc", "ABCD", "abc", "ABC" + marked("D")},
    };
    for (const Pair& pair : pairs) {
        for (const char* setting : {"CHECKER_MARK=1", "CHECKER_MARK=", "CHECKER_MARK=yes"}) {
            for (bool colours : {true, false}) {
                SCOPED_TRACE(std::string(pair.name) + ", " + setting + (colours ? "" : ", NO_COLOR"));
                const bool marks = std::string(setting) == "CHECKER_MARK=1" && colours;
                testing_support::Scratch scratch;
                scratch.file("input", "");
                scratch.file("output", pair.output + "\r\n");
                scratch.file("answer", pair.answer + "\r\n");
                e2e::StartOptions options;
                options.environment = {setting};
                if (!colours) options.environment.push_back("NO_COLOR=1");
                e2e::PtySession session(scratch.directory(), {"input", "output", "answer"}, options);
                const bool prompted = session.waitForPrompt(1);
                session.type("n\r");
                e2e::Ending ending = session.finish();
                ASSERT_TRUE(prompted) << e2e::visible(session.screen()) << " exit " << ending.exitCode << " signal "
                                      << ending.signal;
                ASSERT_FALSE(ending.timedOut);
                EXPECT_EQ(ending.exitCode, 1);
                const std::string expected = "Не совпадают строки:\r\nВыходной файл: " +
                                             (marks ? pair.outputShown : pair.output) + "\r\nВерный ответ:  " +
                                             (marks ? pair.answerShown : pair.answer) + "\r\n" +
                                             std::string(e2e::promptText);
                EXPECT_TRUE(session.screen().starts_with(expected)) << e2e::visible(session.screen());
                if (!colours) {
                    EXPECT_EQ(session.screen().find('\x1b'), std::string::npos) << e2e::visible(session.screen());
                }
            }
        }
    }
}

} // namespace
