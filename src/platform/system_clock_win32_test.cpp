#include "platform/system_clock_win32.h"

#include "support/system_clock_contract.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netclock {
namespace {

constexpr double kOneSecond = 1.0 / 86400.0;
constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr unsigned long kPrivilegeNotHeld = 1314;  // ERROR_PRIVILEGE_NOT_HELD
constexpr unsigned long kNotAllAssigned = 1300;    // ERROR_NOT_ALL_ASSIGNED
const char* const kNoRight = "no right to set the clock (SeSystemtimePrivilege: run as an administrator)";

using test::SystemClockContract;

std::int64_t utc(int year, int month, int day, int hour, int minute, int second)
{
    return *secondsSince1970({year, month, day, hour, minute, second});
}

// Berlin in 2021: UTC+1, and UTC+2 from 28 March 01:00 UTC to 31 October
// 01:00 UTC, so 02:00 to 03:00 on 28 March is skipped and 02:00 to 03:00
// on 31 October comes twice.
std::optional<std::int64_t> berlin(std::int64_t seconds)
{
    const bool summer = seconds >= utc(2021, 3, 28, 1, 0, 0) && seconds < utc(2021, 10, 31, 1, 0, 0);
    return summer ? 7200 : 3600;
}

// A stand-in for Windows' clock calls: records each call and, when it
// accepts a new time, takes it (plus any drift the test gives it). Both
// clocks advance by what the test lets pass, and by every sleep.
struct FakeWindowsClock {
    std::int64_t systemTime = 1'600'000'000 * kSecondNs;
    std::int64_t counter = 5 * kSecondNs;
    std::vector<std::int64_t> setCalls;
    int privilegeCalls = 0;
    unsigned long privilegeError = 0;
    unsigned long setError = 0;
    std::int64_t driftAfterSet = 0;
    std::optional<std::int64_t> (*zone)(std::int64_t) = berlin;

    WindowsClockCalls calls()
    {
        WindowsClockCalls calls;
        calls.systemTime = [this] { return systemTime; };
        calls.counter = [this] { return counter; };
        calls.setSystemTime = [this](std::int64_t ns) {
            setCalls.push_back(ns);
            if (setError == 0)
                systemTime = ns + driftAfterSet;
            return setError;
        };
        calls.enablePrivilege = [this] {
            ++privilegeCalls;
            return privilegeError;
        };
        calls.zoneOffsetAt = [this](std::int64_t seconds) { return zone(seconds); };
        calls.sleep = [this](std::int64_t ns) { pass(ns); };
        return calls;
    }

