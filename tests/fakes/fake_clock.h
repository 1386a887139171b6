#pragma once

#include "platform/system_clock.h"

#include <vector>

namespace netclock::test {

// A system clock for tests. now() gives `current` and read() `reading`;
// set() records every value it is handed, and the reading it is set as of,
// and succeeds when `setSucceeds` is true, moving `current` to the value.
// Like the real clock it refuses, unchanged, what no clock holds: the
// sentinel date, NaN and values above the range.
class FakeClock final : public SystemClock {
public:
    DateTime now() const override { return current; }
    ClockReading read() const override
    {
        ++reads;
        return reading;
    }

    bool set(DateTime local, const ClockReading& asOf, std::string* why) override
    {
        setCalls.push_back(local);
        setAsOf.push_back(asOf);
        if (!setSucceeds || isSentinelDate(local) || !(local <= kMaxDateTime)) {
            if (why)
                *why = refusal;
            return false;
        }
        current = local;
        return true;
    }

    DateTime current = 40972.5;  // 4 March 2012, 12:00
    ClockReading reading{1'000'000'000'000'000'000, 5'000'000'000};
    bool setSucceeds = true;
    std::string refusal = "refused by the test clock";
    std::vector<DateTime> setCalls;
    std::vector<ClockReading> setAsOf;
    mutable int reads = 0;
};

}  // namespace netclock::test
