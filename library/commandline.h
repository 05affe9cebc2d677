// The command line as the program receives it. On POSIX the words come
// split, as they are. On Windows they are the words of the wide command line
// as the C runtime splits it, given to the program as code page 866 text
// ('?' for what the code page cannot hold), as every message shows them;
// each word keeps its wide form, by which the file system opens it.
#pragma once

#include "library/runframe.h"

namespace library {

#if defined(_WIN32)
CommandLine systemCommandLine(int argc, char** argv);
#else
inline CommandLine systemCommandLine(int argc, char** argv) { return {argc, argv}; }
#endif

} // namespace library
