#pragma once

#include "platform/unique_descriptor.h"

#include <cstdint>
#include <string>

namespace netclock {

// The lock that every netclock-sync on this machine holds while it changes
// the clock (see SystemClock::claim()): the file `path`, which the package
// installs, owned by root and writable by no one, locked with flock() on a
// read-only descriptor. Where there is no such file (a build tree, a copy
// of one's own), the running executable itself serves, so that the runs of
// one program still take turns. A file at `path` that root does not own, or
// one that cannot be opened for another reason than its absence, gives no
// lock: a setter then leaves the clock alone.
class ClockLock {
public:
    ClockLock(std::string path, std::int64_t longestWaitNs);

    // Waits until the lock is free, at most `longestWaitNs`, and takes it.
    // False, with `why`, when it cannot be had.
    bool take(std::string* why);
    void release();

private:
    std::string m_path;
    std::int64_t m_longestWaitNs;
    UniqueDescriptor m_held;
};

}  // namespace netclock
