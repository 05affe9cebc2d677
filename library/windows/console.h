// The operator's console on Windows, as the run frame starts it: the console
// window of the process (CONOUT$ and CONIN$), or the no-console fallback, and
// the control handler that makes Ctrl-C, Ctrl-Break and a closed console the
// break.
#pragma once

#include "library/terminal.h"

namespace library {

// Nothing to tell: the control handler is always in place.
struct SignalHandling {};

// Installs the console's control handler: Ctrl-C and Ctrl-Break as a pending
// break, a closed console (and the end of the session) as a lost terminal.
SignalHandling prepareSignals();

// Runs `body` on the process's console, opened first, or on the fallback
// when there is none (text to standard error without colours, the keyboard
// gone). The attributes and modes found are put back at the end.
void onSystemTerminal(const SignalHandling& handling, void (*body)(Terminal& terminal, void* context), void* context);
template <class Body>
void onSystemTerminal(const SignalHandling& handling, Body& body)
{
    onSystemTerminal(
        handling, [](Terminal& terminal, void* context) { (*static_cast<Body*>(context))(terminal); }, &body);
}

} // namespace library
