// The run's own terminal, as the run frame starts it on each platform: the
// controlling terminal on POSIX (library/posixterminal.cpp), the console on
// Windows (library/windows/console.cpp), or the fallback where there is none
// (text to standard error without colours, the keyboard gone).
#pragma once

#include "library/terminal.h"
#if defined(_WIN32)
#include "library/windows/console.h"
#else
#include "library/signals.h"
#endif

namespace library {

// Runs `body` on the system's terminal, opened first; what `handling` tells
// of (what prepareSignals installed) keeps it sound until `body` returns,
// and what was found is put back at the end.
void onSystemTerminal(const SignalHandling& handling, void (*body)(Terminal& terminal, void* context), void* context);
template <class Body>
void onSystemTerminal(const SignalHandling& handling, Body& body)
{
    onSystemTerminal(
        handling, [](Terminal& terminal, void* context) { (*static_cast<Body*>(context))(terminal); }, &body);
}

} // namespace library
