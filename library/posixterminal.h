// The operator's terminal on POSIX: the process's controlling terminal
// (/dev/tty) in the modes the console needs, or the no-terminal fallback.
#pragma once

#include "library/signals.h"
#include "library/terminal.h"

namespace library {

// Runs `body` on the process's own terminal, /dev/tty, opened first, or on
// the fallback when it does not open (text to standard error without
// colours, the keyboard gone). Its modes are taken whenever the process is
// the terminal's foreground job (at the opening, and again when it is
// continued there) and given back, as they were found, when it stops and at
// the end. A background job draws nothing and reads nothing: it waits until
// it is in the foreground. Until `body` returns, the handlers that
// `handling` tells of (what prepareSignals installed) keep the terminal sound.
void onSystemTerminal(const SignalHandling& handling, void (*body)(Terminal& terminal, void* context), void* context);
template <class Body>
void onSystemTerminal(const SignalHandling& handling, Body& body)
{
    onSystemTerminal(
        handling, [](Terminal& terminal, void* context) { (*static_cast<Body*>(context))(terminal); }, &body);
}

} // namespace library
