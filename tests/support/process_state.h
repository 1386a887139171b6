#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>

namespace netclock::test {

// What a test may have left behind in its own process.

// The descriptors this process has open now.
std::size_t openDescriptors();

// True when a child of this process has ended and not been waited for, or
// is still running: a run that should have reaped its child did not.
// Reaps nothing itself.
bool hasUnwaitedChild();

// The fields of /proc/PID/status by name, the value without the blanks
// after the colon; empty when the process is gone.
std::map<std::string, std::string> processStatus(pid_t pid);
std::map<std::string, std::string> processStatus();  // this process's

// The number of kibibytes in a field such as VmRSS; -1 when it is missing.
long statusKib(const std::map<std::string, std::string>& status, const std::string& field);

// True when `capability` is in any of the capability sets named (CapEff,
// CapPrm, CapInh, CapBnd, CapAmb), or when one of them is missing: what
// cannot be read counts as held.
bool mayHoldCapability(const std::map<std::string, std::string>& status, int capability,
                       std::initializer_list<const char*> sets);

// CAP_SYS_TIME, the right to set the clock.
constexpr int kClockRight = 25;

}  // namespace netclock::test
