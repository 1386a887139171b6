/*
 * Forks a child that drops the three capabilities that let root override file permissions, runs
 * the callback there, and sends its string back to the parent through a pipe. The parent reads
 * until end of file, then waits for the child, and accepts the result only when the exit status is
 * 0. Status 2 means the capabilities could not be dropped, and 3 means the result could not be
 * written in full.
 */
#include "support/without_file_override.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace netclock::test {
namespace {

// With the version 3 header and pid 0, capget and capset act on the calling thread. Version 3
// spreads 64 capability bits over two words; all three capabilities are below 32, so only data[0]
// is changed. Clearing permitted as well as effective means the child cannot raise them again. The
// final capget confirms that none is still effective.
bool dropFileOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    data[0].effective &= ~mask;
    data[0].permitted &= ~mask;
    data[0].inheritable &= ~mask;
    if (::syscall(SYS_capset, &header, data) != 0)
        return false;
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[0].effective & mask) == 0;
}

// Short writes are resumed from where they stopped, and EINTR is retried. A write that returns 0
// or fails with another error returns false.
bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> runWithoutFileOverride(const std::function<std::string()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        if (!dropFileOverride())
            ::_exit(2);
        // _exit ends the child without running the destructors and atexit handlers of the state it
        // copied from the parent.
        const bool sent = writeAll(channel[1], work());
        ::_exit(sent ? 0 : 3);
    }
    ::close(channel[1]);
    // End of file arrives only when every write end is closed. The parent closed its own copy
    // above, so this loop ends when the child exits.
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    // waitpid is retried on EINTR so the child is always reaped and status is filled in.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return result;
}

}  // namespace netclock::test
