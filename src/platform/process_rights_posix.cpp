/*
 * Linux versions of the steps a program takes when it may hold a right its caller lacks, each a
 * single call into the kernel: auxiliary vector, descriptor calls, geteuid, capget, clearenv or
 * prctl. The ones returning void report no failure.
 */
#include "platform/process_rights.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace netclock {

bool startedWithGainedRights()
{
    // The kernel sets AT_SECURE at exec when the process gained rights.
    return ::getauxval(AT_SECURE) != 0;
}

void keepOnlyStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails only on a descriptor that is not open.
        if (::fcntl(fd, F_GETFD) < 0) {
            // Opened in order, so the lowest free number, fd, is taken.
            if (::open("/dev/null", O_RDWR) != fd)
                std::abort();
        }
    }
    // ~0U reaches the highest possible descriptor.
    if (::close_range(3, ~0U, 0) == 0)
        return;
    // A kernel without close_range (before Linux 5.9).
    const long highest = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (highest > 0 ? highest : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

bool holdsClockRight()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // CAP_SYS_TIME is bit 25, in word 25 / 32 = 0 of the effective set.
    return (data[CAP_SYS_TIME / 32].effective & (1u << (CAP_SYS_TIME % 32))) != 0;
}

void clearEnvironment()
{
    ::clearenv();
}

void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
}

void makeUndumpable()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace netclock
