#pragma once

#include "core/system_clock.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace netclock {

// The moment, in seconds since 1970-01-01 00:00 UTC, at which the local
// clock shows the local date and time `local` (rounded to the second), by the
// C library's time zone rules (TZ, else /etc/localtime; re-read on each call).
// Summer time is resolved on purpose, not left to mktime():
//  - a local time that the zone skips (the hour lost when summer time
//    begins, e.g. 2:30 on 28 March 2021 in Europe/Berlin) has no moment: the
//    clock cannot show it, so there is none;
//  - a local time that the zone shows twice (the hour repeated when summer
//    time ends) gives the earlier moment, the one still in summer time.
// Nothing for the sentinel date (also when a value just above it rounds to
// it), NaN and any value outside [kMinDateTime, kMaxDateTime]. Assumes at
// most one change of the zone's offset within a day either side.
std::optional<std::time_t> systemTimeOfLocal(DateTime local);

// The local date and time the clock shows at `moment`, whole seconds; the
// sentinel date when that lies outside years 100 to 9999.
DateTime localOfSystemTime(std::time_t moment);

// The calls into the operating system's clocks, with the results of the
// system calls: 0 on success, -1 with errno on failure. Tests put fakes
// here; the real clock is only ever reached through them.
struct RealtimeClockCalls {
    // Moves the real-time clock by `offset` at once (adjtimex with
    // ADJ_SETOFFSET): the kernel adds it to the time as it stands when the
    // call runs, so no pause before the call can make the clock late.
    std::function<int(const timespec& offset)> shift;
    std::function<int(timespec&)> getRealtime;   // CLOCK_REALTIME
    std::function<int(timespec&)> getBoottime;  // CLOCK_BOOTTIME
    // Slews the real-time clock by `offset` (adjtime): the kernel makes it
    // run a little faster or slower until the offset is made up.
    std::function<int(const timespec& offset)> slew;
    // Sleeps until CLOCK_BOOTTIME shows `until`.
    std::function<void(const timespec& until)> sleepUntil;
    // Takes and releases the clock lock (ClockLock).
    std::function<bool(std::string* why)> claim;
    std::function<void()> release;
    // Tells the kernel that the clock is synchronised, and its maximum and
    // estimated error in microseconds (adjtimex: STA_UNSYNC cleared,
    // ADJ_MAXERROR, ADJ_ESTERROR).
    std::function<int(long maxErrorUs, long estimatedErrorUs)> markSynchronised;
};

// The real calls.
RealtimeClockCalls realRealtimeClockCalls();

// The real system clock: local time through the C library's time zone
// rules.
//  - now() gives whole seconds: the clock's current second, not rounded up;
//    the sentinel date if the clock cannot be read.
//  - set() converts with systemTimeOfLocal(); the sentinel date, NaN, values
//    out of range and skipped local times never reach the OS. It moves the
//    clock by the difference between that moment and the real-time clock
//    of `asOf`, then reads the clock back: true only when it now shows that
//    moment plus the time passed since `asOf` on the boot-time clock,
//    within a second. False when the OS refuses: EPERM without
//    CAP_SYS_TIME, EINVAL for moments the kernel clock cannot hold (before
//    1970, after 2262 on Linux), which it does not even ask.
//  - claim() takes the lock of NETCLOCK_LOCK_FILE (ClockLock), waiting at
//    most kLongestClaimWaitNs.
class PosixSystemClock final : public SystemClock {
public:
    static constexpr std::int64_t kLongestClaimWaitNs = 10'000'000'000;

    PosixSystemClock();
    explicit PosixSystemClock(RealtimeClockCalls calls);

    DateTime now() const override;
    ClockReading read() const override;
    bool set(DateTime local, const ClockReading& asOf, std::string* why) override;
    std::optional<std::int64_t> momentOf(DateTime local) const override;
    DateTime localOf(std::int64_t secondsSince1970) const override;
    void waitUntil(std::int64_t boottimeNs) override;
    bool adjust(std::int64_t offsetNs, std::int64_t stepAboveNs, std::string& method, std::string* why) override;
    bool claim(std::string* why) override;
    void release() override;
    void reportSynchronised(std::int64_t maxErrorNs, std::int64_t estimatedErrorNs) override;

private:
    RealtimeClockCalls m_calls;
};

}  // namespace netclock
