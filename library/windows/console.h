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

} // namespace library
