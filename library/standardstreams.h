// The standard streams of every program here: a descriptor 0, 1 or 2 that
// the caller left closed would be taken by the next file the program opens,
// and text meant for standard error would land in it.
#pragma once

namespace library {

// Opens /dev/null on any of the descriptors 0, 1 and 2 that is closed.
void keepStandardStreamsOpen();

} // namespace library
