/*
 * Parses the one fixed-width HTTP date form. Separators are checked at fixed offsets of a
 * 29-character string, the month is looked up by its abbreviation, the numeric fields are read
 * digit by digit, and secondsSince1970 turns the fields into a count. The weekday is never read.
 */
#include "core/http_date.h"

#include "core/date_time.h"

#include <array>

namespace netclock {
namespace {

// Fails on a non-digit or on reading past the end, and value then holds a partial number; at most
// four digits are read, so it cannot overflow.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> httpDateSeconds(std::string_view value)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters.
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Offsets in "Sun, 06 Nov 1994 08:49:37 GMT": day at 5-6, month at 8-10, year at 12-15, hour
    // at 17-18, minute at 20-21, second at 23-24.
    if (value.size() != 29 || value.substr(3, 2) != ", " || value[7] != ' ' || value[11] != ' ' ||
        value[16] != ' ' || value[19] != ':' || value[22] != ':' || value.substr(25) != " GMT")
        return std::nullopt;
    CivilDateTime c;
    c.month = 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (value.substr(8, 3) == kMonths[i])
            c.month = static_cast<int>(i) + 1;
    }
    if (c.month == 0 || !digits(value, 5, 2, c.day) || !digits(value, 12, 4, c.year) || !digits(value, 17, 2, c.hour) ||
        !digits(value, 20, 2, c.minute) || !digits(value, 23, 2, c.second))
        return std::nullopt;
    return secondsSince1970(c);
}

}  // namespace netclock
