// Keys typed ahead of a question keep their order and meaning however late
// they are read: each counts from when it arrived.

#include <gtest/gtest.h>

#include <string>

#include "e2e/pty_session.h"

namespace {

// Two differing pairs; the second comes only when the test writes it into
// the output, a FIFO, so that keys typed before that wait for it.
struct TwoQuestions {
    testing_support::Scratch scratch;
    e2e::Fifo output{scratch.path("output")};

    TwoQuestions()
    {
        scratch.file("input", "");
        scratch.file("answer", "b\nd\n");
        // The reader looks one character ahead: the second line's first one
        // comes with the first line, the rest of it later.
        output.write("a\nc");
    }
    void secondQuestion()
    {
        output.write("\n");
        output.close();
    }
};

// What follows the last prompt on the screen.
std::string afterLastPrompt(const e2e::PtySession& session)
{
    const std::string& screen = session.screen();
    std::size_t at = screen.rfind(e2e::promptText);
    return at == std::string::npos ? std::string() : screen.substr(at + e2e::promptText.size());
}

// CR LF typed in one go answers the first question; its LF, read only at the
// second, is still part of that Enter and answers nothing.
TEST(TypedAhead, CrLfTogetherIsOneEnterAcrossQuestions)
{
    TwoQuestions run;
    ASSERT_TRUE(run.output.ready());
    e2e::PtySession session(run.scratch.directory(), {"input", "output", "answer"});
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
    session.type("y\r\n");
    session.pause(200);
    run.secondQuestion();
    ASSERT_TRUE(session.waitForPrompt(2)) << e2e::visible(session.screen());
    session.pause(300);
    ASSERT_TRUE(session.alive()) << "the LF answered the second question: " << e2e::visible(session.screen());
    EXPECT_EQ(afterLastPrompt(session), "");
    session.type("y\r");
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << e2e::visible(session.screen());
}

// Typed before the second question: "n", Esc, and half a second later "y"
// and Enter.
// The Esc stood alone and erased the "n"; it is no Alt-Y.
TEST(TypedAhead, EscAndALaterKeyAreTwoKeys)
{
    TwoQuestions run;
    ASSERT_TRUE(run.output.ready());
    e2e::PtySession session(run.scratch.directory(), {"input", "output", "answer"});
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
    session.type("y\r");
    session.type("n\x1b");
    session.pause(500);
    session.type("y\r");
    session.pause(100);
    EXPECT_EQ(session.prompts(), 1) << "the keys were not typed ahead";
    run.secondQuestion();
    ASSERT_TRUE(session.waitForPrompt(2)) << e2e::visible(session.screen());
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << e2e::visible(session.screen());
    e2e::ScreenModel model(session.screen());
    ASSERT_GE(model.promptRow(), 0);
    EXPECT_EQ(model.row(static_cast<std::size_t>(model.promptRow())), std::string(e2e::promptText) + "y");
}

// A cursor key's sequence typed ahead in one go stays one ignored key.
TEST(TypedAhead, ASequenceTogetherStaysOneKey)
{
    TwoQuestions run;
    ASSERT_TRUE(run.output.ready());
    e2e::PtySession session(run.scratch.directory(), {"input", "output", "answer"});
    ASSERT_TRUE(session.waitForPrompt(1)) << e2e::visible(session.screen());
    session.type("y\r\x1b[Ay\r");
    session.pause(100);
    run.secondQuestion();
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << e2e::visible(session.screen());
    EXPECT_EQ(afterLastPrompt(session).substr(0, 1), "y");
}

// Keys typed during a check for a question that never comes were typed to
// the checker: at its end they are gone, not left for the shell to run.
TEST(TypedAhead, KeysNeverReadAreDiscardedAtTheEnd)
{
    testing_support::Scratch scratch;
    scratch.file("input", "");
    scratch.file("answer", "x\n");
    e2e::Fifo output(scratch.path("output"));
    ASSERT_TRUE(output.ready());
    e2e::PtySession session(scratch.directory(), {"input", "output", "answer"});
    ASSERT_TRUE(session.waitUntil([&] { return (session.modes().c_lflag & ECHO) == 0; }))
        << "the modes were not set at start-up";
    const std::string keys = "y\recho LEAK\r";
    session.type(keys);
    ASSERT_TRUE(session.waitUntil([&] { return session.pendingInput() == static_cast<int>(keys.size()); }));
    output.write("x\n");
    output.close();
    e2e::Ending ending = session.finish();
    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << e2e::visible(session.screen());
    EXPECT_EQ(session.pendingInput(), 0) << "keys left for the shell";
    EXPECT_EQ(session.screen().find("LEAK"), std::string::npos) << e2e::visible(session.screen());
}

} // namespace
