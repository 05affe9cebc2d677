// The operator's terminal as the console drives it: bytes out, key bytes in,
// colours, and the modes that must be put back however the process ends.
// The POSIX implementation (library/posixterminal.cpp) is the only code that
// touches termios and escape sequences; tests bind a scripted fake instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace library {

class Terminal {
public:
    // What `readKey` yields besides a byte 0..255.
    static constexpr int noKey = -1;          // the wait ran out
    static constexpr int keyboardGone = -2;   // there is no keyboard
    static constexpr int breakKey = -3;       // Ctrl-C as a signal, or the terminal was lost

    virtual ~Terminal() = default;

    // False when there is no terminal: text goes to standard error without
    // colours, and every key read finds the keyboard gone.
    virtual bool present() const = 0;
    // True when the display takes code page 866 bytes as they are.
    virtual bool showsCp866() const = 0;
    // True when colours reach the screen: a terminal, and NO_COLOR unset or empty.
    virtual bool coloursShown() const = 0;

    // The colour (0..15) for all later text; sent with the next write.
    virtual void setColour(int colour) = 0;
    // Reverse video on or off for later text, where colours are shown; a
    // terminal without them shows nothing of it.
    virtual void setReverse(bool) {}
    // The bytes as given, on the screen when the call returns.
    virtual void write(std::string_view bytes) = 0;
    // Rubs out the last `count` characters before the cursor.
    virtual void erase(std::size_t count) = 0;
    virtual void beep() = 0;

    // Around one reply line: Ctrl-C reads as byte 3 instead of a signal.
    virtual void beginReply() = 0;
    virtual void endReply() = 0;
    // The next key byte, waiting at most `timeoutMs` (negative: no limit).
    virtual int readKey(int timeoutMs) = 0;
    // Milliseconds on a steady clock, to tell apart keys by their arrival.
    virtual std::int64_t clockMs() = 0;
    // When the byte that `readKey` last returned arrived, on the `clockMs`
    // clock; after `noKey`, when the wait ended. A terminal that learns of
    // keys only as it reads them gives the time of the read.
    virtual std::int64_t arrivalMs() { return clockMs(); }
    virtual void discardInput() = 0;
    // True when the terminal that the run had is gone (a hangup). Asks the
    // system: for the step before a verdict, not for every line.
    virtual bool lost() { return false; }
    // What was shown so far needs no drawing again after a resume (a stop
    // and `fg`): only what is shown from now on does, the next question.
    virtual void shownSettled() {}
    // At the end of the run: modes as they were found, colours back to the
    // terminal's own, and keys typed to the run and never read discarded.
    virtual void restore() = 0;
};

} // namespace library
