#include "library/console.h"

#include <cstddef>
#include <cstdint>

#include "library/codepage.h"
#include "library/messages.h"
#include "library/signalstate.h"
#include "library/terminal.h"

namespace library {
namespace {

// On a code page 866 display the bytes pass as they are, but control bytes
// would act on the terminal and the no-break space looks like a space: they
// show as '?'.
constexpr char cp866Shown(unsigned char b)
{
    if (b == 10 || b == 13 || (b >= 32 && b != 127 && b != 255)) return static_cast<char>(b);
    return '?';
}

} // namespace

// Converts code page 866 text for the display and writes it in as few
// requests as the buffer allows.
void Console::show(std::string_view text)
{
    Terminal& screen = terminal_;
    char buffer[1024];
    std::size_t used = 0;
    const bool asIs = screen.showsCp866();
    const bool log = !screen.present();
    for (char c : text) {
        if (used + 4 > sizeof buffer) {
            screen.write(std::string_view(buffer, used));
            used = 0;
        }
        auto b = static_cast<unsigned char>(c);
        if (log) {
            if (carriageReturnHeld_ && b != '\n') buffer[used++] = '\r';
            carriageReturnHeld_ = b == '\r';
            if (carriageReturnHeld_) continue;
        }
        if (asIs) {
            buffer[used++] = cp866Shown(b);
        } else {
            const Utf8Glyph& glyph = utf8Glyphs[b];
            for (unsigned i = 0; i < glyph.size; ++i) buffer[used++] = glyph.bytes[i];
        }
    }
    if (used > 0) screen.write(std::string_view(buffer, used));
    if (!text.empty()) lineOpen_ = log ? carriageReturnHeld_ || buffer[used - 1] != '\n' : text.back() != '\n';
}

void Console::keyboardBreak()
{
    breakSignalled = 0;
    // The run ends: nothing is drawn again before the "^C".
    terminal_.shownSettled();
    terminal_.discardInput();
    show(messages::keyboardBreak);
    endProcess(255);
}

// A Ctrl-C that came as a signal takes effect here, before the call's own work.
Terminal& Console::ready()
{
    if (breakSignalled) keyboardBreak();
    return terminal_;
}

// Text shown after a reply begins anew what a resume draws again: that
// question was answered. A reply read again at once belongs to the same one.
Terminal& Console::readyToShow()
{
    Terminal& screen = ready();
    if (replyEnded_) {
        replyEnded_ = false;
        screen.shownSettled();
    }
    return screen;
}

void Console::setTextColour(int colour) { readyToShow().setColour(colour); }

void Console::writeText(std::string_view text)
{
    readyToShow();
    if (!text.empty()) show(text);
}

void Console::writeLine(std::string_view text)
{
    readyToShow();
    // One request for the text and its line end when they fit together.
    char buffer[258];
    if (text.size() + 2 <= sizeof buffer) {
        std::size_t i = 0;
        for (char c : text) buffer[i++] = c;
        buffer[i++] = '\r';
        buffer[i++] = '\n';
        show(std::string_view(buffer, i));
    } else {
        show(text);
        show("\r\n");
    }
}

void Console::writeLineMarked(std::string_view text, std::size_t begin, std::size_t end)
{
    Terminal& screen = readyToShow();
    if (end > text.size()) end = text.size();
    if (begin >= end || !screen.coloursShown()) return writeLine(text);
    show(text.substr(0, begin));
    screen.setReverse(true);
    show(text.substr(begin, end - begin));
    screen.setReverse(false);
    show(text.substr(end));
    show("\r\n");
}

char Console::readReply()
{
    Terminal& screen = ready();
    if (!decoderReady_) {
        decoder_ = KeyDecoder(screen.showsCp866());
        decoderReady_ = true;
    }
    editor_.start();
    screen.beginReply();
    // True when the key ended the line.
    auto apply = [&](Key key) {
        if (key.kind == KeyKind::Break) keyboardBreak();
        Edit edit = editor_.feed(key);
        if (edit.erased > 0) screen.erase(edit.erased);
        if (!edit.shown.empty()) show(edit.shown);
        return edit.done;
    };
    for (;;) {
        int byte = screen.readKey(decoder_.waitMs(screen.clockMs()));
        std::int64_t at = screen.arrivalMs();
        apply(decoder_.expire(at));
        if (byte == Terminal::noKey) continue;
        Key key;
        if (byte == Terminal::breakKey) key = {KeyKind::Break};
        else if (byte == Terminal::keyboardGone) key = {KeyKind::Enter};
        else key = decoder_.feed(static_cast<unsigned char>(byte), at);
        if (apply(key) || apply(decoder_.next())) break;
    }
    screen.endReply();
    show("\r\n");
    replyEnded_ = true;
    std::string_view line = editor_.line();
    return line.empty() ? '\r' : line.front();
}

void Console::beep(int, int)
{
    // The tone's pitch and length are the terminal's: a bell is what a
    // terminal can sound.
    readyToShow().beep();
}

void Console::actOnPendingBreak()
{
    if (breakSignalled) keyboardBreak();
}

void Console::actOnBreakOrLostTerminal()
{
    if (breakSignalled || terminal_.lost()) keyboardBreak();
}

bool Console::coloursShown() const { return terminal_.coloursShown(); }

void Console::endProcess(int exitCode)
{
    // A judge's log gets whole lines, and a shell's prompt starts on a line
    // of its own.
    if (lineOpen_) {
        carriageReturnHeld_ = false;
        lineOpen_ = false;
        terminal_.shownSettled();
        terminal_.write(terminal_.present() ? "\r\n" : "\n");
    }
    terminal_.restore();
    library::endProcess(exitCode, end_);
}

} // namespace library
