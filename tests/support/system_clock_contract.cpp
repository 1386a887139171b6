#include "support/system_clock_contract.h"

#include "core/date_time.h"
#include "support/unsettable_times.h"

namespace netclock::test {

void PrintTo(const SystemClockFactory& factory, std::ostream* out)
{
    *out << factory.name;
}

namespace {

// One second as a fraction of a day, used to add 0.3 s to a DateTime.
constexpr double kOneSecond = 1.0 / 86400.0;
constexpr std::int64_t kSecondNs = 1'000'000'000;

std::int64_t utcNs(int year, int month, int day, int hour, int minute, int second)
{
    return *secondsSince1970({year, month, day, hour, minute, second}) * kSecondNs;
}

TEST_P(SystemClockContract, UnsettableValuesNeverReachTheSystem)
{
    SystemClock& clock = m_system->clock();
    for (const UnsettableTime& c : unsettableTimes()) {
        SCOPED_TRACE(c.value);
        std::string why;
        EXPECT_FALSE(clock.set(c.value, clock.read(), &why));
        EXPECT_EQ(c.why, why);
    }
    std::string why;
    // A default ClockReading stands for a failed read and must be refused before the system is
    // asked.
    EXPECT_FALSE(clock.set(fromCivil({2021, 7, 15, 12, 0, 0}), ClockReading{}, &why));
    EXPECT_EQ("the clock could not be read", why);
    EXPECT_EQ(0, m_system->changesAsked());
}

TEST_P(SystemClockContract, SetsTheClockAsOfItsReadingAndChecksItTookIt)
{
    using Answer = StandInClock::Answer;
    // 02:30 on 31 October 2021 comes twice in Berlin; the first is meant.
    const DateTime target = fromCivil({2021, 10, 31, 2, 30, 0});
    // 00:30 UTC is 02:30 in Berlin's summer time (UTC+2), the first of the two 02:30s that night.
    const std::int64_t moment = utcNs(2021, 10, 31, 0, 30, 0);
    struct Case {
        const char* name;
        std::int64_t clockAtReading;  // the system time when the page was read
        std::int64_t pause;           // time passing between the reading and the setting
        Answer answer;
        std::int64_t driftAfterChange;
        bool expected;
        std::string why;
    };
    const Case cases[] = {
        {"taken", moment - kSecondNs / 4, kSecondNs / 100, Answer::Takes, 0, true, ""},
        {"clock ahead of the page", moment + kSecondNs / 4, kSecondNs / 100, Answer::Takes, 0, true, ""},
        // However long the pause, the clock ends where it would have.
        {"taken after an hour's pause", moment - 3600 * kSecondNs, 3600 * kSecondNs, Answer::Takes, 0, true, ""},
        {"refused: no right", moment, 0, Answer::NoRight, 0, false, GetParam().noRight},
        {"refused: no such time", moment, 0, Answer::NoSuchTime, 0, false, GetParam().noSuchTime},
        {"clock moved by another after the change", moment, 0, Answer::Takes, 2 * kSecondNs, false,
         "the clock did not keep the time it was set to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<StandInClock> system = GetParam().make();
        system->setSystemTimeNs(c.clockAtReading);
        system->answer(c.answer, c.driftAfterChange);
        const ClockReading asOf = system->clock().read();
        system->pass(c.pause);

        std::string why;
        // The target is 0.3 s past the whole second, yet a taken change must leave the clock at
        // moment + pause: the fraction is dropped and the time since the reading is added. In the
        // hour's-pause case the clock ends at 01:30 UTC.
        EXPECT_EQ(c.expected, system->clock().set(target + 0.3 * kOneSecond, asOf, &why));
        EXPECT_EQ(c.why, why);
        // In the drift case the clock is not checked; after a refusal only the pause may have
        // moved it.
        if (c.expected)
            EXPECT_EQ(moment + c.pause, system->systemTimeNs());
        else if (c.answer != Answer::Takes)
            EXPECT_EQ(c.clockAtReading + c.pause, system->systemTimeNs()) << "a refused change moved the clock";
    }
}

TEST_P(SystemClockContract, NowIsTheClocksLocalTimeToTheSecond)
{
    struct Case {
        std::int64_t systemTime;
        DateTime shown;
    };
    // 10:00 UTC in July is 12:00 in summer time, and 999,999,999 ns past it must still show
    // 12:00:00, so the fraction is cut, not rounded. 01:30 UTC on 31 October is 02:30 after the
    // clocks went back.
    const Case cases[] = {
        {utcNs(2021, 7, 15, 10, 0, 0) + 999'999'999, fromCivil({2021, 7, 15, 12, 0, 0})},  // summer time
        {utcNs(2021, 1, 15, 10, 0, 0), fromCivil({2021, 1, 15, 11, 0, 0})},                // standard time
        {utcNs(2021, 10, 31, 1, 30, 0), fromCivil({2021, 10, 31, 2, 30, 0})},              // the second 2:30
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(dateTimeToText(c.shown));
        m_system->setSystemTimeNs(c.systemTime);
        EXPECT_EQ(c.shown, m_system->clock().now());
    }
}

}  // namespace
}  // namespace netclock::test
