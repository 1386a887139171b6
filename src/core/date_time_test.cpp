/*
 * Tests for the date and time conversions, checking that text, broken-down fields and the double
 * value agree in both directions and that every edge behaves as the header promises. Unreadable,
 * nonexistent or out-of-range input must give the sentinel date. Rounding to the second, clamping,
 * exact equality, the seconds-since-1970 pair and the lookup of a local time in a zone are each
 * covered by a table or a walk. The helpers build expected values with their own calendar rule and
 * text formatting, so a check does not depend on the code it tests.
 */
#include "core/date_time.h"

#include "support/gbk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace netclock {
namespace {

using namespace std::string_literals;
using test::gbk;

// NaN and the infinities probe the paths where a value is not a date: clamping sends them to an
// end of the range, toCivil refuses them and the text shows the sentinel date.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// One second as a fraction of a day, for values one or half a second inside or outside an edge of
// the range.
constexpr double kOneSecond = 1.0 / 86400.0;

// Bit-for-bit identity: the round trip must give the very same double, not
// merely one that compares equal.
bool sameBits(double a, double b)
{
    // Comparing representations rather than values tells 0.0 from -0.0, which EXPECT_EQ would
    // treat as equal, so a round trip that flips the sign of zero fails.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A second copy of the leap-year rule, so the day walk does not lean on the calendar it checks:
// 1900 is divisible by 100 but not 400 and gets 28 February days, 2000 gets 29.
int monthLength(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "Y年M月D日" followed by "H:MM:SS", with or without the space.
std::string dateText(int year, int month, int day)
{
    // std::to_string writes no leading zeros, so this gives the shortest date form; the markers go
    // through gbk because the parser reads GBK.
    return std::to_string(year) + gbk("年") + std::to_string(month) + gbk("月") + std::to_string(day) +
           gbk("日");
}

std::string timeText(int hour, int minute, int second)
{
    char buffer[16];
    // The hour is unpadded and minutes and seconds take two digits, the time part of
    // dateTimeToText() without its leading space; "23:59:59" and its terminator fit the 16 bytes.
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d", hour, minute, second);
    return buffer;
}

TEST(DateTime, SentinelLiteralIsTheLowestValue)
{
    EXPECT_EQ(gbk("100年1月1日"), kSentinelText);
    // Pins the literal to exact bytes, so a change in the gbk helper alone cannot make the first
    // check pass.
    EXPECT_EQ("\x31\x30\x30\xC4\xEA\x31\xD4\xC2\x31\xC8\xD5"s, kSentinelText);
    EXPECT_TRUE(sameBits(-657434.0, dateTimeFromText(kSentinelText)));
    EXPECT_EQ(kMinDateTime, kSentinelDate);
}

TEST(DateTime, NumberingTableHoldsInBothDirections)
{
    struct Case {
        const char* date;  // UTF-8
        CivilDateTime civil;
        double value;
    };
    // Anchors of the numbering: day 0 is 30 December 1899, so 1 January 1900 is 2, and 1 March
    // 1900 is 2 + 31 + 28 = 61 because 1900 has no 29 February.
    const Case cases[] = {
        {"100年1月1日", {100, 1, 1, 0, 0, 0}, -657434.0},
        {"1899年12月30日", {1899, 12, 30, 0, 0, 0}, 0.0},
        {"1899年12月31日", {1899, 12, 31, 0, 0, 0}, 1.0},
        {"1900年1月1日", {1900, 1, 1, 0, 0, 0}, 2.0},
        {"1900年3月1日", {1900, 3, 1, 0, 0, 0}, 61.0},
        {"9999年12月31日", {9999, 12, 31, 0, 0, 0}, 2958465.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_TRUE(sameBits(c.value, dateTimeFromText(gbk(c.date))));
        EXPECT_TRUE(sameBits(c.value, fromCivil(c.civil)));
        CivilDateTime civil;
        ASSERT_TRUE(toCivil(c.value, civil));
        EXPECT_EQ(c.civil, civil);
        // Text from the value must read back to the very same double, not just the same date.
        EXPECT_TRUE(sameBits(c.value, dateTimeFromText(dateTimeToText(c.value))));
    }
}

// Walks every day of the range with a calendar of its own: each day's value
// is one more than the day before, in both directions of the conversion.
TEST(DateTime, EveryDayOfTheRangeIsOneMoreThanTheDayBefore)
{
    int year = 100, month = 1, day = 1;
    // Each step adds exactly 1.0, and whole numbers of this size are exact in a double, so no
    // error builds up over the roughly 3.6 million days.
    double expected = kMinDateTime;
    for (;;) {
        const CivilDateTime civil{year, month, day, 0, 0, 0};
        CivilDateTime back;
        // Stopping at the first wrong day keeps one shifted day from reporting every later day as
        // a failure too.
        if (fromCivil(civil) != expected || !toCivil(expected, back) || back != civil) {
            ADD_FAILURE() << "day " << year << "-" << month << "-" << day << " expected " << expected
                          << " got " << fromCivil(civil);
            break;
        }
        // Stopping on the last day leaves expected at that day's value, which must equal
        // kMaxDateTime.
        if (year == 9999 && month == 12 && day == 31)
            break;
        expected += 1.0;
        if (++day > monthLength(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    EXPECT_EQ(kMaxDateTime, expected);
}

TEST(DateTime, ReadsDateWithOrWithoutTimeOfDay)
{
    // Day number of 4 March 2012; 2012 is a leap year, so 29 February lies four days earlier at
    // march4 - 4.
    const double march4 = 40972.0;  // 4 March 2012
    struct Case {
        std::string text;
        double expected;
    };
    const Case cases[] = {
        {gbk("2012年3月4日"), march4},
        {gbk("2012年3月4日12:34:56"), march4 + (12 * 3600 + 34 * 60 + 56) / 86400.0},
        {gbk("2012年3月4日 12:34:56"), march4 + (12 * 3600 + 34 * 60 + 56) / 86400.0},
        {gbk("2012年3月4日12:34"), march4 + (12 * 3600 + 34 * 60) / 86400.0},
        {gbk("2012年3月4日 12:34"), march4 + (12 * 3600 + 34 * 60) / 86400.0},
        {gbk("2012年3月4日9:05:03"), march4 + (9 * 3600 + 5 * 60 + 3) / 86400.0},
        {gbk("2012年3月4日09:05:03"), march4 + (9 * 3600 + 5 * 60 + 3) / 86400.0},
        {gbk("2012年03月04日"), march4},
        {gbk("0100年01月01日"), kMinDateTime},
        {gbk("2012年3月4日0:00:00"), march4},
        {gbk("2012年3月4日23:59:59"), march4 + 86399 / 86400.0},
        {gbk("2012年2月29日"), march4 - 4},
        {gbk("2000年2月29日"), 36585.0},
        // Before day 0 the fraction still counts forward from midnight.
        {gbk("1899年12月29日6:00:00"), -0.75},
        {gbk("100年1月1日12:00:00"), -657433.5},
        {gbk("100年1月1日0:00:01"), kMinDateTime + 1 / 86400.0},
        {gbk("9999年12月31日0:00:00"), kMaxDateTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(sameBits(c.expected, dateTimeFromText(c.text))) << dateTimeFromText(c.text);
    }
}

TEST(DateTime, UnreadableTextGivesTheSentinelDate)
{
    // Every entry must give kSentinelDate. Overlong digit runs are refused once a field passes its
    // digit limit, before the value could overflow, and fullwidth digits are not ASCII digits.
    const std::string cases[] = {
        "",
        "<br />",
        gbk("<p>2012年3月4日<br />12:34:56<br />"),
        "2012-03-04 12:34:56",
        gbk("2012年3月4"),
        gbk("2012年3月"),
        gbk("2012年"),
        gbk("年3月4日"),
        gbk("2012年月4日"),
        // Dates that do not exist.
        gbk("2012年2月30日"),
        gbk("2011年2月29日"),
        gbk("1900年2月29日"),
        gbk("2012年13月1日"),
        gbk("2012年0月1日"),
        gbk("2012年4月31日"),
        gbk("2012年1月0日"),
        gbk("2012年1月32日"),
        // Times of day that do not exist or are cut short.
        gbk("2012年3月4日24:00:00"),
        gbk("2012年3月4日23:60:00"),
        gbk("2012年3月4日23:59:60"),
        gbk("2012年3月4日12"),
        gbk("2012年3月4日12:"),
        gbk("2012年3月4日12:3"),
        gbk("2012年3月4日12:34:"),
        gbk("2012年3月4日12:34:5"),
        gbk("2012年3月4日123:00:00"),
        gbk("2012年3月4日12:345:00"),
        gbk("2012年3月4日12:34:567"),
        gbk("2012年3月4日12:34:56:00"),
        gbk("2012年3月4日12:34:56.5"),
        gbk("2012年3月4日-1:00:00"),
        // Anything before or after the form.
        gbk(" 2012年3月4日"),
        gbk("2012年3月4日 "),
        gbk("2012年3月4日  12:34:56"),
        gbk("2012年3月4日\t12:34:56"),
        gbk("2012年3月4日12:34:56 "),
        gbk("2012年3月4日12:34:56x"),
        gbk("2012年3月4日<br />"),
        gbk("2012年3月4日") + "\0"s,
        gbk("2012年3月4日\r\n"),
        gbk("+2012年3月4日"),
        gbk("2012年+3月4日"),
        // A marker cut in half.
        "2012\xC4" + gbk("3月4日"),
        gbk("2012年3月4") + "\xC8",
        // Outside the range, and digit runs too long to be a field.
        gbk("99年12月31日"),
        gbk("0年1月1日"),
        gbk("10000年1月1日"),
        gbk("9999年12月31日0:00:01"),
        gbk("9999年12月31日23:59:59"),
        gbk("99999999999999999999999999年1月1日"),
        gbk("2012年99999999999999999999月1日"),
        gbk("2012年3月4日99999999999999999999:00"),
        gbk("2012年3月4日") + std::string(100000, '9'),
        gbk("２０１２年３月４日"),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(sameBits(kSentinelDate, dateTimeFromText(text)));
    }
}

TEST(DateTime, TextShowsDateAndTimeToTheSecond)
{
    struct Case {
        double value;
        const char* text;  // UTF-8
    };
    // At 0.4 s past midnight the text rounds down and at 0.6 s it rounds up; 0.4 s before the next
    // midnight carries into 5 March, and below day 0, -1.0 - 0.4 s carries into 29 December.
    const Case cases[] = {
        {40972.0 + (12 * 3600 + 34 * 60 + 56) / 86400.0, "2012年3月4日 12:34:56"},
        {40972.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0, "2012年3月4日 9:05:03"},
        {kSentinelDate, "100年1月1日 0:00:00"},
        {kMaxDateTime, "9999年12月31日 0:00:00"},
        {0.0, "1899年12月30日 0:00:00"},
        {-0.75, "1899年12月29日 6:00:00"},
        {-657433.5, "100年1月1日 12:00:00"},
        // Rounded to the nearest second, carrying into the next day.
        {40972.0 + 0.4 / 86400.0, "2012年3月4日 0:00:00"},
        {40972.0 + 0.6 / 86400.0, "2012年3月4日 0:00:01"},
        {40973.0 - 0.4 / 86400.0, "2012年3月5日 0:00:00"},
        {-1.0 - 0.4 / 86400.0, "1899年12月29日 0:00:00"},
        // What cannot be shown reads as the sentinel date.
        {kMaxDateTime + 0.5, "100年1月1日 0:00:00"},
        {kMinDateTime - 1.0, "100年1月1日 0:00:00"},
        {kNaN, "100年1月1日 0:00:00"},
        {kInfinity, "100年1月1日 0:00:00"},
        {-kInfinity, "100年1月1日 0:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gbk(c.text), dateTimeToText(c.value));
    }
}

TEST(DateTime, SentinelTextInTheBoxReadsBackAsTheSentinel)
{
    // The text of the sentinel carries a time part, " 0:00:00", and must still read back as the
    // sentinel.
    const Text shown = dateTimeToText(dateTimeFromText(kSentinelText));
    EXPECT_TRUE(sameBits(-657434.0, dateTimeFromText(shown)));
    EXPECT_TRUE(isSentinelDate(dateTimeFromText(shown)));
}

// Every value the conversion from text can give survives the conversion to
// text and back, bit for bit. Random dates and times over the whole range in
// every accepted form, and every second of the days at the edges.
TEST(DateTime, EveryReadableValueSurvivesTheRoundTripThroughText)
{
    // Returns false on the first failure, so the loops stop after one report instead of thousands.
    auto check = [](const std::string& text, const CivilDateTime& civil) {
        const double value = dateTimeFromText(text);
        const Text shown = dateTimeToText(value);
        const double back = dateTimeFromText(shown);
        CivilDateTime read;
        if (!sameBits(value, back) || !toCivil(value, read) || read != civil) {
            ADD_FAILURE() << text << " gave " << value << ", shown as " << shown << ", read back as " << back;
            return false;
        }
        return true;
    };

    // A fixed seed makes every run draw the same dates, so a failure can be repeated.
    std::mt19937_64 random(20120304);
    std::uniform_int_distribution<int> years(100, 9999), months(1, 12), hours(0, 23), sixty(0, 59), forms(0, 3);
    for (int i = 0; i < 200000; ++i) {
        CivilDateTime c{years(random), months(random), 1, hours(random), sixty(random), sixty(random)};
        // The day is drawn after the year and month, so it always names a real day of that month.
        c.day = std::uniform_int_distribution<int>(1, monthLength(c.year, c.month))(random);
        // On 31 December 9999 any time after midnight lies above kMaxDateTime and reads as the
        // sentinel, so the whole day is skipped here; its midnight is checked after the loops.
        if (c == CivilDateTime{9999, 12, 31, c.hour, c.minute, c.second})
            continue;  // past the end of the range
        std::string text = dateText(c.year, c.month, c.day);
        switch (forms(random)) {
        case 0: c.hour = c.minute = c.second = 0; break;
        case 1: text += timeText(c.hour, c.minute, c.second); break;
        case 2: text += " " + timeText(c.hour, c.minute, c.second); break;
        // This form has no seconds: "H:MM" is 4 characters for a one-digit hour and 5 for two, so
        // substr cuts off ":00", and the expected second becomes 0.
        case 3: c.second = 0; text += timeText(c.hour, c.minute, 0).substr(0, c.hour < 10 ? 4 : 5); break;
        }
        if (!check(text, c))
            return;
    }

    struct Day {
        int year, month, day;
    };
    // Every second of the first two days, of the three days around day 0 where the value changes
    // sign, of 1 January 1970, and of the last day wholly inside the range.
    for (const Day& d : {Day{100, 1, 1}, Day{100, 1, 2}, Day{1899, 12, 29}, Day{1899, 12, 30}, Day{1899, 12, 31},
                         Day{1970, 1, 1}, Day{9999, 12, 30}}) {
        for (int s = 0; s < 86400; ++s) {
            const CivilDateTime c{d.year, d.month, d.day, s / 3600, s / 60 % 60, s % 60};
            if (!check(dateText(d.year, d.month, d.day) + timeText(c.hour, c.minute, c.second), c))
                return;
        }
    }
    EXPECT_TRUE(check(dateText(9999, 12, 31) + "0:00:00", CivilDateTime{9999, 12, 31, 0, 0, 0}));
    // The sentinel date, too, from its literal and from anything unreadable.
    EXPECT_TRUE(check(kSentinelText, CivilDateTime{}));
    // Unreadable text gives the sentinel, and its fields are CivilDateTime's defaults: 1 January
    // 100, 0:00:00.
    EXPECT_TRUE(check("<br />", CivilDateTime{}));
}

TEST(DateTime, LaterMomentIsAlwaysLargerValue)
{
    // These moments lie below day 0, where a fraction mirrored below zero would put 6:00 below
    // midnight; here each later moment must be a larger value.
    const double beforeMidnight = dateTimeFromText(gbk("1899年12月28日23:59:59"));
    const double midnight = dateTimeFromText(gbk("1899年12月29日0:00:00"));
    const double morning = dateTimeFromText(gbk("1899年12月29日6:00:00"));
    const double nextMidnight = dateTimeFromText(gbk("1899年12月30日0:00:00"));
    EXPECT_LT(beforeMidnight, midnight);
    EXPECT_LT(midnight, morning);
    EXPECT_LT(morning, nextMidnight);
}

TEST(DateTime, ToCivilRefusesValuesOutsideTheRange)
{
    const CivilDateTime untouched{2012, 3, 4, 5, 6, 7};
    // Half a second outside either end is refused rather than rounded into the range.
    for (double value : {kNaN, kInfinity, -kInfinity, kMinDateTime - kOneSecond / 2, kMaxDateTime + kOneSecond / 2,
                         kMaxDateTime + 0.5}) {
        SCOPED_TRACE(value);
        CivilDateTime civil = untouched;
        EXPECT_FALSE(toCivil(value, civil));
        EXPECT_EQ(untouched, civil);
    }
}

TEST(DateTime, FromCivilRefusesFieldsThatNameNoMoment)
{
    // The int extremes must be refused by the range check before any day arithmetic runs on them.
    const CivilDateTime cases[] = {
        {99, 12, 31, 0, 0, 0}, {10000, 1, 1, 0, 0, 0}, {2012, 2, 30, 0, 0, 0}, {2012, 13, 1, 0, 0, 0},
        {2012, 0, 1, 0, 0, 0}, {2012, 1, 0, 0, 0, 0},  {2012, 1, 1, 24, 0, 0}, {2012, 1, 1, 0, 60, 0},
        {2012, 1, 1, 0, 0, 60}, {2012, 1, 1, -1, 0, 0}, {std::numeric_limits<int>::max(), 1, 1, 0, 0, 0},
        {std::numeric_limits<int>::min(), 1, 1, 0, 0, 0},
    };
    for (const CivilDateTime& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                                        << c.minute << ":" << c.second);
        EXPECT_TRUE(sameBits(kSentinelDate, fromCivil(c)));
    }
    // The last day of the range exists through its last second, above the range.
    EXPECT_EQ(kMaxDateTime + 86399 / 86400.0, fromCivil({9999, 12, 31, 23, 59, 59}));
}

TEST(DateTime, ClampAndEquality)
{
    const double kMid = 40972.5;
    struct Case {
        const char* name;
        double a, b;
        bool equal;
        double clampedA;
    };
    // Both values are clamped before comparing, so two NaNs are equal at kMinDateTime, while
    // nextafter shows that one step of the double already breaks equality.
    const Case cases[] = {
        {"one day above the top", kMaxDateTime + 1.0, kMaxDateTime, true, kMaxDateTime},
        {"half a day above the top", kMaxDateTime + 0.5, kMaxDateTime, true, kMaxDateTime},
        {"far above the top", 1e300, kMaxDateTime, true, kMaxDateTime},
        {"infinity", kInfinity, kMaxDateTime, true, kMaxDateTime},
        {"one day below the bottom", kMinDateTime - 1.0, kMinDateTime, true, kMinDateTime},
        {"far below the bottom", -1e300, kMinDateTime, true, kMinDateTime},
        {"minus infinity", -kInfinity, kMinDateTime, true, kMinDateTime},
        {"NaN", kNaN, kMinDateTime, true, kMinDateTime},
        {"NaN and NaN", kNaN, kNaN, true, kMinDateTime},
        {"NaN and below the bottom", kNaN, kMinDateTime - 1.0, true, kMinDateTime},
        {"zero", 0.0, 0.0, true, 0.0},
        {"61.5", 61.5, 61.5, true, 61.5},
        {"bottom", kMinDateTime, kMinDateTime, true, kMinDateTime},
        {"top", kMaxDateTime, kMaxDateTime, true, kMaxDateTime},
        {"one second apart", kMid, kMid + kOneSecond, false, kMid},
        {"one second above the bottom", kMinDateTime + kOneSecond, kMinDateTime, false, kMinDateTime + kOneSecond},
        {"one second below the top", kMaxDateTime - kOneSecond, kMaxDateTime, false, kMaxDateTime - kOneSecond},
        {"no tolerance", kMid, std::nextafter(kMid, 0.0), false, kMid},
        {"NaN and a date", kNaN, kMid, false, kMinDateTime},
        {"below the bottom and above the top", kMinDateTime - 1.0, kMaxDateTime + 1.0, false, kMinDateTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameBits(c.clampedA, clampToRange(c.a)));
        EXPECT_EQ(c.equal, dateTimesEqual(c.a, c.b));
        EXPECT_EQ(c.equal, dateTimesEqual(c.b, c.a));
    }
}

TEST(DateTime, SentinelTest)
{
    struct Case {
        const char* name;
        double value;
        bool sentinel;
    };
    // A value above the range clamps to kMaxDateTime, not to the sentinel, so it does not count as
    // "no date".
    const Case cases[] = {
        {"empty text", dateTimeFromText(""), true},
        {"the literal", dateTimeFromText(kSentinelText), true},
        {"an HTML fragment", dateTimeFromText("<br />"), true},
        {"below the range", kMinDateTime - 1.0, true},
        {"NaN", kNaN, true},
        {"minus infinity", -kInfinity, true},
        {"one second later", dateTimeFromText(gbk("100年1月1日0:00:01")), false},
        {"2 January 100", dateTimeFromText(gbk("100年1月2日")), false},
        {"a date", dateTimeFromText(gbk("2012年3月4日12:34:56")), false},
        {"the top", kMaxDateTime, false},
        {"above the range", kMaxDateTime + 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sentinel, isSentinelDate(c.value));
    }
}

TEST(DateTime, SecondsSince1970BothWays)
{
    struct Case {
        CivilDateTime civil;
        std::int64_t seconds;
    };
    // -1 checks the day split for negatives, where a truncating division would go wrong;
    // 2147483648 is one past the largest signed 32-bit count.
    const Case cases[] = {
        {{1970, 1, 1, 0, 0, 0}, 0},
        {{1969, 12, 31, 23, 59, 59}, -1},
        {{2000, 2, 29, 12, 0, 0}, 951825600},
        {{2038, 1, 19, 3, 14, 8}, 2147483648},
        {{100, 1, 1, 0, 0, 0}, -59011459200},
        {{9999, 12, 31, 23, 59, 59}, 253402300799},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(c.seconds, secondsSince1970(c.civil));
        CivilDateTime back;
        ASSERT_TRUE(civilOfSecondsSince1970(c.seconds, back));
        // The second direction only has to give back the same date and time as the first.
        EXPECT_EQ(fromCivil(c.civil), fromCivil(back));
    }
    CivilDateTime untouched{2012, 3, 4, 12, 34, 56};
    // One second before 1 January 100, 0:00:00 and one past 31 December 9999, 23:59:59, each an
    // end of the year range.
    EXPECT_FALSE(civilOfSecondsSince1970(-59011459201, untouched)) << "before year 100";
    EXPECT_FALSE(civilOfSecondsSince1970(253402300800, untouched)) << "after year 9999";
    EXPECT_EQ(fromCivil({2012, 3, 4, 12, 34, 56}), fromCivil(untouched));
}

TEST(DateTime, MomentShowingALocalTime)
{
    // A zone at UTC+1 that moves to UTC+2 at 1000000 and back at 2000000
    // (seconds since 1970): an hour skipped, an hour repeated.
    const ZoneOffsetAt zone = [](std::int64_t at) -> std::optional<std::int64_t> {
        // Moments in seconds since 1970: UTC+2 from 1000000 up to 2000000, UTC+1 on either side.
        return at >= 1'000'000 && at < 2'000'000 ? 7200 : 3600;
    };
    auto civilAt = [](std::int64_t seconds) {
        CivilDateTime civil;
        civilOfSecondsSince1970(seconds, civil);
        return civil;
    };
    // The local time 503600, less the offset 3600 found at the middle probe, gives 500000, where
    // the zone does show 503600.
    EXPECT_EQ(500'000, momentShowing(civilAt(500'000 + 3600), zone));
    EXPECT_EQ(1'500'000, momentShowing(civilAt(1'500'000 + 7200), zone));
    // Local 1005400 less 3600 is 1001800, where the offset is 7200 and shows 1009000; less 7200 is
    // 998200, where it is 3600 and shows 1001800. Neither matches, so nothing.
    EXPECT_EQ(std::nullopt, momentShowing(civilAt(1'000'000 + 3600 + 1800), zone)) << "in the skipped hour";
    // Shown at 2000000 - 1800 (summer) and at 2000000 + 1800 (winter): the earlier.
    EXPECT_EQ(2'000'000 - 1800, momentShowing(civilAt(2'000'000 + 7200 - 1800), zone));
    // With no offset at any probe every candidate is skipped and the result is empty.
    EXPECT_EQ(std::nullopt,
              momentShowing(civilAt(0), [](std::int64_t) -> std::optional<std::int64_t> { return std::nullopt; }))
        << "a zone the system cannot tell";
}

}  // namespace
}  // namespace netclock