    void pass(std::int64_t ns)
    {
        systemTime += ns;
        counter += ns;
    }
};

// FakeWindowsClock behind the contract every SystemClock keeps.
class WindowsStandIn final : public test::StandInClock {
public:
    SystemClock& clock() override { return m_clock; }
    std::int64_t systemTimeNs() const override { return m_windows.systemTime; }
    void setSystemTimeNs(std::int64_t ns) override { m_windows.systemTime = ns; }
    void pass(std::int64_t ns) override { m_windows.pass(ns); }
    void answer(Answer answer, std::int64_t driftAfterChange) override
    {
        m_windows.setError = answer == Answer::NoRight ? kPrivilegeNotHeld : answer == Answer::NoSuchTime ? 87 : 0;
        m_windows.driftAfterSet = driftAfterChange;
    }
    int changesAsked() const override { return static_cast<int>(m_windows.setCalls.size()) + m_windows.privilegeCalls; }

private:
    FakeWindowsClock m_windows;
    Win32SystemClock m_clock{m_windows.calls()};
};

INSTANTIATE_TEST_SUITE_P(Win32, SystemClockContract,
                         testing::Values(test::SystemClockFactory{
                             "Win32", kNoRight, "the system refused the time: error 87",
                             [] { return std::make_unique<WindowsStandIn>(); }}));

// Windows asks for the privilege before each setting, and a token that
// lacks it never gets as far as the clock; what is set is the system time
// the reading and the time passed since give.
TEST(Win32SystemClockSeam, TurnsOnThePrivilegeBeforeEachSetting)
{
    const DateTime target = fromCivil({2021, 10, 31, 2, 30, 0});
    const std::int64_t moment = utc(2021, 10, 31, 0, 30, 0) * kSecondNs;
    for (const unsigned long privilegeError : {0ul, kNotAllAssigned}) {
        SCOPED_TRACE(privilegeError);
        FakeWindowsClock windows;
        windows.systemTime = moment - 3600 * kSecondNs;
        windows.privilegeError = privilegeError;
        Win32SystemClock clock(windows.calls());
        const ClockReading asOf = clock.read();
        windows.pass(3600 * kSecondNs);
        std::string why;
        EXPECT_EQ(privilegeError == 0, clock.set(target + 0.3 * kOneSecond, asOf, &why));
        EXPECT_EQ(1, windows.privilegeCalls);
        if (privilegeError != 0) {
            EXPECT_EQ(kNoRight, why);
            EXPECT_TRUE(windows.setCalls.empty());
        } else {
            EXPECT_EQ(std::vector<std::int64_t>{moment + 3600 * kSecondNs}, windows.setCalls);
        }
    }
}

// Berlin's cases are the contract's; here, what Windows cannot tell.
TEST(Win32SystemClockSeam, NowGivesNoDateWhereTheZoneIsUnknown)
{
    FakeWindowsClock windows;
    Win32SystemClock clock(windows.calls());
    windows.systemTime = utc(1969, 12, 31, 22, 0, 0) * kSecondNs;  // before 1970: the same rules
    EXPECT_EQ(fromCivil({1969, 12, 31, 23, 0, 0}), clock.now());
    windows.zone = [](std::int64_t) -> std::optional<std::int64_t> { return std::nullopt; };
    EXPECT_EQ(kSentinelDate, clock.now()) << "a zone the system cannot tell gives no date";
}

TEST(Win32SystemClockSeam, AdjustingStepsEvenBelowTheThreshold)
{
    // A program that ends at once cannot slew Windows' clock (that takes
    // changing the clock's tick for as long as the slew lasts): it steps.
    for (const std::int64_t offset : {3 * kSecondNs / 10, -4 * kSecondNs / 10, 30 * kSecondNs}) {
        SCOPED_TRACE(offset);
        FakeWindowsClock windows;
        Win32SystemClock clock(windows.calls());
        const std::int64_t before = windows.systemTime;
        std::string method;
        std::string why;
        EXPECT_TRUE(clock.adjust(offset, kSecondNs / 2, method, &why));
        EXPECT_EQ("step", method);
        EXPECT_EQ(std::vector<std::int64_t>{before + offset}, windows.setCalls);
    }
    FakeWindowsClock windows;
    windows.setError = kPrivilegeNotHeld;
    Win32SystemClock clock(windows.calls());
    std::string method;
    std::string why;
    EXPECT_FALSE(clock.adjust(kSecondNs, kSecondNs / 2, method, &why));
    EXPECT_EQ(kNoRight, why);
}

TEST(Win32SystemClockSeam, WaitsOnTheCounter)
{
    FakeWindowsClock windows;
    Win32SystemClock clock(windows.calls());
    const std::int64_t start = windows.counter;
    clock.waitUntil(start + 250'000'000);
    EXPECT_EQ(start + 250'000'000, windows.counter);
    clock.waitUntil(start);  // already passed: no wait
    EXPECT_EQ(start + 250'000'000, windows.counter);
}

// True when the process that runs this program holds CAP_SYS_TIME (bit 25)
// in its effective or permitted set. Under Wine, the Linux process is this
// program's own, and Wine shows Linux's /proc as Z:\proc.
bool hostProcessMaySetTheClock()
{
    std::ifstream status("Z:\\proc\\self\\status");
    std::string line;
    bool seen = false;
    while (std::getline(status, line)) {
        for (const char* set : {"CapEff:", "CapPrm:"}) {
            if (line.rfind(set, 0) == 0) {
                seen = true;
                if (std::stoull(line.substr(std::string(set).size()), nullptr, 16) >> 25 & 1)
                    return true;
            }
        }
    }
    return !seen;  // unknown counts as may
}

// The real clock, asked for real, by a process without the right to set it
// (scripts/wine-run). Wine takes a change of under two seconds as done
// without passing it on, so every time asked for here is far from now.
TEST(Win32SystemClock, RefusedWithoutTheRightAndLeftAlone)
{
    if (hostProcessMaySetTheClock())
        FAIL() << "this process may set the clock; run it under scripts/wine-run";
    Win32SystemClock clock;
    const DateTime now = clock.now();
    ASSERT_FALSE(isSentinelDate(now));
    const std::int64_t before = clock.read().realtimeNs;
    EXPECT_NEAR(static_cast<double>(std::time(nullptr)), static_cast<double>(before / kSecondNs), 2.0);
    for (const DateTime value : {now + 3600 * kOneSecond, now - 3600 * kOneSecond, fromCivil({2030, 6, 15, 12, 0, 0})}) {
        SCOPED_TRACE(dateTimeToText(value));
        ASSERT_TRUE(clock.momentOf(value)) << "a moment Windows is really asked to set";
        EXPECT_EQ(dateTimeToText(value), dateTimeToText(clock.localOf(*clock.momentOf(value))));
        std::string why;
        EXPECT_FALSE(clock.set(value, clock.read(), &why));
        EXPECT_EQ(kNoRight, why);
    }
    std::string method;
    EXPECT_FALSE(clock.adjust(-600 * kSecondNs, kSecondNs / 2, method, nullptr));
    EXPECT_NEAR(static_cast<double>(before / kSecondNs), static_cast<double>(clock.read().realtimeNs / kSecondNs), 5.0);
}

}  // namespace
}  // namespace netclock
