// The operator's terminal around a run: the modes the program works in, the
// exact line ends it sends, and the terminal put back however the run ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/pty_session.h"

namespace {

using e2e::promptText;

void writeMismatch(const testing_support::Scratch& scratch)
{
    scratch.file("input", "");
    scratch.file("output", "TYPE INT = 16 BITS\r\nx = 1\r\n");
    scratch.file("answer", "16\r\nX=2\r\n");
}

void expectRestored(const e2e::PtySession& session)
{
    EXPECT_TRUE(e2e::sameModes(session.initialModes(), session.finalModes()))
        << e2e::describeModeDifference(session.initialModes(), session.finalModes());
    const std::string& screen = session.screen();
    if (screen.find("\x1b[") != std::string::npos) {
        EXPECT_TRUE(screen.ends_with("\x1b[0m")) << "colours not reset: " << e2e::visible(screen);
    }
}

// At the prompt the terminal reads key by key without echo and sends the
// program's bytes untranslated, so CR LF reaches the screen as exactly CR LF.
TEST(Terminal, WorksRawAndSendsExactLineEnds)
{
    testing_support::Scratch scratch;
    writeMismatch(scratch);
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer"});
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());

    const termios atPrompt = session.modes();
    EXPECT_EQ(atPrompt.c_lflag & ICANON, 0u) << "keys wait for a whole line";
    EXPECT_EQ(atPrompt.c_lflag & ECHO, 0u) << "the terminal echoes keys itself";
    EXPECT_TRUE((atPrompt.c_oflag & OPOST) == 0 || (atPrompt.c_oflag & ONLCR) == 0)
        << "line feeds are translated to CR LF";
    // The test's own terminal had all of these on, so putting them back is seen.
    ASSERT_NE(session.initialModes().c_lflag & ECHO, 0u);
    ASSERT_NE(session.initialModes().c_oflag & ONLCR, 0u);

    session.type("y\r");
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0);
    const std::string& screen = session.screen();
    EXPECT_EQ(screen.find("\r\r"), std::string::npos) << e2e::visible(screen);
    for (std::size_t at = screen.find('\n'); at != std::string::npos; at = screen.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && screen[at - 1] == '\r') << "a bare line feed at byte " << at;
    EXPECT_EQ(screen,
              "Не совпадают строки:\r\nВыходной файл: x = 1\r\nВерный ответ:  X=2\r\n"
              "Они идентичны? (Y/N/S) >y\r\n\x1b[92mok\x1b[37m  \r\n\x1b[0m");
    expectRestored(session);
}

// A NUL and the no-break space (byte 255) have symbols of their own, so that
// a line holding them never looks like one with a space.
TEST(Terminal, NulAndNoBreakSpaceAreNoSpaces)
{
    testing_support::Scratch scratch;
    scratch.file("input", "");
    constexpr char output[] = "'a\0b' 'a\xff" "b'\r\n";
    scratch.file("output", std::string(output, sizeof output - 1));
    scratch.file("answer", "'a b' 'a b'\r\n");
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer"});
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
    session.type("n\r");
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 1);
    const std::string& screen = session.screen();
    EXPECT_NE(screen.find("Выходной файл: 'a\u2400b' 'a\u2423b'\r\nВерный ответ:  'a b' 'a b'\r\n"), std::string::npos)
        << e2e::visible(screen);
}

// The console is the terminal itself: standard streams sent elsewhere change
// nothing that is shown or read.
TEST(Terminal, IsUsedWhateverTheStandardStreams)
{
    testing_support::Scratch scratch;
    writeMismatch(scratch);
    e2e::StartOptions options;
    options.standardStreamsToNull = true;
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer"}, options);
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
    session.type("y\r");
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_EQ(session.screen(),
              "Не совпадают строки:\r\nВыходной файл: x = 1\r\nВерный ответ:  X=2\r\n"
              "Они идентичны? (Y/N/S) >y\r\n\x1b[92mok\x1b[37m  \r\n\x1b[0m");
    expectRestored(session);
}

// A background job may not change the terminal's modes (it would be
// stopped): a run that needs no console call leaves them alone and ends.
TEST(Terminal, BackgroundJobWithAResultFileRunsThrough)
{
    testing_support::Scratch scratch;
    scratch.file("input", "");
    scratch.file("output", "TYPE INT = 16 BITS\r\nx = 1\r\n");
    scratch.file("answer", "16\r\nX=1\r\n");
    e2e::StartOptions options;
    options.backgroundJob = true;
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer", "result"}, options);
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_NE(ending.exitCode, e2e::stoppedExitCode) << "the job was stopped";
    EXPECT_EQ(ending.exitCode, 0);
    std::string result;
    EXPECT_TRUE(e2e::readFile(scratch.path("result"), result));
    EXPECT_TRUE(result.starts_with(".Result Number = 0\r\n")) << e2e::visible(result);
    EXPECT_EQ(session.screen(), "");
    EXPECT_TRUE(e2e::sameModes(session.initialModes(), session.finalModes()));
}

