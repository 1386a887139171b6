#include "platform/posix_system_clock.h"

#include <cstdint>
#include <utility>

namespace netclock {
namespace {

constexpr std::int64_t kDayOf1970 = 25569;  // day number of 1 January 1970
constexpr std::int64_t kSecondsPerDay = 86400;

bool shows(const std::tm& shown, const CivilDateTime& civil)
{
    return shown.tm_year + 1900 == civil.year && shown.tm_mon + 1 == civil.month && shown.tm_mday == civil.day &&
           shown.tm_hour == civil.hour && shown.tm_min == civil.minute && shown.tm_sec == civil.second;
}

}  // namespace

std::optional<std::time_t> systemTimeOfLocal(DateTime local)
{
    CivilDateTime civil;
    if (isSentinelDate(local) || !toCivil(local, civil) || isSentinelDate(fromCivil(civil)))
        return std::nullopt;

    // The civil time read as if it were UTC. The moment we want is that minus
    // the zone's offset then, and every offset is less than a day, so the
    // offsets in force a day either side are the only candidates. Each
    // candidate counts only if the local clock really shows the civil time
    // at it: none in a skipped hour, two in a repeated one.
    const CivilDateTime midnight{civil.year, civil.month, civil.day, 0, 0, 0};
    const auto dayNumber = static_cast<std::int64_t>(fromCivil(midnight));
    const std::time_t asUtc = static_cast<std::time_t>((dayNumber - kDayOf1970) * kSecondsPerDay +
                                                       civil.hour * 3600 + civil.minute * 60 + civil.second);
    tzset();
    std::optional<std::time_t> earliest;
    for (const std::time_t probe : {asUtc - kSecondsPerDay, asUtc, asUtc + kSecondsPerDay}) {
        std::tm zone{};
        if (!localtime_r(&probe, &zone))
            continue;
        const std::time_t candidate = asUtc - zone.tm_gmtoff;
        std::tm shown{};
        if (localtime_r(&candidate, &shown) && shows(shown, civil) && (!earliest || candidate < *earliest))
            earliest = candidate;
    }
    return earliest;
}

DateTime localOfSystemTime(std::time_t moment)
{
    tzset();
    std::tm shown{};
    if (!localtime_r(&moment, &shown))
        return kSentinelDate;
    if (shown.tm_year > 9999 - 1900 || shown.tm_year < 100 - 1900)  // before adding 1900 overflows
        return kSentinelDate;
    return fromCivil({shown.tm_year + 1900, shown.tm_mon + 1, shown.tm_mday, shown.tm_hour, shown.tm_min,
                      shown.tm_sec});
}

RealtimeClockCalls realRealtimeClockCalls()
{
    return {
        [](const timespec& to) { return clock_settime(CLOCK_REALTIME, &to); },
        [](timespec& now) { return clock_gettime(CLOCK_REALTIME, &now); },
    };
}

PosixSystemClock::PosixSystemClock() : m_calls(realRealtimeClockCalls()) {}

PosixSystemClock::PosixSystemClock(RealtimeClockCalls calls) : m_calls(std::move(calls)) {}

DateTime PosixSystemClock::now() const
{
    timespec now{};
    if (m_calls.get(now) != 0)
        return kSentinelDate;
    return localOfSystemTime(now.tv_sec);
}

bool PosixSystemClock::set(DateTime local)
{
    const std::optional<std::time_t> moment = systemTimeOfLocal(local);
    if (!moment)
        return false;
    timespec to{};
    to.tv_sec = *moment;
    if (m_calls.set(to) != 0)
        return false;
    timespec now{};
    if (m_calls.get(now) != 0)
        return false;
    return now.tv_sec == *moment || now.tv_sec == *moment + 1;
}

}  // namespace netclock
