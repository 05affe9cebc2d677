// The console through a scripted terminal: code page 866 text on UTF-8 and
// code page 866 displays, the reply line, Ctrl-C, and no terminal at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library/codepage.h"
#include "library/console.h"
#include "support/run_capture.h"

namespace {

using namespace testing_support;

// The UTF-8 that each code page 866 byte shows as; 10 and 13 stay control bytes.
std::string glyph(int b) { return library::utf8FromCp866(std::string(1, static_cast<char>(b))); }

class ConsoleTest : public ::testing::Test {
protected:
    FakeTerminal terminal;
    library::Console console{terminal, endByThrowing};
};


TEST_F(ConsoleTest, EveryByteAsItsGlyphOnAUtf8Display)
{
    std::string all, expected;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        terminal.clear();
        console.writeText(std::string(1, static_cast<char>(b)));
        EXPECT_EQ(terminal.log(), glyph(b));
        all += static_cast<char>(b);
        expected += glyph(b);
    }
    terminal.clear();
    console.writeText(all);
    EXPECT_EQ(terminal.screen(), expected);
}

TEST(Console, EveryByteOnACp866Display)
{
    FakeTerminal cp866(true, true);
    library::Console console(cp866, endByThrowing);
    std::string all, expected;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        bool passes = b == 10 || b == 13 || (b >= 32 && b != 127 && b != 255);
        expected += passes ? static_cast<char>(b) : '?';
    }
    console.writeText(all);
    EXPECT_EQ(cp866.log(), expected);
}

TEST_F(ConsoleTest, LongTextsArriveWhole)
{
    // 2000 bytes of UTF-8 from 1000 letters, and a text of 5000 bytes.
    std::string letters(1000, '\x80'), shown;
    for (int i = 0; i < 1000; ++i) shown += "А";
    console.writeText(letters);
    EXPECT_EQ(terminal.screen(), shown);

    terminal.clear();
    std::string mixed;
    for (int i = 0; i < 5000; ++i) mixed += static_cast<char>(i % 256 == 26 ? 'z' : i % 256);
    std::string expected;
    for (char c : mixed) expected += glyph(static_cast<unsigned char>(c));
    console.writeText(mixed);
    EXPECT_EQ(terminal.screen(), expected);
}

TEST_F(ConsoleTest, WriteLineEndsWithCrLf)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"", "\r\n"},
        {"ok", "ok\r\n"},
        {"\x8e\xe8\xa8\xa1\xaa\xa0", "Ошибка\r\n"},
        {"a\r\nb", "a\r\nb\r\n"},
        {"\t\x07\x08", "○•◘\r\n"},
        {std::string(256, 'w'), std::string(256, 'w') + "\r\n"},
        {std::string(300, '\xdb'), [] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += "█";
             return s + "\r\n";
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        terminal.clear();
        console.writeLine(c.text);
        EXPECT_EQ(terminal.log(), c.shown);
    }
}

TEST_F(ConsoleTest, ColoursAndBeep)
{
    for (int colour = 0; colour < 16; ++colour) {
        SCOPED_TRACE(colour);
        terminal.clear();
        console.setTextColour(colour);
        console.writeText("x");
        std::string expected = "{";
        expected += std::to_string(colour);
        expected += "}x";
        EXPECT_EQ(terminal.log(), expected);
    }
    terminal.clear();
    console.beep(100, 30);
    EXPECT_EQ(terminal.log(), "{beep}");
}

