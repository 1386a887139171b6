#include "platform/system_clock_posix.h"

#include "support/process_state.h"
#include "support/system_clock_contract.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netclock {
namespace {

using test::SystemClockContract;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kOneSecond = 1.0 / 86400.0;

// Seconds since 1970 of a UTC date and time, by the C library.
std::time_t utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Runs the test in the given time zone, through TZ in this process's own
// environment, and puts the old zone back afterwards.
class InZone : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("TZ"))
            m_oldZone = old;
    }
    void TearDown() override
    {
        if (m_oldZone)
            setenv("TZ", m_oldZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void useZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> m_oldZone;
};

constexpr std::int64_t kSecondNs = 1'000'000'000;

// A stand-in for the OS clocks: records every shift it is asked for and,
// when it accepts, moves its real-time clock by it (plus any drift the test
// gives it). Both clocks advance by `passing` at each read of the
// boot-time clock, as time passes between calls.
struct FakeOsClocks {
    std::vector<timespec> shiftCalls;
    std::vector<timespec> slewCalls;
    int shiftError = 0;  // 0 accepts; else refuses with this errno
    int getResult = 0;
    int boottimeResult = 0;
    std::int64_t realtime = 1'600'000'000 * kSecondNs;
    std::int64_t boottime = 5 * kSecondNs;
    std::int64_t driftAfterShift = 0;
    int claims = 0;
    std::vector<std::pair<long, long>> synchronised;

    RealtimeClockCalls calls()
    {
        return {
            [this](const timespec& offset) {
                shiftCalls.push_back(offset);
                if (shiftError != 0) {
                    errno = shiftError;
                    return -1;
                }
                realtime += offset.tv_sec * kSecondNs + offset.tv_nsec + driftAfterShift;
                return 0;
            },
            [this](timespec& now) {
                now = {static_cast<std::time_t>(realtime / kSecondNs), static_cast<long>(realtime % kSecondNs)};
                return getResult;
            },
            [this](timespec& now) {
                now = {static_cast<std::time_t>(boottime / kSecondNs), static_cast<long>(boottime % kSecondNs)};
                return boottimeResult;
            },
            [this](const timespec& offset) {
                slewCalls.push_back(offset);
                if (shiftError != 0) {
                    errno = shiftError;
                    return -1;
                }
                return 0;
            },
            [this](const timespec& until) {
                const std::int64_t to = until.tv_sec * kSecondNs + until.tv_nsec;
                if (to > boottime)
                    pass(to - boottime);
            },
            [this](std::string*) {
                ++claims;
                return true;
            },
            [this] { --claims; },
            [this](long maxErrorUs, long estimatedErrorUs) {
                synchronised.push_back({maxErrorUs, estimatedErrorUs});
                return 0;
            },
        };
    }

    // Lets `ns` pass on both clocks.
    void pass(std::int64_t ns)
    {
        realtime += ns;
        boottime += ns;
    }
};

using SystemTimeOfLocal = InZone;

TEST_F(SystemTimeOfLocal, FollowsTheZoneAndItsSummerTime)
{
    struct Case {
        const char* zone;
        CivilDateTime local;
        std::optional<std::time_t> expected;
    };
    const std::optional<std::time_t> none;
    const Case cases[] = {
        {"UTC", {1970, 1, 1, 0, 0, 0}, 0},
        {"UTC", {9999, 12, 30, 23, 59, 59}, utc(9999, 12, 30, 23, 59, 59)},
        {"UTC", {9999, 12, 31, 0, 0, 0}, utc(9999, 12, 31, 0, 0, 0)},
        {"Asia/Shanghai", {2012, 3, 4, 12, 34, 56}, utc(2012, 3, 4, 4, 34, 56)},
        {"Europe/Berlin", {2021, 1, 15, 12, 0, 0}, utc(2021, 1, 15, 11, 0, 0)},
        {"Europe/Berlin", {2021, 7, 15, 12, 0, 0}, utc(2021, 7, 15, 10, 0, 0)},
        // Before 1970 and before standard time: the zone's local mean time.
        {"Europe/Berlin", {1969, 12, 31, 23, 59, 59}, -3601},
        {"Europe/Berlin", {100, 1, 2, 0, 0, 0}, utc(100, 1, 2, 0, 0, 0) - (53 * 60 + 28)},
        // Summer time begins: 2:00 CET becomes 3:00 CEST, 2:xx never shows.
        {"Europe/Berlin", {2021, 3, 28, 1, 59, 59}, utc(2021, 3, 28, 0, 59, 59)},
        {"Europe/Berlin", {2021, 3, 28, 2, 0, 0}, none},
        {"Europe/Berlin", {2021, 3, 28, 2, 30, 0}, none},
        {"Europe/Berlin", {2021, 3, 28, 2, 59, 59}, none},
        {"Europe/Berlin", {2021, 3, 28, 3, 0, 0}, utc(2021, 3, 28, 1, 0, 0)},
        // Summer time ends: 3:00 CEST becomes 2:00 CET, 2:xx shows twice and
        // the first time counts.
        {"Europe/Berlin", {2021, 10, 31, 1, 59, 59}, utc(2021, 10, 30, 23, 59, 59)},
        {"Europe/Berlin", {2021, 10, 31, 2, 0, 0}, utc(2021, 10, 31, 0, 0, 0)},
        {"Europe/Berlin", {2021, 10, 31, 2, 30, 0}, utc(2021, 10, 31, 0, 30, 0)},
        {"Europe/Berlin", {2021, 10, 31, 2, 59, 59}, utc(2021, 10, 31, 0, 59, 59)},
        {"Europe/Berlin", {2021, 10, 31, 3, 0, 0}, utc(2021, 10, 31, 2, 0, 0)},
        {"America/New_York", {2021, 3, 14, 1, 59, 59}, utc(2021, 3, 14, 6, 59, 59)},
        {"America/New_York", {2021, 3, 14, 2, 30, 0}, none},
        {"America/New_York", {2021, 3, 14, 3, 0, 0}, utc(2021, 3, 14, 7, 0, 0)},
        {"America/New_York", {2021, 11, 7, 1, 30, 0}, utc(2021, 11, 7, 5, 30, 0)},
        {"America/New_York", {2021, 11, 7, 2, 0, 0}, utc(2021, 11, 7, 7, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone << " " << c.local.year << "-" << c.local.month << "-"
                                        << c.local.day << " " << c.local.hour << ":" << c.local.minute << ":"
                                        << c.local.second);
        useZone(c.zone);
        const DateTime local = fromCivil(c.local);
        const std::optional<std::time_t> moment = systemTimeOfLocal(local);
        EXPECT_EQ(c.expected, moment);
        // Whatever it gives, the local clock shows the value at that moment.
        if (moment) {
            EXPECT_EQ(local, localOfSystemTime(*moment));
        }
    }
}

TEST_F(SystemTimeOfLocal, RoundsToTheSecond)
{
    useZone("Asia/Shanghai");
    const DateTime noon = fromCivil({2012, 3, 4, 12, 0, 0});
    EXPECT_EQ(utc(2012, 3, 4, 4, 0, 0), systemTimeOfLocal(noon + 0.4 * kOneSecond));
    EXPECT_EQ(utc(2012, 3, 4, 4, 0, 1), systemTimeOfLocal(noon + 0.6 * kOneSecond));
}

TEST_F(SystemTimeOfLocal, NoMomentForTheSentinelAndWhatNoClockHolds)
{
    useZone("UTC");
    for (const double value : {kSentinelDate, kMinDateTime + 0.4 * kOneSecond, kMinDateTime - 1.0, kNaN, -kNaN,
                               kInfinity, -kInfinity, kMaxDateTime + kOneSecond, kMaxDateTime + 0.5, 1e300}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(std::nullopt, systemTimeOfLocal(value));
    }
    // One second after the sentinel is an ordinary moment.
    EXPECT_EQ(utc(100, 1, 1, 0, 0, 1), systemTimeOfLocal(kMinDateTime + kOneSecond));
}

using PosixSystemClockSeam = InZone;

// FakeOsClocks behind the contract every SystemClock keeps, in
// Europe/Berlin's zone for as long as it lives.
class PosixStandIn final : public test::StandInClock {
public:
    PosixStandIn()
    {
        if (const char* old = std::getenv("TZ"))
            m_oldZone = old;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    ~PosixStandIn() override
    {
        if (m_oldZone)
            setenv("TZ", m_oldZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    SystemClock& clock() override { return m_clock; }
    std::int64_t systemTimeNs() const override { return m_os.realtime; }
    void setSystemTimeNs(std::int64_t ns) override { m_os.realtime = ns; }
    void pass(std::int64_t ns) override { m_os.pass(ns); }
    void answer(Answer answer, std::int64_t driftAfterChange) override
    {
        m_os.shiftError = answer == Answer::NoRight ? EPERM : answer == Answer::NoSuchTime ? EINVAL : 0;
        m_os.driftAfterShift = driftAfterChange;
    }
    int changesAsked() const override { return static_cast<int>(m_os.shiftCalls.size() + m_os.slewCalls.size()); }

private:
    std::optional<std::string> m_oldZone;
    FakeOsClocks m_os;
    PosixSystemClock m_clock{m_os.calls()};
};

INSTANTIATE_TEST_SUITE_P(Posix, SystemClockContract,
                         testing::Values(test::SystemClockFactory{
                             "Posix", "no right to set the clock (CAP_SYS_TIME)",
                             "the system refused the time: Invalid argument",
                             [] { return std::make_unique<PosixStandIn>(); }}));

// The change reaches the kernel as one shift of the real-time clock, by
// the difference between the time asked for and the clock at the reading,
// in a timespec the kernel takes (nanoseconds from 0 to a second).
TEST_F(PosixSystemClockSeam, AsksTheKernelForOneShiftFromItsReading)
{
    useZone("Europe/Berlin");
    const DateTime target = fromCivil({2021, 10, 31, 2, 30, 0});
    const std::int64_t moment = utc(2021, 10, 31, 0, 30, 0) * kSecondNs;
    for (const std::int64_t clockAtReading : {moment - kSecondNs / 4, moment + kSecondNs / 4, moment - 3600 * kSecondNs}) {
        SCOPED_TRACE(clockAtReading - moment);
        FakeOsClocks os;
        os.realtime = clockAtReading;
        PosixSystemClock clock(os.calls());
        const ClockReading asOf = clock.read();
        os.pass(kSecondNs / 100);
        EXPECT_TRUE(clock.set(target + 0.3 * kOneSecond, asOf, nullptr));
        ASSERT_EQ(1u, os.shiftCalls.size());
        const timespec& shift = os.shiftCalls[0];
        EXPECT_EQ(moment - clockAtReading, shift.tv_sec * kSecondNs + shift.tv_nsec);
        EXPECT_GE(shift.tv_nsec, 0);
        EXPECT_LT(shift.tv_nsec, kSecondNs);
    }
}

// The kernel is told in microseconds, within the 16 s it holds.
TEST_F(PosixSystemClockSeam, TellsTheKernelItsErrorInMicroseconds)
{
    FakeOsClocks os;
    PosixSystemClock clock(os.calls());
    clock.reportSynchronised(1'010'000'000, 505'000'000);
    clock.reportSynchronised(40 * kSecondNs, -1);
    const std::vector<std::pair<long, long>> told{{1'010'000, 505'000}, {16'000'000, 0}};
    EXPECT_EQ(told, os.synchronised);
}

TEST_F(PosixSystemClockSeam, NoReadingNoSetting)
{
    FakeOsClocks os;
    PosixSystemClock clock(os.calls());
    os.boottimeResult = -1;
    const ClockReading unread = clock.read();
    EXPECT_EQ(ClockReading{}, unread);
    std::string why;
    EXPECT_FALSE(clock.set(fromCivil({2021, 7, 15, 12, 0, 0}), unread, &why));
    EXPECT_EQ("the clock could not be read", why);
    EXPECT_TRUE(os.shiftCalls.empty());
}

// Berlin's cases are the contract's; here, the zone TZ names and what
// cannot be read.
TEST_F(PosixSystemClockSeam, NowFollowsTheZoneAndGivesNoDateItCannotRead)
{
    FakeOsClocks os;
    os.realtime = utc(2021, 7, 15, 10, 0, 0) * kSecondNs + 999'999'999;
    PosixSystemClock clock(os.calls());
    useZone("America/New_York");
    EXPECT_EQ(fromCivil({2021, 7, 15, 6, 0, 0}), clock.now());
    EXPECT_EQ(kSentinelDate, localOfSystemTime(std::numeric_limits<std::time_t>::max()));
    os.getResult = -1;
    EXPECT_EQ(kSentinelDate, clock.now());
}

// The clock's second, read the way now() reads it: time() reads a coarser
// clock that can still show the last second just after the clock ticked.
std::time_t realtimeSecond()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

TEST(PosixSystemClock, NowReadsTheRealClock)
{
    const std::time_t before = realtimeSecond();
    const DateTime now = PosixSystemClock().now();
    const std::time_t after = realtimeSecond();
    EXPECT_FALSE(isSentinelDate(now));
    EXPECT_LE(localOfSystemTime(before), now);
    EXPECT_LE(now, localOfSystemTime(after));
}

// True when this process holds CAP_SYS_TIME in its effective or permitted
// set, by its own status file; what cannot be read counts as held.
bool holdsClockRight()
{
    return test::mayHoldCapability(test::processStatus(), test::kClockRight, {"CapEff", "CapPrm"});
}

// The difference between the real-time clock and the monotonic clock moves
// only when someone sets the real-time clock.
double realtimeOffset()
{
    timespec real{}, monotonic{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return static_cast<double>(real.tv_sec - monotonic.tv_sec) + (real.tv_nsec - monotonic.tv_nsec) * 1e-9;
}

// The real clock, asked for real, by a process without the right to set it.
// ctest runs this executable through scripts/without-clock-right; run
// directly with the right, the test refuses to touch the clock and fails.
using PosixSystemClockWithoutTheRight = InZone;

TEST_F(PosixSystemClockWithoutTheRight, RefusesAndLeavesTheClockAlone)
{
    if (holdsClockRight())
        FAIL() << "this process may set the clock; run it under scripts/without-clock-right";
    useZone("UTC");  // no skipped hour near now

    PosixSystemClock clock;
    const double offsetBefore = realtimeOffset();
    const DateTime now = clock.now();
    for (const double value : {now + 1.0, now - 1.0, now + 3600 * kOneSecond, fromCivil({2030, 6, 15, 12, 0, 0})}) {
        SCOPED_TRACE(dateTimeToText(value));
        ASSERT_TRUE(systemTimeOfLocal(value)) << "a moment the OS is really asked to set";
        std::string why;
        EXPECT_FALSE(clock.set(value, clock.read(), &why));
        EXPECT_EQ("no right to set the clock (CAP_SYS_TIME)", why);
    }
    EXPECT_FALSE(clock.set(kSentinelDate, clock.read(), nullptr));
    EXPECT_NEAR(offsetBefore, realtimeOffset(), 0.5);
}

}  // namespace
}  // namespace netclock
