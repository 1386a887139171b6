#pragma once

#include "core/system_clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace netclock {

// The calls into Windows' clock, as plain numbers so that tests can put
// fakes here; the real clock is only ever reached through them. Times are
// nanoseconds: the system time since 1970-01-01 00:00 UTC, the performance
// counter since it began (it goes on counting while the machine sleeps).
struct WindowsClockCalls {
    std::function<std::int64_t()> systemTime;  // GetSystemTimePreciseAsFileTime
    std::function<std::int64_t()> counter;     // QueryPerformanceCounter
    // SetSystemTime to the given time; 0 on success, else the error code
    // (1314 without the system-time privilege).
    std::function<unsigned long(std::int64_t)> setSystemTime;
    // Turns on SeSystemtimePrivilege in the process token; 0 when it is
    // held, else the error code (1300 when the token lacks it).
    std::function<unsigned long()> enablePrivilege;
    // The local time zone's offset from UTC at a moment.
    ZoneOffsetAt zoneOffsetAt;
    std::function<void(std::int64_t nanoseconds)> sleep;
    // Locks this program's own executable (LockFileEx), so that its runs
    // take turns changing the clock, waiting a bounded time; and unlocks it.
    std::function<bool(std::string* why)> claim;
    std::function<void()> release;
};

WindowsClockCalls realWindowsClockCalls();

// The system clock on Windows, with the same contract as PosixSystemClock:
//  - now() gives the clock's current local second;
//  - set() takes the local time through the zone's rules (a local time the
//    zone skips, or the sentinel date, never reaches the system), sets the
//    system time as of the reading `asOf`, turning on the system-time
//    privilege first, and reads the clock back: true only when it shows
//    that time within a second;
//  - adjust() steps the clock: Windows slews only by changing the length
//    of the clock's tick for as long as it takes, which a program that ends
//    at once cannot do, so an offset under the threshold is stepped too,
//    and said so ("step").
class Win32SystemClock final : public SystemClock {
public:
    Win32SystemClock();
    explicit Win32SystemClock(WindowsClockCalls calls);

    DateTime now() const override;
    ClockReading read() const override;
    bool set(DateTime local, const ClockReading& asOf, std::string* why) override;
    std::optional<std::int64_t> momentOf(DateTime local) const override;
    DateTime localOf(std::int64_t secondsSince1970) const override;
    void waitUntil(std::int64_t boottimeNs) override;
    bool adjust(std::int64_t offsetNs, std::int64_t stepAboveNs, std::string& method, std::string* why) override;
    bool claim(std::string* why) override;
    void release() override;
    // Windows keeps no synchronisation status for others to read: nothing.
    void reportSynchronised(std::int64_t, std::int64_t) override {}

private:
    bool setTo(std::int64_t systemTimeNs, std::string* why);

    WindowsClockCalls m_calls;
};

}  // namespace netclock
