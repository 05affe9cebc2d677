// The program as a job of an interactive shell on the terminal: started in
// the background, stopped and continued. It takes the terminal's modes only
// in the foreground, gives back those it found, draws nothing while in the
// background, and draws an open question again after a resume.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <string_view>

#include "e2e/pty_session.h"

namespace {

using e2e::promptText;

class Shell {
public:
    explicit Shell(const testing_support::Scratch& scratch)
        : session_(scratch.directory(), {}, shellOptions())
    {
        ready_ = session_.waitUntil([&] { return session_.screen().ends_with(e2e::shellPrompt); });
        // What the next program gets from the shell, to compare with at the end.
        run("stty -a > modes-before");
    }
    bool ready() const { return ready_; }
    e2e::PtySession& session() { return session_; }

    // Types a command line; unless `wait` is false, waits until it has run and
    // the shell prompts again. Output from before the line may still be unread
    // when it is typed, so the wait is for a mark that only running the line
    // prints: the echo shows 'ran''.', the shell prints ran.
    bool run(const std::string& line, bool wait = true)
    {
        const std::size_t before = session_.screen().size();
        if (!wait) {
            session_.type(line + "\r");
            return true;
        }
        session_.type(line + (line.ends_with("&") ? " " : "; ") + "echo 'ran''.'\r");
        if (!waitForText("ran.", before)) return false;
        return waitForText(e2e::shellPrompt, session_.screen().find("ran.", before));
    }
    // Waits for `text` to appear on the screen after byte `from`.
    bool waitForText(std::string_view text, std::size_t from = 0)
    {
        return session_.waitUntil([&] {
            const std::string& screen = session_.screen();
            return screen.size() > from && screen.find(text, from) != std::string::npos;
        });
    }
    // The exit code of the last job, as the shell tells it.
    std::string lastExitCode()
    {
        const std::size_t before = session_.screen().size();
        session_.type("echo \"rc=$?.\"\r");
        if (!waitForText("rc=", before + 20)) return "?";
        waitForText(".", session_.screen().find("rc=", before + 20));
        const std::string& screen = session_.screen();
        std::size_t at = screen.find("rc=", before + 20) + 3;
        return screen.substr(at, screen.find('.', at) - at);
    }
    // True when the terminal's modes, as the shell hands them to a program,
    // are those of the start.
    bool modesAsBefore(const testing_support::Scratch& scratch)
    {
        run("stty -a > modes-after");
        std::string before, after;
        return e2e::readFile(scratch.path("modes-before"), before) && e2e::readFile(scratch.path("modes-after"), after) &&
               !before.empty() && before == after;
    }

private:
    static e2e::StartOptions shellOptions()
    {
        e2e::StartOptions options;
        options.interactiveShell = true;
        return options;
    }

