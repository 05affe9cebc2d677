// A terminal lost by the run (its window closed) and breaks that must act at
// once however the run waits: no verdict is shown or written for either.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "e2e/pty_session.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char oldResult[] = "old\r\n";
// Loose on purpose: a break must not wait for more data, but the machine may be busy.
constexpr auto breakLimit = std::chrono::seconds(2);

std::string repeated(std::string_view line, std::size_t count)
{
    std::string lines;
    lines.reserve(line.size() * count);
    for (std::size_t i = 0; i < count; ++i) lines += line;
    return lines;
}

void expectOldResult(const testing_support::Scratch& scratch)
{
    std::string result;
    EXPECT_TRUE(e2e::readFile(scratch.path("result"), result));
    EXPECT_EQ(result, oldResult);
}

// The run ended as a break ends it: by itself, with exit code 255, and the
// old result file left as it was.
void expectEndedAsABreak(e2e::PtySession& session, const testing_support::Scratch& scratch)
{
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_TRUE(ending.exited) << "signal " << ending.signal;
    EXPECT_EQ(ending.exitCode, 255);
    expectOldResult(scratch);
}

// The program is running with its modes in force.
void waitUntilRunning(e2e::PtySession& session)
{
    ASSERT_TRUE(session.waitUntil([&] { return (session.modes().c_lflag & ECHO) == 0; }))
        << "the modes were not set at start-up";
    session.pause(50);
    ASSERT_TRUE(session.alive()) << "the run ended too soon";
}

// A break given by `interrupt` once the run has waited a while ends it
// within the limit, with one "^C" on the screen, as a break ends it.
template <class Interrupt>
void expectBreakAtOnce(e2e::PtySession& session, const testing_support::Scratch& scratch, Interrupt interrupt)
{
    waitUntilRunning(session);
    session.pause(300);
    ASSERT_TRUE(session.alive());
    const auto given = Clock::now();
    interrupt();
    session.waitUntil([&] { return !session.alive(); });
    const auto took = Clock::now() - given;
    expectEndedAsABreak(session, scratch);
    EXPECT_LT(took, breakLimit);
    EXPECT_EQ(session.screen(), "^C\r\n") << e2e::visible(session.screen());
}

// A check that waits for the rest of a slow output: the output's writer
// stays open with half of the answer's lines written, and an old result
// file is in place.
struct SlowCheck {
    testing_support::Scratch scratch;
    e2e::Fifo output{scratch.path("output")};

    SlowCheck()
    {
        scratch.file("input", "");
        scratch.file("answer", repeated("x\n", 2000));
        scratch.file("result", oldResult);
        output.write(repeated("x\n", 1000));
    }
};

// The terminal closed at a question (the operator's window went away) is a
// break: nothing is recorded, the old result file stays byte for byte.
TEST(LostTerminal, HangupAtAQuestionRecordsNothing)
{
    testing_support::Scratch scratch;
    scratch.file("input", "");
    scratch.file("output", "x = 1\r\n");
    scratch.file("answer", "X=2\r\n");
    scratch.file("result", oldResult);
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer", "result"});
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
    session.hangUp();
    expectEndedAsABreak(session, scratch);
}

// Lost during a long check that would end with a verdict and no question.
TEST(LostTerminal, HangupDuringALongCheckRecordsNothing)
{
    testing_support::Scratch scratch;
    const std::string lines = repeated("x\n", 8'000'000);
    scratch.file("input", "");
    scratch.file("output", lines + "a\n");
    scratch.file("answer", lines + "TYPE INT = 16 BITS\n");
    scratch.file("result", oldResult);
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer", "result"});
    waitUntilRunning(session);
    session.hangUp();
    expectEndedAsABreak(session, scratch);
}

// Lost while the run's session leader catches SIGHUP and passes none on (a
// pane closed under a wrapper): no signal comes, and the run still ends as a
// break, in the time a break takes, not when its slow output ends.
TEST(LostTerminal, HangupWithoutASignalIsABreakAtOnce)
{
    SlowCheck check;
    ASSERT_TRUE(check.output.ready());
    e2e::StartOptions options;
    options.hangupCaughtAbove = true;
    e2e::PtySession session(check.scratch.directory(), {"input", "output", "answer", "result"}, options);
    waitUntilRunning(session);
    const auto given = Clock::now();
    session.hangUp();
    session.waitUntil([&] { return !session.alive(); });
    const auto took = Clock::now() - given;
    expectEndedAsABreak(session, check.scratch);
    EXPECT_LT(took, breakLimit);
}

// Waiting for more of an output whose writer stays open without writing, the
// run still takes Ctrl-C at once.
TEST(BreakAtOnce, WhileWaitingForASlowOutput)
{
    SlowCheck check;
    ASSERT_TRUE(check.output.ready());
    e2e::PtySession session(check.scratch.directory(), {"input", "output", "answer", "result"});
    expectBreakAtOnce(session, check.scratch, [&] { session.type("\x03"); });
}

// An accepted output followed by blank lines without end: the look for
// extra output skips them block after block, and a break ends it.
TEST(BreakAtOnce, DuringAnEndlessRunOfBlankLines)
{
    testing_support::Scratch scratch;
    scratch.file("input", "");
    scratch.file("answer", "x\n");
    scratch.file("result", oldResult);
    e2e::Fifo output(scratch.path("output"));
    ASSERT_TRUE(output.ready());
    output.write("x\n");
    output.feedForever(std::string(65536, '\n'));
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer", "result"});
    expectBreakAtOnce(session, scratch, [&] { session.sendSignal(SIGINT); });
}

} // namespace
