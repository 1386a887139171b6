/*
 * Takes the machine-wide clock lock. take opens the packaged lock file read-only without following
 * links; if the file is absent, it opens the running executable instead. It then checks the file
 * is a regular file and, for the packaged file only, that root owns it. After that it polls flock
 * without blocking, every 20 ms, until it gets the lock or a boot-time deadline passes. The held
 * descriptor stays in m_held, and release or a later take closes it.
 */
#include "platform/clock_lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace netclock {
namespace {

// CLOCK_BOOTTIME keeps counting through suspend and is not moved when the wall clock changes,
// which is the very clock this lock guards.
std::int64_t boottimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool refuse(std::string* why, std::string reason)
{
    if (why)
        *why = std::move(reason);
    return false;
}

}  // namespace

ClockLock::ClockLock(std::string path, std::int64_t longestWaitNs)
    : m_path(std::move(path)), m_longestWaitNs(longestWaitNs)
{
}

bool ClockLock::take(std::string* why)
{
    // flock locks belong to the open file, so without this a second take would wait on the lock
    // this object already holds.
    release();
    // Read-only: flock() needs no more, and no one needs to write it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    UniqueDescriptor file(::open(m_path.c_str(), flags));
    // Only ENOENT counts as absent. Any other failure, such as ELOOP from a link or EACCES, keeps
    // packaged true, so the error is reported instead of falling back.
    const bool packaged = file.valid() || errno != ENOENT;
    std::string opened = m_path;
    if (!packaged) {
        opened = "/proc/self/exe";
        file = UniqueDescriptor(::open(opened.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (!file.valid()) {
        const int error = errno;
        return refuse(why, "the clock lock " + opened + " cannot be opened: " + std::strerror(error));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refuse(why, "the clock lock " + m_path + " is not a regular file");
    if (packaged && status.st_uid != 0)
        return refuse(why, "the clock lock " + m_path + " is not owned by root");

    const std::int64_t giveUp = boottimeNs() + m_longestWaitNs;
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return refuse(why, "the clock lock cannot be taken: " + std::string(std::strerror(errno)));
        // The deadline is checked only after a failed attempt, so with longestWaitNs 0 exactly one
        // attempt is still made.
        if (boottimeNs() >= giveUp)
            return refuse(why, "another netclock-sync held the clock for " +
                                   std::to_string(m_longestWaitNs / 1'000'000'000) + " s; try again later");
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    m_held = std::move(file);
    return true;
}

void ClockLock::release()
{
    // Closing the only descriptor of it releases the lock.
    m_held.close();
}

}  // namespace netclock
