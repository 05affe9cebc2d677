// What signal handlers and the program share. This is the library's only
// mutable state at namespace scope: a handler can reach nothing else.
#pragma once

#include <csignal>

namespace library {

// What a signal handler may ask of the run's open terminal. Every call is
// safe inside a handler (async-signal-safe calls only) and runs with the
// terminal's signals held off.
class SignalledTerminal {
public:
    // The terminal given back as it was found: before a stop, or for good
    // when a signal ends the process (`atEnd`).
    virtual void giveBack(bool atEnd) = 0;
    // Continued (SIGCONT): the modes taken again in the foreground, and what
    // was on the screen before the stop owed again.
    virtual void resume() = 0;
    // Key bytes arrived (the terminal's own arrival signal).
    virtual void noteArrival() = 0;
    // The periodic look at the terminal (the watch signal): whether it is
    // still there, and whether the run has become its foreground job.
    virtual void watch() = 0;

protected:
    ~SignalledTerminal() = default;
};

// Set when Ctrl-C arrives as a signal, or the terminal is found lost;
// whoever acts on the break clears it.
extern volatile std::sig_atomic_t breakSignalled;

// The run's terminal while one is open, for the handlers to act on.
extern SignalledTerminal* volatile signalledTerminal;

} // namespace library
