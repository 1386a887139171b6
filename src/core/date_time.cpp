#include "core/date_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace netclock {
namespace {

constexpr int kSecondsPerDay = 86400;

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isRealDateTime(const CivilDateTime& c)
{
    return c.year >= 100 && c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
           c.day <= daysInMonth(c.year, c.month) && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
           c.minute <= 59 && c.second >= 0 && c.second <= 59;
}

// Days from 1 January 1970 to a proleptic Gregorian date. Counts in 400-year
// eras of 146097 days with the year starting on 1 March, so that the leap
// day is the last day of its year.
std::int64_t daysFrom1970(int year, int month, int day)
{
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;                                    // 0..399
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // 0..365
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFrom1970().
void dateFrom1970(std::int64_t days, CivilDateTime& c)
{
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;                                         // 0..146096
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0..399
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // 0..365
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;                            // 0..11, March first
    c.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    c.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    c.year = static_cast<int>(yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0));
}

// The one place where a value is made from its parts. Text and clock values
// both go through it, and toCivil() recovers the exact integers it was given,
// so a value read back from its text is the same double, bit for bit.
DateTime composeValue(std::int64_t dayNumber, int secondOfDay)
{
    return static_cast<double>(dayNumber) + secondOfDay / static_cast<double>(kSecondsPerDay);
}

// A cursor over the text that never moves past its end.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }

    bool skip(std::string_view literal)
    {
        if (m_text.substr(m_pos).substr(0, literal.size()) != literal)
            return false;
        m_pos += literal.size();
        return true;
    }

    // Between minDigits and maxDigits ASCII digits, and no further digit
    // after them, so a long run of digits fails before it could overflow.
    bool number(int minDigits, int maxDigits, int& value)
    {
        int count = 0;
        value = 0;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            if (count == maxDigits)
                return false;
            value = value * 10 + (m_text[m_pos] - '0');
            ++count;
            ++m_pos;
        }
        return count >= minDigits;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

bool readDate(Reader& in, CivilDateTime& c)
{
    return in.number(1, 4, c.year) && in.skip(kYearMarker) && in.number(1, 2, c.month) &&
           in.skip(kMonthMarker) && in.number(1, 2, c.day) && in.skip(kDayMarker);
}

bool readTimeOfDay(Reader& in, CivilDateTime& c)
{
    in.skip(" ");  // the separator of the form the boxes show
    if (!in.number(1, 2, c.hour) || !in.skip(":") || !in.number(2, 2, c.minute))
        return false;
    return !in.skip(":") || in.number(2, 2, c.second);
}

}  // namespace

DateTime dateTimeFromText(std::string_view text)
{
    Reader in(text);
    CivilDateTime c{};
    if (!readDate(in, c))
        return kSentinelDate;
    if (!in.atEnd() && !readTimeOfDay(in, c))
        return kSentinelDate;
    if (!in.atEnd())
        return kSentinelDate;
    const DateTime value = fromCivil(c);
    return value <= kMaxDateTime ? value : kSentinelDate;
}

Text dateTimeToText(DateTime value)
{
    CivilDateTime c{};  // the sentinel date, for what cannot be shown
    toCivil(value, c);
    char time[16];
    std::snprintf(time, sizeof time, " %d:%02d:%02d", c.hour, c.minute, c.second);
    return std::to_string(c.year) + kYearMarker + std::to_string(c.month) + kMonthMarker +
           std::to_string(c.day) + kDayMarker + time;
}

DateTime clampToRange(DateTime value)
{
    if (value > kMaxDateTime)
        return kMaxDateTime;
    if (!(value >= kMinDateTime))  // NaN, too
        return kMinDateTime;
    return value;
}

bool dateTimesEqual(DateTime a, DateTime b)
{
    return clampToRange(a) == clampToRange(b);
}

bool isSentinelDate(DateTime value)
{
    return dateTimesEqual(value, dateTimeFromText(kSentinelText));
}

DateTime fromCivil(const CivilDateTime& civil)
{
    if (!isRealDateTime(civil))
        return kSentinelDate;
    return composeValue(daysFrom1970(civil.year, civil.month, civil.day) + kDayOf1970,
                        civil.hour * 3600 + civil.minute * 60 + civil.second);
}

std::optional<std::int64_t> secondsSince1970(const CivilDateTime& civil)
{
    if (!isRealDateTime(civil))
        return std::nullopt;
    return daysFrom1970(civil.year, civil.month, civil.day) * kSecondsPerDay + civil.hour * 3600 +
           civil.minute * 60 + civil.second;
}

bool toCivil(DateTime value, CivilDateTime& civil)
{
    if (!(value >= kMinDateTime && value <= kMaxDateTime))
        return false;
    const double dayPart = std::floor(value);
    std::int64_t dayNumber = static_cast<std::int64_t>(dayPart);
    // value - dayPart is in [0, 1); rounding to the second undoes the
    // rounding of composeValue(), and may carry into the next day.
    // (Halves up, as std::lround would, without the maths library.)
    const double seconds = (value - dayPart) * kSecondsPerDay;
    int secondOfDay = static_cast<int>(seconds);
    if (seconds - secondOfDay >= 0.5)
        ++secondOfDay;
    if (secondOfDay == kSecondsPerDay) {
        ++dayNumber;
        secondOfDay = 0;
    }
    CivilDateTime c{};
    dateFrom1970(dayNumber - kDayOf1970, c);
    c.hour = secondOfDay / 3600;
    c.minute = secondOfDay / 60 % 60;
    c.second = secondOfDay % 60;
    civil = c;
    return true;
}

bool civilOfSecondsSince1970(std::int64_t seconds, CivilDateTime& civil)
{
    const std::int64_t day = seconds / kSecondsPerDay - (seconds % kSecondsPerDay < 0 ? 1 : 0);
    const std::int64_t secondOfDay = seconds - day * kSecondsPerDay;
    CivilDateTime c{};
    dateFrom1970(day, c);
    c.hour = static_cast<int>(secondOfDay / 3600);
    c.minute = static_cast<int>(secondOfDay / 60 % 60);
    c.second = static_cast<int>(secondOfDay % 60);
    if (!isRealDateTime(c))
        return false;
    civil = c;
    return true;
}

bool toSettableCivil(DateTime value, CivilDateTime& civil)
{
    CivilDateTime c;
    if (isSentinelDate(value) || !toCivil(value, c) || isSentinelDate(fromCivil(c)))
        return false;
    civil = c;
    return true;
}

std::optional<std::int64_t> momentShowing(const CivilDateTime& civil, const ZoneOffsetAt& offsetAt)
{
    // The civil time read as if it were UTC. The moment we want is that minus
    // the zone's offset then, and every offset is less than a day, so the
    // offsets in force a day either side are the only candidates. Each
    // candidate counts only if the zone really shows the civil time at it:
    // none in a skipped hour, two in a repeated one.
    const std::optional<std::int64_t> asUtc = secondsSince1970(civil);
    if (!asUtc)
        return std::nullopt;
    std::optional<std::int64_t> earliest;
    for (const std::int64_t probe : {*asUtc - kSecondsPerDay, *asUtc, *asUtc + kSecondsPerDay}) {
        const std::optional<std::int64_t> offset = offsetAt(probe);
        if (!offset)
            continue;
        const std::int64_t candidate = *asUtc - *offset;
        const std::optional<std::int64_t> shown = offsetAt(candidate);
        if (shown && candidate + *shown == *asUtc && (!earliest || candidate < *earliest))
            earliest = candidate;
    }
    return earliest;
}

}  // namespace netclock
