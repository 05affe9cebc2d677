#include "library/console.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "library/codepage.h"
#include "library/messages.h"
#include "library/process.h"
#include "library/reply.h"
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

Terminal* bound = nullptr;
KeyDecoder decoder;
bool decoderReady = false;
ReplyEditor editor;

// Without a terminal the text goes to a judge's log, line by line: a CR LF
// is written as LF. A CR at the end of a text waits to see whether an LF
// follows. `lineOpen` says that the last text written has no line end yet.
bool carriageReturnHeld = false;
bool lineOpen = false;

Terminal& terminal()
{
    if (bound == nullptr) {
        bound = &systemTerminal();
        setBeforeEnd(restoreConsole);
    }
    return *bound;
}

// Converts code page 866 text for the display and writes it in as few
// requests as the buffer allows.
void show(Terminal& screen, std::string_view text)
{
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
            if (carriageReturnHeld && b != '\n') buffer[used++] = '\r';
            carriageReturnHeld = b == '\r';
            if (carriageReturnHeld) continue;
        }
        if (asIs) {
            buffer[used++] = cp866Shown(b);
        } else {
            const Utf8Glyph& glyph = utf8Glyphs[b];
            for (unsigned i = 0; i < glyph.size; ++i) buffer[used++] = glyph.bytes[i];
        }
    }
    if (used > 0) screen.write(std::string_view(buffer, used));
    if (!text.empty()) lineOpen = log ? carriageReturnHeld || buffer[used - 1] != '\n' : text.back() != '\n';
}

// The end of a run: its last line gets its line end, so that what comes
// next (a shell's prompt, a judge's next text) starts on a line of its own.
void endLastLine(Terminal& screen)
{
    if (!lineOpen) return;
    carriageReturnHeld = false;
    lineOpen = false;
    screen.write(screen.present() ? "\r\n" : "\n");
}

[[noreturn]] void keyboardBreak(Terminal& screen)
{
    breakSignalled = 0;
    screen.discardInput();
    show(screen, messages::keyboardBreak);
    endProcess(255);
}

// A Ctrl-C that came as a signal takes effect here, before the call's own work.
Terminal& console()
{
    Terminal& screen = terminal();
    if (breakSignalled) keyboardBreak(screen);
    return screen;
}

} // namespace

void setTextColour(int colour) { console().setColour(colour); }

void writeText(std::string_view text)
{
    Terminal& screen = console();
    if (!text.empty()) show(screen, text);
}

void writeLine(std::string_view text)
{
    Terminal& screen = console();
    // One request for the text and its line end when they fit together.
    char buffer[258];
    if (text.size() + 2 <= sizeof buffer) {
        std::size_t i = 0;
        for (char c : text) buffer[i++] = c;
        buffer[i++] = '\r';
        buffer[i++] = '\n';
        show(screen, std::string_view(buffer, i));
    } else {
        show(screen, text);
        show(screen, "\r\n");
    }
}

char readReply()
{
    Terminal& screen = console();
    if (!decoderReady) {
        decoder = KeyDecoder(screen.showsCp866());
        decoderReady = true;
    }
    editor.start();
    screen.beginReply();
    // True when the key ended the line.
    auto apply = [&](Key key) {
        if (key.kind == KeyKind::Break) keyboardBreak(screen);
        Edit edit = editor.feed(key);
        if (edit.erased > 0) screen.erase(edit.erased);
        if (!edit.shown.empty()) show(screen, edit.shown);
        return edit.done;
    };
    for (;;) {
        int byte = screen.readKey(decoder.waitMs(screen.clockMs()));
        std::int64_t at = screen.arrivalMs();
        apply(decoder.expire(at));
        if (byte == Terminal::noKey) continue;
        Key key;
        if (byte == Terminal::breakKey) key = {KeyKind::Break};
        else if (byte == Terminal::keyboardGone) key = {KeyKind::Enter};
        else key = decoder.feed(static_cast<unsigned char>(byte), at);
        if (apply(key)) break;
    }
    screen.endReply();
    show(screen, "\r\n");
    std::string_view line = editor.line();
    return line.empty() ? '\r' : line.front();
}

void beep(int, int)
{
    // The tone's pitch and length are the terminal's: a bell is what a
    // terminal can sound.
    console().beep();
}

void actOnPendingBreak()
{
    if (breakSignalled) keyboardBreak(terminal());
}

void actOnBreakOrLostTerminal()
{
    Terminal& screen = terminal();
    if (breakSignalled || screen.lost()) keyboardBreak(screen);
}

bool coloursShown() { return terminal().coloursShown(); }

void prepareConsole()
{
    keepStandardStreamsOpen();
    prepareSignals();
    terminal();
}

void restoreConsole()
{
    if (bound == nullptr) return;
    endLastLine(*bound);
    bound->restore();
}

void bindTerminal(Terminal& screen)
{
    bound = &screen;
    setBeforeEnd(restoreConsole);
    decoderReady = false;
    editor = ReplyEditor();
    carriageReturnHeld = false;
    lineOpen = false;
    breakSignalled = 0;
}

} // namespace library
