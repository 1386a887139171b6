/*
 * Checks httpDateSeconds against a table. Well-formed dates, among them the epoch and a leap day,
 * give exact seconds. Impossible dates, another zone, obsolete forms, an unknown month, a
 * one-digit day and an empty string all give nothing.
 */
#include "core/http_date.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

TEST(HttpDate, ReadsTheFormServersSendAndNothingElse)
{
    struct Case {
        const char* value;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Sun, 13 Dec 2026 14:05:09 GMT", 1797170709},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Fri, 30 Feb 2024 00:00:00 GMT", std::nullopt},  // no such day
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // obsolete forms are not read
        {"Sun Nov  6 08:49:37 1994", std::nullopt},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"", std::nullopt},
    };
    // SCOPED_TRACE labels any failure with the input that caused it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.seconds, httpDateSeconds(c.value));
    }
}

}  // namespace
}  // namespace netclock