// A terminal type unset, empty or "dumb" tells of no abilities: not one
// escape sequence is sent, and the partial verdict says its colours in
// words. Under script(1) as on a terminal of its own.
TEST(Terminal, NoEscapeSequenceWithoutATerminalType)
{
    const std::string expected = "Не совпадают строки:\r\nВыходной файл: x\r\nВерный ответ:  y\r\n"
                                 "Они идентичны? (Y/N/S) >n\r\n"
                                 "bits(ok) bytes(not judged) dump(wrong) PC1 Частично верный ответ  \r\n";
    for (const char* type : {"TERM", "TERM=", "TERM=dumb"}) {
        for (bool underScript : {false, true}) {
            SCOPED_TRACE(std::string(type) + (underScript ? " under script" : ""));
            if (underScript && access(e2e::scriptProgram, X_OK) != 0) {
                ADD_FAILURE() << "script(1) is missing: apt-get install bsdutils";
                continue;
            }
            testing_support::Scratch scratch;
            scratch.file("input", "");
            scratch.file("output", "TYPE a = 32 bits\r\nx\r\n");
            scratch.file("answer", "32\r\ny\r\n");
            e2e::StartOptions options;
            options.environment = {type};
            options.underScript = underScript;
            e2e::PtySession session(scratch.directory(), {"input", "output", "answer"}, options);
            ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
            session.type("n\r");
            e2e::Ending ending = session.finish();
            ASSERT_FALSE(ending.timedOut);
            EXPECT_EQ(ending.exitCode, 7);
            EXPECT_EQ(session.screen(), expected) << e2e::visible(session.screen());
        }
    }
}

enum class Way { Ordinary, Failure, TypedBreak, InterruptSignal, TerminateSignal, HangupSignal };

struct RestoreCase {
    const char* name;
    Way how;
};

const RestoreCase restoreCases[] = {
    {"ordinary end after a reply", Way::Ordinary},
    {"failure", Way::Failure},
    {"ctrl-c typed at the prompt", Way::TypedBreak},
    {"SIGINT at the prompt", Way::InterruptSignal},
    {"SIGTERM at the prompt", Way::TerminateSignal},
    {"SIGHUP at the prompt (the terminal is taken for lost)", Way::HangupSignal},
};

TEST(Terminal, IsPutBackHoweverTheRunEnds)
{
    for (const RestoreCase& c : restoreCases) {
        SCOPED_TRACE(c.name);
        testing_support::Scratch scratch;
        writeMismatch(scratch);
        std::vector<std::string> arguments = {"input", "output", "answer"};
        if (c.how == Way::Failure) arguments.pop_back();
        e2e::PtySession session(scratch.directory(), arguments);
        if (c.how != Way::Failure) {
            ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
            ASSERT_FALSE(e2e::sameModes(session.initialModes(), session.modes())) << "the modes never changed";
        }
        switch (c.how) {
        case Way::Ordinary: session.type("y\r"); break;
        case Way::Failure: break;
        case Way::TypedBreak: session.type("\x03"); break;
        case Way::InterruptSignal: session.sendSignal(SIGINT); break;
        case Way::TerminateSignal: session.sendSignal(SIGTERM); break;
        case Way::HangupSignal: session.sendSignal(SIGHUP); break;
        }
        e2e::Ending ending = session.finish();
        ASSERT_FALSE(ending.timedOut) << e2e::visible(session.screen());
        const std::string& screen = session.screen();
        switch (c.how) {
        case Way::Ordinary:
            EXPECT_EQ(ending.exitCode, 0);
            break;
        case Way::Failure:
            EXPECT_EQ(ending.exitCode, 5);
            EXPECT_NE(screen.find("\x1b[91mОШИБКА\a"), std::string::npos) << e2e::visible(screen);
            break;
        case Way::TypedBreak:
        case Way::InterruptSignal:
        case Way::HangupSignal:
            EXPECT_TRUE(ending.exited);
            EXPECT_EQ(ending.exitCode, 255);
            EXPECT_TRUE(screen.ends_with(std::string(promptText) + "^C\r\n")) << e2e::visible(screen);
            break;
        case Way::TerminateSignal: {
            int number = SIGTERM;
            EXPECT_TRUE(ending.signal == number || (ending.exited && ending.exitCode == 128 + number))
                << "exit " << ending.exitCode << ", signal " << ending.signal;
            EXPECT_TRUE(screen.ends_with(promptText)) << "nothing follows the prompt: " << e2e::visible(screen);
            break;
        }
        }
        expectRestored(session);
    }
}

// The operator's terminal going away at the prompt ends the run instead of
// leaving it waiting for keys that cannot come.
TEST(Terminal, HangupAtThePromptEndsTheRun)
{
    testing_support::Scratch scratch;
    writeMismatch(scratch);
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer"});
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
    session.hangUp();
    e2e::Ending ending = session.finish();
    EXPECT_FALSE(ending.timedOut);
}

} // namespace
