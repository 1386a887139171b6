#pragma once

namespace netclock {

// What a program that may hold a right its caller lacks (a file capability)
// does before anything else, so that its caller cannot steer it.

// True when the kernel started this process in secure-execution mode: it
// gained rights at exec (a file capability, set-user-ID) that its caller
// does not hold.
bool startedWithGainedRights();

// Opens /dev/null on whichever of the standard descriptors 0, 1 and 2 is
// closed, so that no file the program opens later takes their place, and
// closes every other descriptor the caller left open.
void keepOnlyStandardDescriptors();

// Empties the environment.
void clearEnvironment();

// Keeps other processes of the same user out of this one: no core dump, no
// tracing, no opening of its /proc entries and descriptors. (The kernel
// already does this for a process that gained rights, unless the system is
// set up to dump such processes.)
void makeUndumpable();

// True when the process runs as root (effective user 0).
bool runsAsRoot();

// True when the process may set the clock now, however it came by that
// right: CAP_SYS_TIME in its effective set on Linux (a file capability,
// root, or an ambient capability a service manager granted), an elevated
// token on Windows.
bool holdsClockRight();

// Ends this process when the process that started it ends, so that a sync
// never outlives the window that asked for it. (The kernel clears such a
// setting when a program gains rights at exec; it is set here, after.)
void endWithParent();

}  // namespace netclock
