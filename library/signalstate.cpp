#include "library/signalstate.h"

namespace library {

volatile std::sig_atomic_t breakSignalled = 0;
SignalledTerminal* volatile signalledTerminal = nullptr;

} // namespace library
