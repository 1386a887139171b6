// Placeholder so the skeleton links; the date-time conversions replace it.
#include "nettime/date_time.h"

#include <cmath>

namespace netclock {

DateTime dateTimeFromText(std::string_view) { return kSentinelDate; }
Text dateTimeToText(DateTime) { return kSentinelText; }
DateTime clampToRange(DateTime value)
{
    if (value > kMaxDateTime)
        return kMaxDateTime;
    // Written as a negated >= so that NaN, for which every comparison is false, also lands here
    // and gives kMinDateTime.
    if (!(value >= kMinDateTime))
        return kMinDateTime;
    return value;
}
// Both sides are clamped first, so two values past the same end compare equal: -700000.0 equals
// kMinDateTime, and NaN equals it too.
bool dateTimesEqual(DateTime a, DateTime b) { return clampToRange(a) == clampToRange(b); }
bool isSentinelDate(DateTime value) { return dateTimesEqual(value, dateTimeFromText(kSentinelText)); }
DateTime fromCivil(const CivilDateTime&) { return kSentinelDate; }
bool toCivil(DateTime, CivilDateTime&) { return false; }

}  // namespace netclock
