#pragma once

#include "core/system_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace netclock::test {

// A SystemClock over stand-in system calls (no real clock is reached), in
// Europe/Berlin's zone, and what a test needs to steer and read the
// stand-in: its real-time clock in nanoseconds since 1970, time passing on
// every clock it has, how the system answers a change, and how many
// changes reached it.
class StandInClock {
public:
    enum class Answer { Takes, NoRight, NoSuchTime };

    virtual ~StandInClock() = default;
    virtual SystemClock& clock() = 0;
    virtual std::int64_t systemTimeNs() const = 0;
    virtual void setSystemTimeNs(std::int64_t ns) = 0;
    virtual void pass(std::int64_t ns) = 0;
    // How the system answers a change; with Takes, the clock then drifts
    // by `driftAfterChange` as if another moved it at once.
    virtual void answer(Answer answer, std::int64_t driftAfterChange = 0) = 0;
    virtual int changesAsked() const = 0;
};

struct SystemClockFactory {
    std::string name;  // ends the names of its tests
    std::string noRight;     // the reason given without the right to set the clock
    std::string noSuchTime;  // the reason given when the system refuses the value itself
    std::function<std::unique_ptr<StandInClock>()> make;
};

// What every SystemClock does with the time it is asked to set: a local
// time taken through the zone's rules and set as of the reading it was
// measured against, read back to check it held; what no clock can hold
// never reaches the system; the system's refusals said in words. The cases
// are in tests/support/system_clock_contract.cpp; each platform's test
// runs them with one line:
//
//   INSTANTIATE_TEST_SUITE_P(Posix, SystemClockContract, ::testing::Values(posixClock()));
class SystemClockContract : public ::testing::TestWithParam<SystemClockFactory> {
protected:
    std::unique_ptr<StandInClock> m_system = GetParam().make();
};

void PrintTo(const SystemClockFactory& factory, std::ostream* out);

}  // namespace netclock::test
