// The reply line as pure state machines: terminal bytes to keys, keys to the
// edited line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/reply.h"

namespace {

using library::Key;
using library::KeyDecoder;
using library::KeyKind;
using library::ReplyEditor;

const char* kindName(KeyKind kind)
{
    switch (kind) {
    case KeyKind::None: return "None";
    case KeyKind::Character: return "Character";
    case KeyKind::Enter: return "Enter";
    case KeyKind::Backspace: return "Backspace";
    case KeyKind::EraseLine: return "EraseLine";
    case KeyKind::CopyOne: return "CopyOne";
    case KeyKind::CopyRest: return "CopyRest";
    case KeyKind::Break: return "Break";
    }
    return "?";
}

// The kind a lone byte gives on a fresh decoder.
KeyKind expectedKind(int b, bool cp866)
{
    if (b >= 32 && b < 127) return KeyKind::Character;
    switch (b) {
    case 13: case 10: return KeyKind::Enter;
    case 127: case 8: case 19: return KeyKind::Backspace;
    case 1: return KeyKind::EraseLine;
    case 4: return KeyKind::CopyOne;
    case 6: return KeyKind::CopyRest;
    case 3: return KeyKind::Break;
    default: break;
    }
    if (b >= 128 && cp866) return KeyKind::Character;
    return KeyKind::None; // other control keys; a UTF-8 lead byte waits for more
}

TEST(KeyDecoder, EveryLoneByte)
{
    for (bool cp866 : {false, true}) {
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(std::to_string(b) + (cp866 ? " cp866" : " utf-8"));
            KeyDecoder decoder(cp866);
            Key key = decoder.feed(static_cast<unsigned char>(b), 0);
            EXPECT_STREQ(kindName(key.kind), kindName(expectedKind(b, cp866)));
            if (key.kind == KeyKind::Character) {
                EXPECT_EQ(key.character, b);
            }
            EXPECT_EQ(decoder.awaitingEscape(), b == 27);
        }
    }
}

// An Esc stands alone once `togetherMs` have passed with no byte after it;
// the caller learns from `waitMs` how long it may wait for one.
TEST(KeyDecoder, EscapeAloneOnlyAfterTheWait)
{
    KeyDecoder decoder;
    EXPECT_EQ(decoder.expire(1000).kind, KeyKind::None); // nothing waits
    EXPECT_EQ(decoder.waitMs(1000), -1);
    EXPECT_EQ(decoder.feed(27, 1000).kind, KeyKind::None);
    EXPECT_TRUE(decoder.awaitingEscape());
    EXPECT_EQ(decoder.waitMs(1000), 50);
    EXPECT_EQ(decoder.waitMs(1030), 20);
    EXPECT_EQ(decoder.expire(1049).kind, KeyKind::None);
    EXPECT_TRUE(decoder.awaitingEscape());
    EXPECT_EQ(decoder.waitMs(1070), 0);
    EXPECT_EQ(decoder.expire(1050).kind, KeyKind::EraseLine);
    EXPECT_FALSE(decoder.awaitingEscape());
    EXPECT_EQ(decoder.expire(2000).kind, KeyKind::None);
    EXPECT_EQ(decoder.feed('a', 2000).kind, KeyKind::Character);
}

// Ctrl-C right behind an Esc, or inside an unfinished escape sequence, is
// still a break.
TEST(KeyDecoder, BreakRightAfterAnEscapeIsABreak)
{
    const std::string prefixes[] = {"\x1b", "\x1bO", "\x1b[", "\x1b[1;", "\x1b\x1b", "\x1b\x1b[", "\x1b[["};
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(::testing::PrintToString(prefix));
        KeyDecoder decoder;
        for (char c : prefix) decoder.feed(static_cast<unsigned char>(c), 0);
        EXPECT_STREQ(kindName(decoder.feed(3, 0).kind), "Break");
    }
}

// In a script: time passes before the next byte. A long pause is more than
// `togetherMs`, a short one less.
constexpr char longPause = '\0';   // 100 ms
constexpr char shortPause = '\x1d'; // 30 ms

struct Typed {
    std::vector<std::string> lines; // lines ended by Enter
    std::string pending;            // the line being edited at the end
    std::string log;                // echo as bytes, erasures "{-n}", Enter "{enter}"
};

