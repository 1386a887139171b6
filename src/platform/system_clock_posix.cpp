/*
 * Converts between local date and time and seconds since 1970 through the C library's zone rules,
 * and drives the kernel's real-time clock through a RealtimeClockCalls table of function objects.
 * realRealtimeClockCalls fills that table with adjtimex, adjtime, clock_gettime, clock_nanosleep
 * and one shared ClockLock, while the second constructor takes any table. set works from a
 * ClockReading taken earlier by read: it shifts the clock by the target minus that reading's real
 * time, then reads both clocks again to check the result. adjust picks between stepping and
 * slewing by the size of the offset.
 */
#include "platform/system_clock_posix.h"

#include "netclock_config.h"
#include "core/clock_change.h"
#include "platform/clock_lock_posix.h"

#include <sys/time.h>
#include <sys/timex.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace netclock {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const timespec& t)
{
    // A signed 64-bit count of nanoseconds since 1970 reaches only into the year 2262.
    return static_cast<std::int64_t>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

// A signed count of nanoseconds as a timespec whose nanoseconds lie in
// [0, 1e9), as adjtimex wants them: -0.25 s is -1 s + 0.75 s.
timespec timespecOf(std::int64_t ns)
{
    // Division truncates toward zero: -250'000'000 gives seconds 0 and rest -250'000'000, which
    // the branch turns into -1 and 750'000'000.
    std::int64_t seconds = ns / kNanosecondsPerSecond;
    std::int64_t rest = ns % kNanosecondsPerSecond;
    if (rest < 0) {
        rest += kNanosecondsPerSecond;
        --seconds;
    }
    timespec t{};
    t.tv_sec = static_cast<std::time_t>(seconds);
    t.tv_nsec = static_cast<long>(rest);
    return t;
}

}  // namespace

std::optional<std::time_t> systemTimeOfLocal(DateTime local)
{
    CivilDateTime civil;
    if (!toSettableCivil(local, civil))
        return std::nullopt;
    // localtime_r is not required to re-read TZ itself, so tzset is called first.
    tzset();
    // momentShowing gets the zone's UTC offset in seconds at any moment from this callback;
    // tm_gmtoff includes summer time, and a failed localtime_r gives no offset.
    const std::optional<std::int64_t> moment = momentShowing(civil, [](std::int64_t at) -> std::optional<std::int64_t> {
        const std::time_t t = static_cast<std::time_t>(at);
        std::tm zone{};
        if (!localtime_r(&t, &zone))
            return std::nullopt;
        return zone.tm_gmtoff;
    });
    return moment ? std::optional<std::time_t>(static_cast<std::time_t>(*moment)) : std::nullopt;
}

DateTime localOfSystemTime(std::time_t moment)
{
    tzset();
    std::tm shown{};
    if (!localtime_r(&moment, &shown))
        return kSentinelDate;
    // tm_year 8099 is the year 9999, the last one accepted; tm_year -1801 is the year 99 and is
    // refused.
    if (shown.tm_year > 9999 - 1900 || shown.tm_year < 100 - 1900)  // before adding 1900 overflows
        return kSentinelDate;
    return fromCivil({shown.tm_year + 1900, shown.tm_mon + 1, shown.tm_mday, shown.tm_hour, shown.tm_min,
                      shown.tm_sec});
}

RealtimeClockCalls realRealtimeClockCalls()
{
    // The claim and release lambdas capture this pointer by value, so the lock lives as long as
    // any copy of the table.
    const auto lock = std::make_shared<ClockLock>(NETCLOCK_LOCK_FILE, PosixSystemClock::kLongestClaimWaitNs);
    return {
        [](const timespec& offset) {
            timex change{};
            change.modes = ADJ_SETOFFSET | ADJ_NANO;
            change.time.tv_sec = offset.tv_sec;
            change.time.tv_usec = offset.tv_nsec;  // nanoseconds, with ADJ_NANO
            // On success adjtimex returns the clock state, which can be positive, so only a
            // negative result counts as failure.
            return ::adjtimex(&change) < 0 ? -1 : 0;
        },
        [](timespec& now) { return clock_gettime(CLOCK_REALTIME, &now); },
        [](timespec& now) { return clock_gettime(CLOCK_BOOTTIME, &now); },
        [](const timespec& offset) {
            timeval delta{};
            delta.tv_sec = offset.tv_sec;
            // adjtime takes microseconds: a tv_nsec in [0, 1e9) becomes [0, 1e6), dropping
            // anything below a microsecond.
            delta.tv_usec = offset.tv_nsec / 1000;
            return ::adjtime(&delta, nullptr);
        },
        [](const timespec& until) {
            // clock_nanosleep returns its error instead of setting errno; after EINTR the absolute
            // deadline lets the same call resume, and any other error ends the wait.
            while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
            }
        },
        [lock](std::string* why) { return lock->take(why); },
        [lock] { lock->release(); },
        [](long maxErrorUs, long estimatedErrorUs) {
            timex status{};
            // The status is read first so that clearing STA_UNSYNC leaves every other status bit
            // as it was.
            if (::adjtimex(&status) < 0)
                return -1;
            timex change{};
            change.modes = ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR;
            change.status = status.status & ~STA_UNSYNC;
            change.maxerror = maxErrorUs;
            change.esterror = estimatedErrorUs;
            return ::adjtimex(&change) < 0 ? -1 : 0;
        },
    };
}