    e2e::PtySession session_;
    bool ready_ = false;
};

// The program has its modes on the terminal: no output translation.
bool programModes(const e2e::PtySession& session) { return (session.modes().c_oflag & ONLCR) == 0; }

void writeMismatch(const testing_support::Scratch& scratch)
{
    scratch.file("input", "");
    scratch.file("output", "x = 1\r\n");
    scratch.file("answer", "X=2\r\n");
}

const std::string arguments = " input output answer";

// Started with `&`, the run waits at its question without drawing it, and
// without taking the modes; `fg` brings the question, and at the end the
// terminal is as the shell had it.
TEST(JobControl, BackgroundStartThenForeground)
{
    testing_support::Scratch scratch;
    writeMismatch(scratch);
    Shell shell(scratch);
    ASSERT_TRUE(shell.ready()) << e2e::visible(shell.session().screen());
    e2e::PtySession& session = shell.session();
    ASSERT_TRUE(shell.run(e2e::checkerCommand() + arguments + " &")) << e2e::visible(session.screen());
    session.pause(400);
    EXPECT_EQ(session.prompts(), 0) << "drawn from the background: " << e2e::visible(session.screen());
    EXPECT_EQ(session.screen().find("Не совпадают"), std::string::npos) << e2e::visible(session.screen());
    shell.run("fg", false);
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
    ASSERT_TRUE(session.waitUntil([&] { return programModes(session); }));
    session.type("y\r");
    EXPECT_TRUE(shell.waitForText(e2e::shellPrompt, session.screen().rfind(promptText)));
    EXPECT_EQ(shell.lastExitCode(), "0") << e2e::visible(session.screen());
    EXPECT_TRUE(shell.modesAsBefore(scratch));
}

// Started with `&` during a check and brought back with `fg`, which sends a
// running job no SIGCONT: the run takes the modes by itself, so that keys
// typed then are neither echoed nor left for the shell, and Ctrl-C shows one
// "^C".
TEST(JobControl, BackgroundCheckBroughtToTheForeground)
{
    for (bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "Ctrl-C" : "keys");
        testing_support::Scratch scratch;
        scratch.file("input", "");
        scratch.file("answer", "x\n");
        e2e::Fifo output(scratch.path("output"));
        ASSERT_TRUE(output.ready());
        Shell shell(scratch);
        ASSERT_TRUE(shell.ready()) << e2e::visible(shell.session().screen());
        e2e::PtySession& session = shell.session();
        ASSERT_TRUE(shell.run(e2e::checkerCommand() + arguments + " &")) << e2e::visible(session.screen());
        session.pause(200);
        EXPECT_FALSE(programModes(session)) << "modes taken in the background";
        const std::size_t beforeFg = session.screen().size();
        shell.run("fg", false);
        ASSERT_TRUE(session.waitUntil([&] { return programModes(session); })) << "modes not taken in the foreground";
        if (interrupt) {
            session.type("\x03");
        } else {
            session.type("qqzz\r");
            session.pause(100);
            output.write("x\n");
            output.close();
        }
        ASSERT_TRUE(shell.waitForText(e2e::shellPrompt, beforeFg + 3)) << e2e::visible(session.screen());
        EXPECT_EQ(shell.lastExitCode(), interrupt ? "255" : "0") << e2e::visible(session.screen());
        const std::string afterFg = session.screen().substr(beforeFg);
        if (interrupt) {
            EXPECT_EQ(afterFg.find("^C"), afterFg.rfind("^C")) << e2e::visible(afterFg);
            EXPECT_NE(afterFg.find("^C"), std::string::npos) << e2e::visible(afterFg);
        } else {
            EXPECT_EQ(afterFg.find("qqzz"), std::string::npos) << e2e::visible(afterFg);
        }
        EXPECT_TRUE(shell.modesAsBefore(scratch));
    }
}

// Ctrl-Z during a check (one that waits for the rest of a slow output)
// gives the terminal back to the shell; `fg` takes it again, the check goes
// on to its verdict, and the terminal ends as the shell had it.
TEST(JobControl, StoppedDuringACheckThenForeground)
{
    testing_support::Scratch scratch;
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "x\n";
    scratch.file("input", "");
    scratch.file("answer", lines + lines);
    e2e::Fifo output(scratch.path("output"));
    ASSERT_TRUE(output.ready());
    output.write(lines);
    Shell shell(scratch);
    ASSERT_TRUE(shell.ready()) << e2e::visible(shell.session().screen());
    e2e::PtySession& session = shell.session();
    shell.run(e2e::checkerCommand() + arguments + " result", false);
    ASSERT_TRUE(session.waitUntil([&] { return programModes(session); })) << e2e::visible(session.screen());
    session.pause(50);
    const std::size_t before = session.screen().size();
    session.type("\x1a");
    ASSERT_TRUE(shell.waitForText("Stopped", before)) << e2e::visible(session.screen());
    ASSERT_TRUE(shell.waitForText(e2e::shellPrompt, session.screen().find("Stopped", before)));
    EXPECT_TRUE(shell.modesAsBefore(scratch)) << "modes not given back at the stop";
    EXPECT_EQ(scratch.read(scratch.path("result")), "<missing>");
    // The modes can be taken before the echo of "fg" has been read from the
    // terminal: the prompt is looked for behind the echo, not behind the screen as read.
    const std::size_t beforeFg = session.screen().size();
    shell.run("fg", false);
    ASSERT_TRUE(session.waitUntil([&] { return programModes(session); })) << "modes not taken again";
    output.write(lines);
    output.close();
    ASSERT_TRUE(shell.waitForText("fg", beforeFg)) << e2e::visible(session.screen());
    ASSERT_TRUE(shell.waitForText(e2e::shellPrompt, session.screen().find("fg", beforeFg)))
        << e2e::visible(session.screen());
    EXPECT_EQ(shell.lastExitCode(), "0") << e2e::visible(session.screen());
    EXPECT_TRUE(scratch.read(scratch.path("result")).starts_with(".Result Number = 0\r\n"));
    EXPECT_TRUE(shell.modesAsBefore(scratch));
}

