#pragma once

#include "platform/system_clock.h"

#include <vector>

namespace netclock::test {

// A system clock for tests. now() gives `current`; set() records every value
// it is handed and succeeds when `setSucceeds` is true, moving `current` to
// the value. Like the real clock it refuses, unchanged, what no clock holds:
// the sentinel date, NaN and values above the range.
class FakeClock final : public SystemClock {
public:
    DateTime now() const override { return current; }

    bool set(DateTime local) override
    {
        setCalls.push_back(local);
        if (!setSucceeds || isSentinelDate(local) || local > kMaxDateTime)
            return false;
        current = local;
        return true;
    }

    DateTime current = 40972.5;  // 4 March 2012, 12:00
    bool setSucceeds = true;
    std::vector<DateTime> setCalls;
};

}  // namespace netclock::test
