#pragma once

#include "timepage/time_page_server.h"

#include <cstddef>
#include <string>

namespace netclock {

// What netclock-timepage does to its own process before it serves.

// Descriptors the process keeps for itself besides its connections:
// standard streams, the listening socket, the event loop, the stop pipe.
constexpr std::size_t kReservedDescriptors = 16;

// `limits` with as many connections as `descriptors` open files allow (the
// process's RLIMIT_NOFILE), those waiting for a place included, and one
// address held to at most half of the places.
ServerLimits fitToDescriptors(ServerLimits limits, std::size_t descriptors);

// Raises the soft limit on open files towards what `limits` could use, as
// far as the hard limit allows; gives the soft limit then in force.
std::size_t raiseDescriptorLimit(const ServerLimits& limits);

// The listening socket a service manager passed this process (a socket
// unit: LISTEN_PID naming this process, LISTEN_FDS=1, the socket on
// descriptor 3), or -1 when it passed none. Either way the variables are
// taken out of the environment. -1 with `why` filled when it passed
// something else (several sockets).
int socketFromServiceManager(std::string& why);

// After binding: a process started as root becomes `user` (its uid and
// group, no supplementary groups), unless `keepRoot`; any process then
// gives up every capability it holds, also the ones a service manager
// granted to bind a port below 1024, and can gain none again
// (no_new_privs). Returns an empty string, or what failed, in one line.
std::string dropPrivileges(const std::string& user, bool keepRoot);

}  // namespace netclock
