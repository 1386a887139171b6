/*
 * Prepares the server process around its listening socket: fitting connection limits to the
 * open-file limit, raising that limit, taking a socket handed over by a service manager, and
 * shedding root and capabilities. raiseDescriptorLimit's result feeds fitToDescriptors.
 * dropPrivileges must come after the socket is bound, since it removes what binding a low port
 * needs. Failures come back as message strings, empty meaning success, built from errno by failed.
 */
#include "timepage/process_setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace netclock {
namespace {

// Reads errno at the call, so it must run right after the failing call.
std::string failed(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

struct Capabilities {
    // Version 3 with pid 0 names the calling process; the data array holds two 32-bit words per
    // set, covering every capability.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool holdsAny(const Capabilities& caps)
{
    for (const __user_cap_data_struct& d : caps.data)
        if (d.effective != 0 || d.permitted != 0 || d.inheritable != 0)
            return true;
    return false;
}

}  // namespace

ServerLimits fitToDescriptors(ServerLimits limits, std::size_t descriptors)
{
    // Leaves at least 1 usable descriptor; with 320 usable, waitingConnections is at most 20,
    // maxConnections at most 300 and per address at most 150.
    const std::size_t usable = descriptors > kReservedDescriptors + 1 ? descriptors - kReservedDescriptors : 1;
    // Connections waiting for a place hold descriptors too: a sixteenth
    // of them at most.
    limits.waitingConnections = std::min(limits.waitingConnections, usable / 16);
    limits.maxConnections = std::min(limits.maxConnections, usable - limits.waitingConnections);
    limits.maxConnectionsPerAddress =
        std::min(limits.maxConnectionsPerAddress, std::max<std::size_t>(1, limits.maxConnections / 2));
    return limits;
}

std::size_t raiseDescriptorLimit(const ServerLimits& limits)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1024;
    // With soft 1024, hard 4096 and wanted 2100, the soft limit becomes 2100; it never goes beyond
    // the hard limit.
    const rlim_t wanted = limits.maxConnections + limits.waitingConnections + kReservedDescriptors;
    if (files.rlim_cur < wanted && files.rlim_cur < files.rlim_max) {
        rlimit raised = files;
        raised.rlim_cur = std::min(wanted, files.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            files = raised;
    }
    // An unlimited soft limit reports wanted, which keeps fitToDescriptors from lowering any
    // limit.
    return files.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(wanted) : static_cast<std::size_t>(files.rlim_cur);
}

int socketFromServiceManager(std::string& why)
{
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    const bool forUs = pid != nullptr && count != nullptr && std::to_string(::getpid()) == pid;
    const std::string fds = forUs ? count : "";
    // The variables are removed whether or not they applied, so no process this one starts
    // inherits them.
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
        ::unsetenv(name);
    if (!forUs)
        return -1;
    // Any count but "1", including "0", is an error; a single socket is descriptor 3, the first a
    // service manager passes.
    if (fds != "1") {
        why = "the service manager passed " + fds + " sockets; netclock-timepage serves one (one ListenStream=)";
        return -1;
    }
    return 3;
}

std::string dropPrivileges(const std::string& user, bool keepRoot)
{
    uid_t ruid, euid, suid;
    ::getresuid(&ruid, &euid, &suid);
    // Any of the three uids being 0 counts as root, since a saved uid of 0 could regain it.
    const bool root = ruid == 0 || euid == 0 || suid == 0;
    if (root && keepRoot)
        return {};

    if (root) {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
        // getpwnam_r returns 0 with a null result when the user does not exist, hence "no such
        // user" when error is 0.
        if (found == nullptr) {
            return "cannot run as user '" + user + "': " + (error != 0 ? std::strerror(error) : "no such user") +
                   " (--user NAME names another; --keep-root keeps root)";
        }
        if (entry.pw_uid == 0)
            return "will not keep running as root (user '" + user +
                   "' is root); --user names another user, --keep-root keeps root";
        // While root still may: no capability can come back through the
        // bounding set. Best effort; none is held after the switch anyway.
        for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
            ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        // The order matters: groups and gid can only be changed while still root, so both come
        // before setresuid.
        if (::setgroups(0, nullptr) != 0)
            return failed("cannot clear the supplementary groups");
        if (::setresgid(entry.pw_gid, entry.pw_gid, entry.pw_gid) != 0)
            return failed(("cannot switch to the group of user '" + user + "'").c_str());
        // Leaving uid 0 clears the permitted, effective and ambient sets.
        if (::setresuid(entry.pw_uid, entry.pw_uid, entry.pw_uid) != 0)
            return failed(("cannot switch to user '" + user + "'").c_str());
        // A successful return to uid 0 would mean the switch is not final, so it is treated as a
        // failure.
        if (::setuid(0) == 0)
            return "could switch back to root after leaving it";
    }

    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    Capabilities caps;
    if (::syscall(SYS_capget, &caps.header, caps.data) != 0)
        return failed("cannot read its capabilities");
    if (holdsAny(caps)) {
        Capabilities none;
        if (::syscall(SYS_capset, &none.header, none.data) != 0)
            return failed("cannot give up its capabilities");
    }
    // no_new_privs stops any later exec from gaining privilege through setuid or file
    // capabilities.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return failed("cannot set no_new_privs");
    return {};
}

}  // namespace netclock
