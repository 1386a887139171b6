#pragma once

#include <string>
#include <vector>

namespace netclock {

// netclock may hold a right its caller does not have: the package gives the
// program file the capability to set the clock, so that every user can
// sync. Then the caller's environment and command line must not decide what
// the program does with that right. Left alone, they would let any user
// load code of their own into the program (QT_PLUGIN_PATH, Qt's -platform
// and -style options), pick the page it sets the clock from (http_proxy)
// or shift the zone it reads the page's local time in (TZ).

// True when the kernel started this process in secure-execution mode: it
// gained rights at exec (a file capability, set-user-ID) that its caller
// does not hold.
bool startedWithGainedRights();

// Of the environment entries ("NAME=value"), those such a process still
// takes from its caller: where to draw its window (display, X authority),
// language and scaling, the input method and accessibility switches. Each
// only chooses among what is installed on the system; none names a file to
// load code from, a proxy, or a time zone.
std::vector<std::string> callerSettingsToKeep(const std::vector<std::string>& environment);

// Replaces the process environment with callerSettingsToKeep() of it. Call
// first thing in main(), before the toolkit and before any thread exists.
void keepOnlyCallerSettingsToKeep();

}  // namespace netclock
