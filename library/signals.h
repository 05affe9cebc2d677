// The process's signal handlers: Ctrl-C and a hangup as a pending break, job
// control and key arrivals handed to the run's terminal, and the terminal
// given back before any signal ends the process.
#pragma once

#include <signal.h>

namespace library {

// Tells of key bytes as they arrive, so that each has the time it came, not
// the time it is read. Its default is to be ignored: where the kernel sends
// it to the whole foreground group before the owner is set, nobody dies.
inline constexpr int keyArrivalSignal = SIGURG;

// Sent every few milliseconds by `watchTerminal`.
inline constexpr int watchSignal = SIGALRM;

// Which of the handlers that a terminal relies on are in place.
struct SignalHandling {
    bool keyArrivals = false; // keyArrivalSignal, and SIGIO where it could not be queued
};

// Installs the handlers: Ctrl-C as a pending break; SIGHUP as a break too
// once the run has a terminal (it lost it); SIGTSTP giving the terminal back
// before the stop and SIGCONT taking it again; SIGTERM and SIGQUIT (and
// SIGHUP without a terminal) giving the terminal back before they end the
// process; SIGPIPE ignored so that a lost standard error only loses text,
// SIGXFSZ ignored so that a write over the file-size limit fails. A signal
// that the parent set to be ignored (nohup, a background job) stays ignored.
SignalHandling prepareSignals();

// Sends the watch signal every `periodMs` milliseconds, its
// handler handing the run's terminal its periodic look; 0 stops it. Only a
// run with a terminal pays for it.
void watchTerminal(int periodMs);

// Waits until `descriptor` has bytes to read, or its end, or a break is
// pending; a Ctrl-C that comes just before the wait still ends it.
void waitReadable(int descriptor);

// The signals whose handlers change the terminal's state.
sigset_t terminalSignals();

// Holds those signals off while the program itself changes that state;
// `withInterrupt` holds off SIGINT too, for a wait that lets it in itself.
class SignalsHeld {
public:
    explicit SignalsHeld(bool withInterrupt = false);
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    // The mask from before, to let the signals in during a wait.
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_;
};

} // namespace library
