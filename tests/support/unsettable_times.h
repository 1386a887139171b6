#pragma once

#include "core/date_time.h"

#include <limits>
#include <vector>

namespace netclock::test {

// What no clock may be set to, and the reason every SystemClock gives for
// it: no date at all (the sentinel, an empty text, below or above the
// range, not a number), a local time that the zone skips, or a date the
// clock cannot hold (before 1970, after 2262: its nanoseconds since 1970
// overflow 64 bits). The zone's cases assume Europe/Berlin's rules (summer
// time began at 02:00 on 28 March 2021).
struct UnsettableTime {
    DateTime value;
    const char* why;
};

inline std::vector<UnsettableTime> unsettableTimes()
{
    constexpr double kOneSecond = 1.0 / 86400.0;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const char* const noDate = "no date to set";
    const char* const before1970 = "the time lies before 1970, which the clock cannot hold";
    const char* const after2262 = "the time lies after 2262, which the clock cannot hold";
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
        {fromCivil({1601, 1, 1, 0, 0, 0}), before1970},
        {fromCivil({1677, 9, 21, 0, 12, 44}), before1970},
        {fromCivil({1969, 12, 31, 23, 59, 59}), before1970},
        {fromCivil({2262, 4, 13, 0, 0, 0}), after2262},
        {fromCivil({9999, 12, 31, 0, 0, 0}), after2262},
    };
}

}  // namespace netclock::test
