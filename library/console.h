// The operator's text console: coloured text at the cursor, the reply line,
// the speaker. Bound to the terminal itself, not to the standard streams.
// Ctrl-C, at any time, ends the process with exit code 255 at the next
// console call or `actOnPendingBreak`.
#pragma once

#include <string_view>

#include "library/colour.h"

namespace library {

class Terminal;

// Foreground of all later text (0..15); the background stays.
void setTextColour(int colour);
// Code page 866 text at the cursor. 13 and 10 move the cursor; every other
// byte shows as a character, control bytes as their screen glyphs.
void writeText(std::string_view text);
// The text, then 13 and 10.
void writeLine(std::string_view text);
// One edited line from the keyboard: its first character, or 13 when it is
// empty. Without a keyboard every line is empty.
char readReply();
void beep(int frequencyHz, int durationMs);

// A Ctrl-C that is pending takes effect now, as at a console call: input discarded,
// "^C" and a line break shown, the terminal restored, exit code 255. Otherwise returns.
void actOnPendingBreak();
// The same, and a terminal that the run had and lost (a hangup) is a break
// too. Asks the system: for the step before a verdict, not for every line.
void actOnBreakOrLostTerminal();

// True when colours reach the screen; where they do not, texts that colour
// alone would explain must say it in words.
bool coloursShown();

// Start-up: signal handling, so that Ctrl-C is a break and other ends of the
// process leave the terminal as it was, and the terminal opened and put into
// its modes, so that keys typed while the checker works are not echoed.
void prepareConsole();
// Ends the last line written, and puts the terminal's modes and colours
// back; called on every end of the process.
void restoreConsole();

// Test seam: the console drives `terminal` from now on.
void bindTerminal(Terminal& terminal);

} // namespace library