struct StopCase {
    const char* name;
    bool throughBackground;
    std::string_view typed; // before the stop; the reply typed so far is "y"
};

const StopCase stopCases[] = {
    {"fg", false, "y"},
    {"bg, then fg", true, "y"},
    // The ignored reply stays above on the screen, but the question drawn
    // again asks for the reply being typed.
    {"fg after an ignored reply", false, "x\ry"},
};

// Stopped at a question, and the shell prints lines meanwhile; continued in
// the background (`bg`): nothing is drawn over the shell; brought to the
// foreground, the whole question is drawn again below the shell's lines,
// with what was typed, and the reply goes on.
TEST(JobControl, StoppedAtAQuestionThenBackgroundThenForeground)
{
    for (const StopCase& c : stopCases) {
        SCOPED_TRACE(c.name);
        const bool throughBackground = c.throughBackground;
        testing_support::Scratch scratch;
        writeMismatch(scratch);
        Shell shell(scratch);
        ASSERT_TRUE(shell.ready()) << e2e::visible(shell.session().screen());
        e2e::PtySession& session = shell.session();
        shell.run(e2e::checkerCommand() + arguments, false);
        ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
        session.type(c.typed);
        ASSERT_TRUE(shell.waitForText("y", session.screen().rfind(promptText)));
        const std::size_t before = session.screen().size();
        session.signalForeground(SIGTSTP);
        ASSERT_TRUE(shell.waitForText("Stopped", before)) << e2e::visible(session.screen());
        ASSERT_TRUE(shell.waitForText(e2e::shellPrompt, session.screen().find("Stopped", before)));
        ASSERT_TRUE(shell.run("seq 30"));
        if (throughBackground) {
            shell.run("bg");
            session.pause(400);
            EXPECT_EQ(session.prompts(), 1) << "drawn from the background: " << e2e::visible(session.screen());
        }
        shell.run("fg", false);
        ASSERT_TRUE(session.waitForPrompt(2)) << e2e::visible(session.screen());
        session.pause(100);
        e2e::ScreenModel model(session.screen());
        ASSERT_GE(model.promptRow(), 3);
        const auto promptRow = static_cast<std::size_t>(model.promptRow());
        EXPECT_EQ(model.row(promptRow - 3), "Не совпадают строки:") << e2e::visible(session.screen());
        EXPECT_EQ(model.row(promptRow - 2), "Выходной файл: x = 1");
        EXPECT_EQ(model.row(promptRow - 1), "Верный ответ:  X=2");
        EXPECT_EQ(model.row(promptRow), std::string(promptText) + "y");
        session.type("\r");
        ASSERT_TRUE(shell.waitForText(e2e::shellPrompt, session.screen().rfind(promptText)));
        EXPECT_EQ(shell.lastExitCode(), "0") << e2e::visible(session.screen());
        EXPECT_TRUE(shell.modesAsBefore(scratch));
    }
}

} // namespace