Typed type(std::string_view script, bool cp866 = false)
{
    KeyDecoder decoder(cp866);
    ReplyEditor editor;
    editor.start();
    Typed typed;
    std::int64_t now = 0;
    auto apply = [&](Key key) {
        library::Edit edit = editor.feed(key);
        if (edit.erased > 0) typed.log += "{-" + std::to_string(edit.erased) + "}";
        typed.log.append(edit.shown);
        if (edit.done) {
            typed.log += "{enter}";
            typed.lines.emplace_back(editor.line());
            editor.start();
        }
    };
    for (char c : script) {
        if (c == longPause || c == shortPause) {
            now += c == longPause ? 100 : 30;
            continue;
        }
        apply(decoder.expire(now));
        apply(decoder.feed(static_cast<unsigned char>(c), now));
        apply(decoder.next());
    }
    apply(decoder.expire(now + 1000));
    typed.pending = std::string(editor.line());
    return typed;
}

struct ScriptCase {
    std::string_view script;
    std::vector<std::string> lines;
    std::string log;
};

void checkScripts(const ScriptCase* cases, std::size_t count, bool cp866 = false)
{
    for (std::size_t i = 0; i < count; ++i) {
        const ScriptCase& c = cases[i];
        SCOPED_TRACE(::testing::PrintToString(std::string(c.script)));
        Typed typed = type(c.script, cp866);
        EXPECT_EQ(typed.lines, c.lines);
        EXPECT_EQ(typed.log, c.log);
        EXPECT_EQ(typed.pending, "");
    }
}

using namespace std::string_view_literals;

TEST(ReplyEditor, EnterAndLineEnds)
{
    const ScriptCase cases[] = {
        {"yes\r", {"yes"}, "yes{enter}"},
        {"\r", {""}, "{enter}"},
        {"\n", {""}, "{enter}"},
        {"\r\n", {""}, "{enter}"},            // CR LF: one Enter
        {"a\r\nb\r\n", {"a", "b"}, "a{enter}b{enter}"},
        {"x\r\x1d\n"sv, {"x"}, "x{enter}"},                  // the LF within 50 ms: still one Enter
        {"x\r\0\n"sv, {"x", ""}, "x{enter}{enter}"},         // a late LF is an Enter of its own
        {"x\r\0\ny\r"sv, {"x", "", "y"}, "x{enter}{enter}y{enter}"},
        {"x\r\x1d\x1d\n"sv, {"x", ""}, "x{enter}{enter}"},  // 60 ms: late
        {"\r\r", {"", ""}, "{enter}{enter}"},
        {"\n\n", {"", ""}, "{enter}{enter}"},
        {"\n\r", {"", ""}, "{enter}{enter}"},
        {"\r\n\n", {"", ""}, "{enter}{enter}"},
        {" y \r", {" y "}, " y {enter}"},
    };
    checkScripts(cases, std::size(cases));
}

TEST(ReplyEditor, ErasingKeys)
{
    const ScriptCase cases[] = {
        {"ab\x7f\r", {"a"}, "ab{-1}{enter}"},
        {"ab\x08\r", {"a"}, "ab{-1}{enter}"},
        {"ab\x13\r", {"a"}, "ab{-1}{enter}"},          // Ctrl-S
        {"a\x7f\x7f\x08\x13" "b\r", {"b"}, "a{-1}b{enter}"}, // nothing more to erase
        {"abc\x1b\0d\r"sv, {"d"}, "abc{-3}d{enter}"},   // Esc alone
        {"abc\x01" "d\r", {"d"}, "abc{-3}d{enter}"},    // Ctrl-A
        {"\x1b\0\x01\r"sv, {""}, "{enter}"},
        {"ab\x1b\x1b\0c\r"sv, {"c"}, "ab{-2}c{enter}"}, // Esc Esc together: the second stands alone
        {"ab\x1b\0\x1b\0c\r"sv, {"c"}, "ab{-2}c{enter}"}, // two Escs apart: two erasures, the second of nothing
        {"ab\x1b\x1d\x1d[A\r"sv, {"[A"}, "ab{-2}[A{enter}"}, // 60 ms after the Esc: no sequence
        {"ab\x1b\x1d[A\r"sv, {"ab"}, "ab{enter}"},        // 30 ms after it: a cursor key
    };
    checkScripts(cases, std::size(cases));
}

