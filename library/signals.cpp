#include "library/signals.h"

#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <initializer_list>

#include "library/process.h"
#include "library/signalstate.h"

namespace library {
namespace {

void onInterrupt(int) { breakSignalled = 1; }

// The terminal given back, then what the signal would have done without us
// (an end of the process, or a stop) happens here.
void giveBackAndActByDefault(int number)
{
    if (SignalledTerminal* terminal = signalledTerminal) terminal->giveBack(number != SIGTSTP);
    actByDefault(number);
}

void onFatalSignal(int number)
{
    int savedErrno = errno;
    giveBackAndActByDefault(number);
    errno = savedErrno;
}

// A run with a terminal lost it: a break. Without one it ends as before.
void onHangUp(int number)
{
    int savedErrno = errno;
    if (signalledTerminal != nullptr) breakSignalled = 1;
    else giveBackAndActByDefault(number);
    errno = savedErrno;
}

void onStop(int);

// The job-control handlers and the arrival of keys run while the others
// wait, and let interrupted reads and writes go on.
struct sigaction terminalAction(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = terminalSignals();
    action.sa_flags = SA_RESTART;
    return action;
}

// The terminal given back, then the stop that SIGTSTP means; once continued,
// the terminal taken again.
void onStop(int)
{
    int savedErrno = errno;
    giveBackAndActByDefault(SIGTSTP); // the stop happens here
    struct sigaction again = terminalAction(onStop);
    sigaction(SIGTSTP, &again, nullptr);
    if (SignalledTerminal* terminal = signalledTerminal) terminal->resume();
    errno = savedErrno;
}

void onContinue(int)
{
    int savedErrno = errno;
    if (SignalledTerminal* terminal = signalledTerminal) terminal->resume();
    errno = savedErrno;
}

void onWatch(int)
{
    int savedErrno = errno;
    if (SignalledTerminal* terminal = signalledTerminal) terminal->watch();
    errno = savedErrno;
}

void onArrival(int)
{
    int savedErrno = errno;
    if (SignalledTerminal* terminal = signalledTerminal) terminal->noteArrival();
    errno = savedErrno;
}

bool installUnlessIgnored(int number, const struct sigaction& action)
{
    struct sigaction previous {};
    if (sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return false;
    return sigaction(number, &action, nullptr) == 0;
}

} // namespace

sigset_t terminalSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : {keyArrivalSignal, SIGIO, watchSignal, SIGTSTP, SIGCONT, SIGHUP, SIGTERM, SIGQUIT})
        sigaddset(&set, number);
    return set;
}

SignalsHeld::SignalsHeld(bool withInterrupt)
{
    sigset_t set = terminalSignals();
    if (withInterrupt) sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

SignalHandling prepareSignals()
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a break, or a lost terminal, must end a wait for a key
    // or for the data of a slow file.
    action.sa_handler = onInterrupt;
    action.sa_flags = 0;
    installUnlessIgnored(SIGINT, action);
    action.sa_handler = onHangUp;
    installUnlessIgnored(SIGHUP, action);

    action.sa_handler = onFatalSignal;
    for (int fatal : {SIGTERM, SIGQUIT}) installUnlessIgnored(fatal, action);

    installUnlessIgnored(SIGTSTP, terminalAction(onStop));
    action = terminalAction(onContinue);
    sigaction(SIGCONT, &action, nullptr);
    SignalHandling handling;
    action = terminalAction(onArrival);
    // SIGIO is sent instead where the chosen signal could not be queued.
    handling.keyArrivals =
        sigaction(keyArrivalSignal, &action, nullptr) == 0 && sigaction(SIGIO, &action, nullptr) == 0;

    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
    // A write over the file-size limit then fails and is reported, instead
    // of the process dying with the previous result file in place.
    sigaction(SIGXFSZ, &action, nullptr);
    return handling;
}

void watchTerminal(int periodMs)
{
    if (periodMs > 0) {
        struct sigaction action = terminalAction(onWatch);
        if (sigaction(watchSignal, &action, nullptr) != 0) return;
    }
    itimerval timer{};
    timer.it_interval.tv_sec = periodMs / 1000;
    timer.it_interval.tv_usec = static_cast<suseconds_t>(periodMs % 1000) * 1000;
    timer.it_value = timer.it_interval;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void waitReadable(int descriptor)
{
    // The watch too: it may find the terminal lost, which is a break.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGHUP);
    sigaddset(&interrupts, watchSignal);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    if (!breakSignalled) {
        pollfd poller{descriptor, POLLIN, 0};
        ppoll(&poller, 1, nullptr, &previous);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace library
