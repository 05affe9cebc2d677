// The reply line over arbitrary key bytes, twice: the key decoder and the
// editor driven directly, with the screen that their edits draw kept beside
// the line; then the same keys through readReply on a scripted terminal,
// which must return the same replies, end on Ctrl-C with exit code 255 and
// send nothing to the screen that could act on a terminal.
//
// Input: byte 0 holds flags (bit 0: code page 866 keyboard; bit 1: the bytes
// 0x1C and 0x1D stand for a wait that runs out and a Ctrl-C signal), the
// rest are keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "library/console.h"
#include "library/reply.h"
#include "support/run_capture.h"

namespace {

using library::Key;
using library::KeyKind;
using testing_support::FakeTerminal;
using testing_support::RunEnded;

constexpr unsigned char waitKey = 0x1C;
constexpr unsigned char signalKey = 0x1D;

bool printable(unsigned char b) { return b >= 32 && b != 127; }

// The replies the keys give: one per Enter, one more when the keys run out
// (the keyboard is gone), unless a Ctrl-C ends it first.
struct Replies {
    std::vector<char> firsts;
    bool broken = false;
};

Replies driveDirectly(std::string_view keys, bool cp866, bool specials)
{
    library::KeyDecoder decoder(cp866);
    library::ReplyEditor editor;
    editor.start();
    std::string screen; // what the edits have drawn since the line started
    Replies replies;
    auto apply = [&](Key key) {
        if (key.kind == KeyKind::Character) FUZZ_CHECK(printable(key.character), "key character %d", key.character);
        library::Edit edit = editor.feed(key);
        FUZZ_CHECK(edit.erased <= screen.size(), "erases %zu of %zu characters", edit.erased, screen.size());
        screen.resize(screen.size() - edit.erased);
        screen.append(edit.shown);
        std::string_view line = editor.line();
        FUZZ_CHECK(line.size() <= library::ReplyEditor::capacity, "a line of %zu characters", line.size());
        FUZZ_CHECK(screen == line, "the screen and the line differ");
        for (char c : line) FUZZ_CHECK(printable(static_cast<unsigned char>(c)), "a control byte in the line");
        if (edit.done) {
            replies.firsts.push_back(line.empty() ? '\r' : line.front());
            editor.start();
            screen.clear();
        }
    };
    // The scripted terminal's clock: keys arrive together, a wait lets a
    // second pass (as FakeTerminal::typePause does).
    std::int64_t now = 0;
    for (char c : keys) {
        auto b = static_cast<unsigned char>(c);
        Key key;
        if (specials && b == waitKey) {
            now += 1000;
            apply(decoder.expire(now));
            FUZZ_CHECK(!decoder.awaitingEscape());
            continue;
        }
        apply(decoder.expire(now));
        if (specials && b == signalKey) key = {KeyKind::Break};
        else key = decoder.feed(b, now);
        if (key.kind == KeyKind::Break) {
            replies.broken = true;
            return replies;
        }
        apply(key);
        apply(decoder.next());
    }
    apply({KeyKind::Enter});
    return replies;
}

// Nothing that reaches the screen may act on a terminal: UTF-8 without
// control characters, apart from CR and LF.
void checkScreen(const std::string& screen, bool cp866)
{
    for (std::size_t i = 0; i < screen.size(); ++i) {
        auto b = static_cast<unsigned char>(screen[i]);
        FUZZ_CHECK(b == 10 || b == 13 || (b >= 32 && b != 127), "control byte %d reached the screen", b);
        if (cp866 || b < 0x80) continue;
        std::size_t extra = b >= 0xE0 ? 2 : 1;
        FUZZ_CHECK(b >= 0xC2 && b < 0xF0 && i + extra < screen.size(), "bad UTF-8 lead byte");
        for (std::size_t k = 1; k <= extra; ++k)
            FUZZ_CHECK((static_cast<unsigned char>(screen[i + k]) & 0xC0) == 0x80, "bad UTF-8 continuation");
        i += extra;
    }
}

std::optional<FakeTerminal> terminal;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const bool cp866 = data[0] & 1;
    const bool specials = data[0] & 2;
    std::string_view keys(reinterpret_cast<const char*>(data) + 1, size - 1);
    Replies expected = driveDirectly(keys, cp866, specials);

    terminal.emplace(true, cp866);
    library::Console console(*terminal, testing_support::endByThrowing);
    for (char c : keys) {
        auto b = static_cast<unsigned char>(c);
        if (specials && b == waitKey) terminal->typePause();
        else if (specials && b == signalKey) terminal->typeBreakSignal();
        else terminal->type(std::string_view(&c, 1));
    }
    std::size_t replies = 0;
    try {
        for (; replies < expected.firsts.size() + (expected.broken ? 1 : 0); ++replies) {
            char reply = console.readReply();
            FUZZ_CHECK(replies < expected.firsts.size(), "readReply returned where Ctrl-C must end the run");
            FUZZ_CHECK(reply == expected.firsts[replies], "reply %zu is %d, expected %d", replies, reply,
                       expected.firsts[replies]);
            FUZZ_CHECK(terminal->log().ends_with("{/reply}\r\n"));
        }
    } catch (const RunEnded& ended) {
        FUZZ_CHECK(expected.broken && replies == expected.firsts.size(), "the run ended at reply %zu", replies);
        FUZZ_CHECK(ended.exitCode == 255);
        FUZZ_CHECK(terminal->log().ends_with("{discard}^C\r\n{restore}"), "the break's end: %s",
                   terminal->log().c_str());
    }
    FUZZ_CHECK(!expected.broken || replies == expected.firsts.size(), "Ctrl-C did not end the run");
    checkScreen(terminal->screen(), cp866);
    return 0;
}
