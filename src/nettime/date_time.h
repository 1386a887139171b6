#pragma once

#include "nettime/text.h"

namespace netclock {

// A moment as the program carries it: days since 30 December 1899, 00:00,
// in the proleptic Gregorian calendar; the fraction is the time of day
// (0.25 is 06:00). Local time, no zone and no offset. Always a whole double.
using DateTime = double;

inline constexpr DateTime kMinDateTime = -657434.0;  // 1 January 100, 00:00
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
    int year = 100;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59
    friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// Reads a date, optionally followed by a time of day, from GBK text.
// Returns kSentinelDate for anything it cannot read.
DateTime dateTimeFromText(std::string_view text);

// The form both time boxes show. dateTimeFromText() reads it back exactly.
Text dateTimeToText(DateTime value);

// Clamps into [kMinDateTime, kMaxDateTime]; NaN gives kMinDateTime.
DateTime clampToRange(DateTime value);

// Equality of the two clamped values, exact, with no tolerance.
bool dateTimesEqual(DateTime a, DateTime b);

// True when the value means "no date": equal to the sentinel date.
bool isSentinelDate(DateTime value);

// Days from 30 December 1899 to the date, plus the time of day.
DateTime fromCivil(const CivilDateTime& civil);

// The calendar date and whole-second time of day of a value in range;
// false for NaN or a value outside the range.
bool toCivil(DateTime value, CivilDateTime& civil);

}  // namespace netclock
