// What the Windows files of the library share among themselves: the names of
// the command line in their wide form, and the break that the console's
// control handler signals from a thread of its own.
#pragma once

#include <windows.h>

#include <string>

namespace library::windows {

// The name as the file system takes it: a word of the command line in its
// own wide form; any other text as code page 866 (the text's own bytes).
std::wstring wideName(const char* name);

// Waits up to `ms` milliseconds for a break (Ctrl-C, Ctrl-Break, a closed
// console); true when one is pending.
bool waitForBreak(DWORD ms);
// The event that a break sets, for waits that watch other handles too.
HANDLE breakEvent();

} // namespace library::windows