TEST(Console, ReadReplyReturnsTheFirstCharacterOr13)
{
    struct Case {
        std::string keys;
        bool pauseAfter;   // the wait after the keys runs out, then `more`
        std::string more;
        char reply;
        std::string log;
    };
    const Case cases[] = {
        {"y\r", false, "", 'y', "{reply}y{/reply}\r\n"},
        {"Yes please\r", false, "", 'Y', "{reply}Yes please{/reply}\r\n"},
        {"\r", false, "", '\r', "{reply}{/reply}\r\n"},
        {"\n", false, "", '\r', "{reply}{/reply}\r\n"},
        {"  n\r", false, "", ' ', "{reply}  n{/reply}\r\n"},
        {"Да\r", false, "", '\x84', "{reply}Да{/reply}\r\n"},
        {"ab\x7f\x7fn\r", false, "", 'n', "{reply}ab{-1}{-1}n{/reply}\r\n"},
        {"abc\x01s\r", false, "", 's', "{reply}abc{-3}s{/reply}\r\n"},
        {"abc\x1b", true, "s\r", 's', "{reply}abc{-3}s{/reply}\r\n"},
        {"\x1b[A\x1bOBy\x1a\r", false, "", 'y', "{reply}y{/reply}\r\n"},
        {"n", false, "", 'n', "{reply}n{/reply}\r\n"}, // the keyboard goes away: the line ends
        {"", false, "", '\r', "{reply}{/reply}\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys + c.more));
        FakeTerminal terminal;
        library::Console console(terminal, endByThrowing);
        terminal.type(c.keys);
        if (c.pauseAfter) terminal.typePause();
        terminal.type(c.more);
        RunResult result = runUntilEnd([&] { EXPECT_EQ(console.readReply(), c.reply); });
        EXPECT_FALSE(result.ended);
        EXPECT_EQ(terminal.log(), c.log);
    }
}

TEST_F(ConsoleTest, SuccessiveReplies)
{
    // Keys typed ahead wait for their reply; CR LF is one Enter; Ctrl-F copies
    // the line entered before.
    terminal.type("yes\r\nnope\r\x06\r\x04\r");
    EXPECT_EQ(console.readReply(), 'y');
    EXPECT_EQ(console.readReply(), 'n');
    EXPECT_EQ(console.readReply(), 'n');
    EXPECT_EQ(console.readReply(), 'n');
    EXPECT_EQ(terminal.log(), "{reply}yes{/reply}\r\n{reply}nope{/reply}\r\n{reply}nope{/reply}\r\n{reply}n{/reply}\r\n");
}

// What a resume draws again is what was shown since the last answered
// question: a reply read again at once keeps the question, and the next text
// shown starts anew.
TEST_F(ConsoleTest, TextAfterAReplyStartsWhatAResumeDrawsAgain)
{
    console.writeText("question >");
    terminal.type("x\ry\r");
    console.readReply();
    console.readReply();
    EXPECT_EQ(terminal.settles(), 0);
    console.setTextColour(10);
    console.writeText("verdict");
    EXPECT_EQ(terminal.settles(), 1);
}

TEST(Console, Cp866DisplayEchoesBytes)
{
    FakeTerminal cp866(true, true);
    library::Console console(cp866, endByThrowing);
    cp866.type("\x84\xa0\r");
    EXPECT_EQ(console.readReply(), '\x84');
    EXPECT_EQ(cp866.log(), "{reply}\x84\xa0{/reply}\r\n");
}

TEST(Console, CtrlCWhileReading)
{
    const char* const kinds[] = {"key 3", "signal"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        FakeTerminal terminal;
        library::Console console(terminal, endByThrowing);
        terminal.type("ab");
        if (kind == kinds[0]) terminal.type("\x03");
        else terminal.typeBreakSignal();
        terminal.type("cd\r");
        RunResult result = runUntilEnd([&] { console.readReply(); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(terminal.log(), "{reply}ab{discard}^C\r\n{restore}");
    }
}

TEST(Console, PendingCtrlCTakesEffectAtTheNextConsoleCall)
{
    struct Case {
        const char* name;
        std::function<void(library::Console&)> call;
    };
    const Case cases[] = {
        {"writeText", [](library::Console& console) { console.writeText("x"); }},
        {"empty writeText", [](library::Console& console) { console.writeText(""); }},
        {"writeLine", [](library::Console& console) { console.writeLine("x"); }},
        {"setTextColour", [](library::Console& console) { console.setTextColour(10); }},
        {"beep", [](library::Console& console) { console.beep(100, 30); }},
        {"readReply", [](library::Console& console) { console.readReply(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal terminal;
        library::Console console(terminal, endByThrowing);
        terminal.type("y\r");
        terminal.signalBreak();
        RunResult result = runUntilEnd([&] { c.call(console); });
        EXPECT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(terminal.log(), "{discard}^C\r\n{restore}");
    }
}

TEST(Console, WithoutATerminalEveryReplyIsEmpty)
{
    FakeTerminal none(false);
    library::Console console(none, endByThrowing);
    none.type("yes\r");
    EXPECT_EQ(console.readReply(), '\r');
    EXPECT_EQ(console.readReply(), '\r');
    console.setTextColour(12);
    console.writeLine("\x8e\xaa");
    EXPECT_EQ(none.log(), "{reply}{/reply}\n{reply}{/reply}\nОк\n");
}

// Without a terminal the texts are a judge's log: CR LF becomes LF, also when
// the pair is split between two texts, and the run's last text gets a line
// end at the end of the process. A terminal gets the bytes as they are, and
// CR LF after a last text without a line end.
TEST(Console, WithoutATerminalLinesEndInLineFeeds)
{
    struct Case {
        std::vector<std::string> texts;
        std::string logged;   // without a terminal, up to the end of the process
        std::string onScreen; // with one
    };
    const std::vector<Case> cases = {
        {{}, "", ""},
        {{"ok  \r\n"}, "ok  \n", "ok  \r\n"},
        {{"a\r\nb\r\n"}, "a\nb\n", "a\r\nb\r\n"},
        {{"bits ", "bytes ", "dump "}, "bits bytes dump \n", "bits bytes dump \r\n"},
        {{"a\r", "\nb"}, "a\nb\n", "a\r\nb\r\n"},
        {{"a\r", "b"}, "a\rb\n", "a\rb\r\n"},       // a CR alone stays
        {{"a\r"}, "a\n", "a\r\r\n"},                 // a comment cut after its CR
        {{"a\r\r\n"}, "a\r\n", "a\r\r\n"},
        {{"a\n"}, "a\n", "a\n"},
        {{"a\n", ""}, "a\n", "a\n"},
        {{"^C", "\r\n"}, "^C\n", "^C\r\n"},
    };
    for (const Case& c : cases) {
        for (bool present : {false, true}) {
            SCOPED_TRACE(::testing::PrintToString(c.texts) + (present ? " terminal" : " no terminal"));
            FakeTerminal screen(present);
            library::Console console(screen, endByThrowing);
            for (const std::string& text : c.texts) console.writeText(text);
            EXPECT_TRUE(runUntilEnd([&] { console.endProcess(0); }).ended);
            EXPECT_EQ(screen.log(), (present ? c.onScreen : c.logged) + "{restore}");
        }
    }
}

TEST(Console, ColoursShownOnlyOnATerminalThatTakesThem)
{
    FakeTerminal colours;
    EXPECT_TRUE(library::Console(colours).coloursShown());
    FakeTerminal noColour;
    noColour.hideColours();
    EXPECT_FALSE(library::Console(noColour).coloursShown());
    FakeTerminal none(false);
    EXPECT_FALSE(library::Console(none).coloursShown());
}

TEST_F(ConsoleTest, PendingBreakTakesEffectAtTheCheckToo)
{
    RunResult quiet = runUntilEnd([&] { console.actOnPendingBreak(); });
    EXPECT_FALSE(quiet.ended);
    EXPECT_EQ(terminal.log(), "");

    terminal.type("y\r");
    terminal.signalBreak();
    RunResult result = runUntilEnd([&] { console.actOnPendingBreak(); });
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(terminal.log(), "{discard}^C\r\n{restore}");

    // Once acted on, the break is gone.
    terminal.clear();
    EXPECT_FALSE(runUntilEnd([&] { console.actOnPendingBreak(); }).ended);
}

// The keys of function and cursor keys that terminals send, whole or behind
// a Meta prefix, leave the reply alone; the Esc and CR LF rules go by the
// keys' arrival times.
TEST(Console, KeySequencesAndTimingAtTheReply)
{
    struct Step {
        std::string keys;
        int pauseMs; // after the keys
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<char> replies;
        std::string log;
    };
    const Case cases[] = {
        {"F1-F5 of the Linux console", {{"\x1b[[Ay\x1b[[B\x1b[[C\x1b[[D\x1b[[E\r", 0}}, {'y'}, "{reply}y{/reply}\r\n"},
        {"Meta and a cursor key", {{"n\x1b\x1b[Ay\r", 0}}, {'n'}, "{reply}ny{/reply}\r\n"},
        {"Meta and an F1", {{"\x1b\x1bOPy\r", 0}}, {'y'}, "{reply}y{/reply}\r\n"},
        {"Esc alone after its wait", {{"ab\x1b", 60}, {"y\r", 0}}, {'y'}, "{reply}ab{-2}y{/reply}\r\n"},
        {"Esc then a key too late for a sequence", {{"ab\x1b", 60}, {"[Ay\r", 0}}, {'['},
         "{reply}ab{-2}[Ay{/reply}\r\n"},
        {"Esc Esc then its wait", {{"ab\x1b\x1b", 60}, {"y\r", 0}}, {'y'}, "{reply}ab{-2}y{/reply}\r\n"},
        {"CR LF together", {{"n\r\ny\r", 0}}, {'n', 'y'}, "{reply}n{/reply}\r\n{reply}y{/reply}\r\n"},
        {"CR and LF 30 ms apart", {{"n\r", 30}, {"\ny\r", 0}}, {'n', 'y'},
         "{reply}n{/reply}\r\n{reply}y{/reply}\r\n"},
        {"a late LF is an Enter", {{"n\r", 1000}, {"\ny\r", 0}}, {'n', '\r', 'y'},
         "{reply}n{/reply}\r\n{reply}{/reply}\r\n{reply}y{/reply}\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerminal terminal;
        library::Console console(terminal, endByThrowing);
        for (const Step& step : c.steps) {
            terminal.type(step.keys);
            if (step.pauseMs > 0) terminal.typePause(step.pauseMs);
        }
        for (char reply : c.replies) EXPECT_EQ(console.readReply(), reply);
        EXPECT_EQ(terminal.log(), c.log);
    }
}

} // namespace
