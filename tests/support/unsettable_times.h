#pragma once

#include "core/date_time.h"

#include <limits>
#include <vector>

namespace netclock::test {

// What no clock may be set to, and the reason every SystemClock gives for
// it: no date at all (the sentinel, an empty text, below or above the
// range, not a number), or a local time that the zone skips. The last case
// assumes Europe/Berlin's rules (summer time began at 02:00 on 28 March
// 2021).
struct UnsettableTime {
    DateTime value;
    const char* why;
};

inline std::vector<UnsettableTime> unsettableTimes()
{
    constexpr double kOneSecond = 1.0 / 86400.0;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const char* const noDate = "no date to set";
    return {
        {kSentinelDate, noDate},
        {dateTimeFromText(""), noDate},
        {kMinDateTime + 0.4 * kOneSecond, noDate},
        {kMinDateTime - 1.0, noDate},
        {std::numeric_limits<double>::quiet_NaN(), noDate},
        {kInfinity, noDate},
        {-kInfinity, noDate},
        {kMaxDateTime + 0.5, noDate},
        {fromCivil({2021, 3, 28, 2, 30, 0}), "that local time does not exist in this time zone"},
    };
}

}  // namespace netclock::test
