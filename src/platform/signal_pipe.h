#pragma once

namespace netclock {

// A descriptor that becomes readable once the process receives SIGTERM,
// SIGINT or SIGHUP: each signal writes one byte into it, which is all a
// signal handler may safely do; the program's loop reads it and ends. -1
// when it cannot be set up. Call once.
int terminationSignalDescriptor();

}  // namespace netclock