TEST(ReplyEditor, EscapeSequencesAreIgnored)
{
    const ScriptCase cases[] = {
        {"a\x1b[Ab\x1b[1;5Cc\x1bOPd\x1b[15~e\r", {"abcde"}, "abcde{enter}"},
        {"\x1b[D\x1b[3~\x1bOA\x1b[200~y\r", {"y"}, "y{enter}"},
        // Esc and a key that begins no sequence: the Esc erases, the key counts
        // (also Alt-x, which is just that pair).
        {"ab\x1bxy\r", {"xy"}, "ab{-2}xy{enter}"},
        {"ab\x1b\ry\r", {"", "y"}, "ab{-2}{enter}y{enter}"},
        // The Linux console's F1-F5.
        {"a\x1b[[Ab\x1b[[Bc\x1b[[Cd\x1b[[De\x1b[[Ef\r", {"abcdef"}, "abcdef{enter}"},
        {"\x1b[[\x7f\r", {""}, "{enter}"},  // cut short by a control key, which still counts
        // Behind a Meta prefix: Meta-Up, Meta-Ctrl-Right, Meta-F1, Meta-F1 of the Linux console.
        {"ab\x1b\x1b[Ac\r", {"abc"}, "abc{enter}"},
        {"a\x1b\x1b[1;5Cb\x1b\x1bOPc\x1b\x1b[[Ad\r", {"abcd"}, "abcd{enter}"},
        {"a\x1b\x1bxb\r", {"xb"}, "a{-1}xb{enter}"},  // Esc Esc and a key
    };
    checkScripts(cases, std::size(cases));
}

TEST(ReplyEditor, OtherControlKeysAreIgnored)
{
    for (int b = 0; b < 32; ++b) {
        if (b == 1 || b == 3 || b == 4 || b == 6 || b == 8 || b == 10 || b == 13 || b == 19 || b == 27) continue;
        SCOPED_TRACE(b);
        std::string script = "a";
        script += static_cast<char>(b);
        script += "b\r";
        KeyDecoder decoder;
        ReplyEditor editor;
        editor.start();
        bool done = false;
        for (char c : script) done = editor.feed(decoder.feed(static_cast<unsigned char>(c), 0)).done;
        EXPECT_TRUE(done);
        EXPECT_EQ(editor.line(), "ab");
    }
}

TEST(ReplyEditor, Utf8LettersBecomeTheirCodePageByte)
{
    const ScriptCase cases[] = {
        {"Да\r", {"\x84\xa0"}, "\x84\xa0{enter}"},
        {"Нет\r", {"\x8d\xa5\xe2"}, "\x8d\xa5\xe2{enter}"},
        {"Ёё\r", {"\xf0\xf1"}, "\xf0\xf1{enter}"},
        {"я\x7f\r", {""}, "\xef{-1}{enter}"},        // one character, one erasure
        {"a€é\xe2\x80" "b\r", {"ab"}, "ab{enter}"},  // no code page byte; a cut sequence
        {"a\xd0" "b\r", {"ab"}, "ab{enter}"},
        {"a\x90" "b\r", {"ab"}, "ab{enter}"},         // a stray continuation byte
    };
    checkScripts(cases, std::size(cases));
}

TEST(ReplyEditor, Cp866KeyboardSendsItsBytes)
{
    const ScriptCase cases[] = {
        {"\x84\xa0\r", {"\x84\xa0"}, "\x84\xa0{enter}"},
        {"\xd0\x94\xff\r", {"\xd0\x94\xff"}, "\xd0\x94\xff{enter}"},
        {"\x84\x7f\r", {""}, "\x84{-1}{enter}"},
    };
    checkScripts(cases, std::size(cases), true);
}

