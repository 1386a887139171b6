/*
 * Closes the descriptor once, marking it closed before the call, so no later call closes it again.
 */
#include "platform/unique_descriptor.h"

#include <unistd.h>

namespace netclock {

bool UniqueDescriptor::close()
{
    if (m_fd < 0)
        return false;
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
}

}  // namespace netclock
