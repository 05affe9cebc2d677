// The operator's channel: a program that plays the operator (the judge's
// adapter) hands the run a stream socket in place of a terminal, so that a
// question costs one message each way and no terminal work.
#pragma once

#include "library/terminal.h"

namespace library {

// Names the channel's descriptor, in decimal. Unset, or naming anything but
// an open stream socket, the run has the terminal it would have anyway.
inline constexpr char operatorChannelVariable[] = "CHECKER_OPERATOR_FD";

// The descriptor that CHECKER_OPERATOR_FD names, or -1 when there is none.
int operatorChannel();

// Runs `body` on a terminal over the channel `descriptor`: the display goes
// to it as a UTF-8 screen without colours (CR LF line ends, BS space BS for
// an erased character, BEL for a beep), held back and sent whole when a key
// is awaited and when the terminal is restored; key bytes come from it, and
// its end is the keyboard gone.
void onOperatorChannel(int descriptor, void (*body)(Terminal& terminal, void* context), void* context);

} // namespace library