TEST(ReplyEditor, At126CharactersFurtherOnesAreIgnored)
{
    struct Case {
        std::string script;
        std::string line;
    };
    const std::string x125(125, 'x'), x126(126, 'x');
    const Case cases[] = {
        {x126 + "\r", x126},
        {x126 + "yz\r", x126},
        {x125 + "Дa\r", x125 + "\x84"},
        {x126 + "\x7f" "y\r", x125 + "y"},
        {x126 + "\x7f" "yz\r", x125 + "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.size());
        Typed typed = type(c.script);
        ASSERT_EQ(typed.lines.size(), 1u);
        EXPECT_EQ(typed.lines[0], c.line);
        // Nothing ignored is echoed.
        EXPECT_EQ(typed.log.find("z"), std::string::npos);
    }
}

TEST(ReplyEditor, CopyingFromThePreviousLine)
{
    const ScriptCase cases[] = {
        {"\x04\x06\r", {""}, "{enter}"},                                     // no previous line
        {"hello\r\x04\x04\r", {"hello", "he"}, "hello{enter}he{enter}"},
        {"hello\r\x06\r", {"hello", "hello"}, "hello{enter}hello{enter}"},
        {"hello\rab\x06\r", {"hello", "abllo"}, "hello{enter}abllo{enter}"}, // the rest from the current position
        {"hello\rab\x04\r", {"hello", "abl"}, "hello{enter}abl{enter}"},
        {"hi\rxyz\x04\x06\r", {"hi", "xyz"}, "hi{enter}xyz{enter}"},         // past its end: nothing
        {"hi\r\x06\x06\x04\r", {"hi", "hi"}, "hi{enter}hi{enter}"},
        {"one\rtwo\r\x06\r", {"one", "two", "two"}, "one{enter}two{enter}two{enter}"},
        {"hello\r\r\x06\r", {"hello", "", ""}, "hello{enter}{enter}{enter}"}, // the empty line is the previous one
        {"hello\rab\x7f\x7f\x06\r", {"hello", "hello"}, "hello{enter}ab{-1}{-1}hello{enter}"},
    };
    checkScripts(cases, std::size(cases));
}

TEST(ReplyEditor, CopyStopsAt126Characters)
{
    Typed typed = type(std::string(126, 'p') + "\r" + "yy\x06\r");
    ASSERT_EQ(typed.lines.size(), 2u);
    EXPECT_EQ(typed.lines[1], "yy" + std::string(124, 'p'));
}

TEST(ReplyEditor, BreakLeavesTheLineAlone)
{
    KeyDecoder decoder;
    ReplyEditor editor;
    editor.start();
    editor.feed(decoder.feed('a', 0));
    Key key = decoder.feed(3, 0);
    EXPECT_EQ(key.kind, KeyKind::Break);
    library::Edit edit = editor.feed(key);
    EXPECT_FALSE(edit.done);
    EXPECT_EQ(edit.erased, 0u);
    EXPECT_EQ(editor.line(), "a");
}

} // namespace

namespace {

// Bytes as the console finds them waiting: each with the time it arrived,
// all read together long after. The decoder goes by the arrival times.
struct Arrived {
    char byte;
    std::int64_t atMs;
};

struct ArrivalCase {
    const char* name;
    std::vector<Arrived> bytes;
    std::vector<std::string> lines; // lines ended by Enter, one question after another
};

std::vector<std::string> replyLinesOf(const std::vector<Arrived>& bytes)
{
    KeyDecoder decoder;
    ReplyEditor editor;
    editor.start();
    std::vector<std::string> lines;
    auto apply = [&](Key key) {
        if (editor.feed(key).done) {
            lines.emplace_back(editor.line());
            editor.start(); // the next question
        }
    };
    const std::int64_t readAt = 5000;
    for (const Arrived& b : bytes) {
        // Read at once: an Esc that waits is already past its wait.
        EXPECT_LE(decoder.waitMs(readAt), 0);
        apply(decoder.expire(b.atMs));
        apply(decoder.feed(static_cast<unsigned char>(b.byte), b.atMs));
        apply(decoder.next());
    }
    apply(decoder.expire(readAt));
    return lines;
}

} // namespace

TEST(KeyDecoder, TypedAheadKeysGoByTheirArrival)
{
    const ArrivalCase cases[] = {
        {"CR LF together, the LF read at the next question", {{'y', 0}, {'\r', 0}, {'\n', 0}, {'n', 900}, {'\r', 900}}, {"y", "n"}},
        {"an LF that came later", {{'y', 0}, {'\r', 0}, {'\n', 400}}, {"y", ""}},
        {"Esc, then a key half a second later", {{'n', 0}, {'\x1b', 100}, {'y', 600}, {'\r', 600}}, {"y"}},
        {"Esc and a key together: still two keys", {{'n', 0}, {'\x1b', 100}, {'y', 110}, {'\r', 600}}, {"y"}},
        {"a cursor key together", {{'\x1b', 0}, {'[', 0}, {'A', 0}, {'y', 0}, {'\r', 0}}, {"y"}},
        {"Esc, then '[' late: no sequence", {{'\x1b', 0}, {'[', 300}, {'A', 300}, {'\r', 300}}, {"[A"}},
        {"Esc last of all: it stands alone", {{'y', 0}, {'\r', 0}, {'n', 0}, {'\x1b', 0}}, {"y"}},
    };
    for (const ArrivalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replyLinesOf(c.bytes), c.lines);
    }
}
