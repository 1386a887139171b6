#pragma once

#include "core/text.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace netclock {

// A moment as the program carries it: days since 30 December 1899, 00:00,
// in the proleptic Gregorian calendar (the Gregorian leap-year rule applied
// to every year); the fraction is the time of day (0.25 is 06:00). Local
// time, no zone and no offset. Always a whole double.
//
// The value is day number + second of the day / 86400.0 on every day, those
// before day 0 included: the fraction always counts forward from the day's
// midnight, so -0.75 is 29 December 1899, 06:00 and -657433.5 is 1 January
// 100, 12:00. (Some date types mirror the fraction below day 0 instead,
// making that first moment -1.25; we do not, so that a later moment is
// always a larger value and the range clamp keeps all of 1 January 100.)
using DateTime = double;

inline constexpr DateTime kMinDateTime = -657434.0;  // 1 January 100, 00:00
// The day number of 1 January 1970, where system clocks count from.
inline constexpr std::int64_t kDayOf1970 = 25569;
inline constexpr DateTime kMaxDateTime = 2958465.0;  // 31 December 9999, 00:00

// The sentinel date stands for "no date was obtained": 1 January 100, 00:00.
inline constexpr DateTime kSentinelDate = kMinDateTime;
inline constexpr char kSentinelText[] = "100\xC4\xEA" "1\xD4\xC2" "1\xC8\xD5";  // 100年1月1日

// Marker characters of the date form, in GBK.
inline constexpr char kYearMarker[] = "\xC4\xEA";   // 年
inline constexpr char kMonthMarker[] = "\xD4\xC2";  // 月
inline constexpr char kDayMarker[] = "\xC8\xD5";    // 日

// A calendar date and time of day, broken down. Local time.
struct CivilDateTime {
    int year = 100;  // 100..9999
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59
    friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// Reads a date, optionally followed by a time of day, from GBK text. It
// reads exactly these forms, the whole text and nothing else (no white space
// around, no other separators):
//   Y年M月D日            midnight of that date
//   Y年M月D日H:MM        that date and time, seconds 0
//   Y年M月D日H:MM:SS
//   Y年M月D日 H:MM:SS    (and H:MM) with one ASCII space: dateTimeToText()'s form
// Y is 1 to 4 decimal digits, M, D and H are 1 or 2, MM and SS exactly 2;
// leading zeros are allowed. The date must exist (no 30 February, no month
// 13) and the time lie within 0:00:00..23:59:59.
// Returns kSentinelDate for anything it cannot read, the empty text included,
// and also for a date and time outside [kMinDateTime, kMaxDateTime]: a year
// before 100 or after 9999, or 31 December 9999 later than 0:00:00. So every
// result is either the sentinel date or a value in range; an unexpected page
// never turns into a moment the clock is set to.
DateTime dateTimeFromText(std::string_view text);

// The form both time boxes show: "2012年3月4日 9:05:03" (year, month, day and
// hour without leading zeros, minutes and seconds with two digits), local
// time, rounded to the nearest second. dateTimeFromText() reads it back to
// exactly the value it was made from, for every value dateTimeFromText() can
// give. A value outside [kMinDateTime, kMaxDateTime] or NaN is shown as the
// sentinel date, "100年1月1日 0:00:00", which reads back as kSentinelDate.
Text dateTimeToText(DateTime value);

// Clamps into [kMinDateTime, kMaxDateTime]; NaN gives kMinDateTime.
DateTime clampToRange(DateTime value);

// Equality of the two clamped values, exact, with no tolerance.
bool dateTimesEqual(DateTime a, DateTime b);

// True when the value means "no date": date equality with the conversion of
// kSentinelText. So true for kSentinelDate, every value below it and NaN.
bool isSentinelDate(DateTime value);

// Days from 30 December 1899 to the date, plus the time of day: exactly
// day number + second of the day / 86400.0. kSentinelDate when the fields
// name no real date and time in years 100 to 9999. The result may lie above
// kMaxDateTime (31 December 9999 after midnight).
DateTime fromCivil(const CivilDateTime& civil);

// The calendar date and time of day of a value in [kMinDateTime,
// kMaxDateTime], rounded to the nearest whole second (a value less than half
// a second before midnight gives the next day's 0:00:00); false, leaving
// `civil` alone, for NaN or a value outside the range.
bool toCivil(DateTime value, CivilDateTime& civil);

// Seconds from 1970-01-01 00:00 to the date and time, the fields read as
// UTC; nothing when they name no real date and time in years 100 to 9999.
std::optional<std::int64_t> secondsSince1970(const CivilDateTime& civil);

// The inverse: the date and time `seconds` after 1970-01-01 00:00; false,
// leaving `civil` alone, outside years 100 to 9999.
bool civilOfSecondsSince1970(std::int64_t seconds, CivilDateTime& civil);

// For a clock: the calendar date and time a value names, when it names one
// the clock could show (not the sentinel, not NaN, within the range); false
// otherwise.
bool toSettableCivil(DateTime value, CivilDateTime& civil);

// A zone's offset from UTC, in seconds, at a moment given in seconds since
// 1970; nothing when the system cannot tell.
using ZoneOffsetAt = std::function<std::optional<std::int64_t>(std::int64_t secondsSince1970)>;

// The moment, in seconds since 1970, at which a clock in the zone shows the
// local date and time `civil`: nothing for a local time the zone skips, the
// earlier of two for one it repeats.
std::optional<std::int64_t> momentShowing(const CivilDateTime& civil, const ZoneOffsetAt& offsetAt);

}  // namespace netclock
