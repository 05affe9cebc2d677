#include "library/standardstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace library {

void keepStandardStreamsOpen()
{
    // The lowest free descriptor is the closed one: open takes it.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        int placeholder = ::open("/dev/null", O_RDWR);
        if (placeholder >= 0 && placeholder != descriptor) ::close(placeholder);
    }
}

} // namespace library
