#pragma once

#include "platform/system_clock.h"

#include <ctime>
#include <functional>
#include <optional>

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

// The two calls into the operating system's real-time clock, with the
// results of clock_settime() and clock_gettime(CLOCK_REALTIME): 0 on success,
// -1 with errno on failure. Tests put fakes here; the real clock is only ever
// reached through them.
struct RealtimeClockCalls {
    std::function<int(const timespec&)> set;
    std::function<int(timespec&)> get;
};

// The real calls: clock_settime and clock_gettime on CLOCK_REALTIME.
RealtimeClockCalls realRealtimeClockCalls();

// The real system clock: local time through the C library's time zone
// rules, set with clock_settime(CLOCK_REALTIME).
//  - now() gives whole seconds: the clock's current second, not rounded up;
//    the sentinel date if the clock cannot be read.
//  - set() converts with systemTimeOfLocal(); the sentinel date, NaN, values
//    out of range and skipped local times never reach the OS. It sets the
//    whole second (no fraction), then reads the clock back: true only when it
//    now shows that second (or the next, should it tick in between). False
//    when the OS refuses: EPERM without CAP_SYS_TIME, EINVAL for moments the
//    kernel clock cannot hold (before 1970, after 2262 on Linux).
class PosixSystemClock final : public SystemClock {
public:
    PosixSystemClock();
    explicit PosixSystemClock(RealtimeClockCalls calls);

    DateTime now() const override;
    bool set(DateTime local) override;

private:
    RealtimeClockCalls m_calls;
};

}  // namespace netclock