PosixSystemClock::PosixSystemClock() : m_calls(realRealtimeClockCalls()) {}

PosixSystemClock::PosixSystemClock(RealtimeClockCalls calls) : m_calls(std::move(calls)) {}

DateTime PosixSystemClock::now() const
{
    timespec now{};
    if (m_calls.getRealtime(now) != 0)
        return kSentinelDate;
    // The nanoseconds are dropped, not rounded: 10:00:00.999999999 shows as 10:00:00.
    return localOfSystemTime(now.tv_sec);
}

ClockReading PosixSystemClock::read() const
{
    timespec realtime{};
    timespec boottime{};
    // When either clock fails, the result is the all-zero reading, which set refuses as "the clock
    // could not be read".
    if (m_calls.getRealtime(realtime) != 0 || m_calls.getBoottime(boottime) != 0)
        return {};
    return {nanoseconds(realtime), nanoseconds(boottime)};
}

bool PosixSystemClock::set(DateTime local, const ClockReading& asOf, std::string* why)
{
    auto refuse = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    const std::optional<std::time_t> moment = systemTimeOfLocal(local);
    // toSettableCivil is run again only to choose the reason: a date it rejects, or else a local
    // time the zone skips.
    if (!moment) {
        CivilDateTime civil;
        if (!toSettableCivil(local, civil))
            return refuse("no date to set");
        return refuse("that local time does not exist in this time zone");
    }
    std::string outOfRange;
    const std::optional<std::int64_t> settable = settableNanoseconds(*moment, &outOfRange);
    if (!settable)
        return refuse(outOfRange);
    const std::int64_t target = *settable;
    if (asOf.realtimeNs == 0 && asOf.boottimeNs == 0)
        return refuse("the clock could not be read");
    // The shift is measured from asOf, not from now. With asOf at 100 s and a target of 200 s the
    // shift is 100 s; if 0.01 s passed in between, the kernel adds the shift to 100.01 s and the
    // clock reads 200.01 s.
    if (m_calls.shift(timespecOf(target - asOf.realtimeNs)) != 0) {
        // errno is read straight after the failed call, before anything else can change it.
        if (errno == EPERM)
            return refuse("no right to set the clock (CAP_SYS_TIME)");
        return refuse(std::string("the system refused the time: ") + std::strerror(errno));
    }
    ClockReading after = read();
    if (after == ClockReading{})
        return refuse("the clock could not be read back");
    // The shift does not move boot time, so its progress since asOf is the time that really
    // passed, and the clock should show the target plus that.
    const std::int64_t expected = target + (after.boottimeNs - asOf.boottimeNs);
    // Even when the kernel accepted the shift, a gap of more than one second counts as failure.
    if (std::llabs(after.realtimeNs - expected) > kNanosecondsPerSecond)
        return refuse("the clock did not keep the time it was set to");
    return true;
}

std::optional<std::int64_t> PosixSystemClock::momentOf(DateTime local) const
{
    const std::optional<std::time_t> moment = systemTimeOfLocal(local);
    if (!moment)
        return std::nullopt;
    return static_cast<std::int64_t>(*moment);
}

DateTime PosixSystemClock::localOf(std::int64_t secondsSince1970) const
{
    return localOfSystemTime(static_cast<std::time_t>(secondsSince1970));
}

void PosixSystemClock::waitUntil(std::int64_t boottimeNs)
{
    // Boot time keeps counting through suspend and is not moved by setting the real-time clock, so
    // shifts do not disturb this wait.
    m_calls.sleepUntil(timespecOf(boottimeNs));
}

bool PosixSystemClock::adjust(std::int64_t offsetNs, std::int64_t stepAboveNs, std::string& method, std::string* why)
{
    // Only an offset larger in magnitude than stepAboveNs steps. With stepAboveNs at 128 ms, -200
    // ms steps while 100 ms and 128 ms slew; method is filled in even when the call then fails.
    const bool step = std::llabs(offsetNs) > stepAboveNs;
    method = step ? "step" : "slew";
    if ((step ? m_calls.shift : m_calls.slew)(timespecOf(offsetNs)) == 0)
        return true;
    if (why)
        *why = errno == EPERM ? std::string("no right to set the clock (CAP_SYS_TIME)")
                              : std::string("the system refused the change: ") + std::strerror(errno);
    return false;
}

bool PosixSystemClock::claim(std::string* why)
{
    return m_calls.claim(why);
}

void PosixSystemClock::release()
{
    m_calls.release();
}

void PosixSystemClock::reportSynchronised(std::int64_t maxErrorNs, std::int64_t estimatedErrorNs)
{
    // The kernel counts in microseconds and holds at most 16 s; past that it
    // takes the clock as unsynchronised again by itself.
    const auto us = [](std::int64_t ns) { return static_cast<long>(std::clamp<std::int64_t>(ns / 1000, 0, 16'000'000)); };
    // Negative errors clamp to 0 and 40 s clamps to 16'000'000 µs; the division truncates, so
    // 1'999 ns becomes 1 µs.
    m_calls.markSynchronised(us(maxErrorNs), us(estimatedErrorNs));
}

}  // namespace netclock
