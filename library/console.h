// The operator's text console: coloured text at the cursor, the reply line,
// the speaker, on a terminal (the process's own, or a scripted one in tests).
// Ctrl-C, at any time, ends the process with exit code 255 at the next
// console call or `actOnPendingBreak`.
#pragma once

#include <string_view>

#include "library/colour.h"
#include "library/process.h"
#include "library/reply.h"

namespace library {

class Terminal;

class Console {
public:
    // The console on `terminal`; `end`, when given, takes the place of the
    // real end of the process.
    explicit Console(Terminal& terminal, ProcessEnd end = nullptr) : terminal_(terminal), end_(end) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Foreground of all later text (0..15); the background stays.
    void setTextColour(int colour);
    // Code page 866 text at the cursor. 13 and 10 move the cursor; every
    // other byte shows as a character, control bytes as their screen glyphs.
    void writeText(std::string_view text);
    // The text, then 13 and 10.
    void writeLine(std::string_view text);
    // The same with the text's bytes [begin, end) in reverse video, where
    // colours are shown; elsewhere exactly `writeLine`.
    void writeLineMarked(std::string_view text, std::size_t begin, std::size_t end);
    // One edited line from the keyboard: its first character, or 13 when it
    // is empty. Without a keyboard every line is empty.
    char readReply();
    void beep(int frequencyHz, int durationMs);

    // A Ctrl-C that is pending takes effect now, as at a console call: input
    // discarded, "^C" and a line break shown, exit code 255. Otherwise returns.
    void actOnPendingBreak();
    // The same, and a terminal that the run had and lost (a hangup) is a
    // break too. Asks the system: for the step before a verdict, not for
    // every line.
    void actOnBreakOrLostTerminal();

    // True when colours reach the screen; where they do not, texts that
    // colour alone would explain must say it in words.
    bool coloursShown() const;

    // Every end of the process: the last line written gets its line end;
    // the terminal's modes and colours are put back.
    [[noreturn]] void endProcess(int exitCode);

private:
    Terminal& ready();
    Terminal& readyToShow();
    void show(std::string_view text);
    [[noreturn]] void keyboardBreak();

    Terminal& terminal_;
    ProcessEnd end_;
    KeyDecoder decoder_;
    bool decoderReady_ = false; // the decoder waits for the display's code page
    ReplyEditor editor_;
    // Without a terminal the text goes to a judge's log, line by line: a CR
    // LF is written as LF. A CR at the end of a text waits to see whether an
    // LF follows. `lineOpen_` says that the last text written has no line end.
    bool carriageReturnHeld_ = false;
    bool lineOpen_ = false;
    // A reply ended, and nothing was shown since.
    bool replyEnded_ = false;
};

} // namespace library
