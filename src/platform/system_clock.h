#pragma once

#include "nettime/date_time.h"

namespace netclock {

// Reads and sets the system clock. Local time throughout.
class SystemClock {
public:
    virtual ~SystemClock() = default;

    // The clock's present local date and time.
    virtual DateTime now() const = 0;

    // Sets the clock to the given local date and time. True only when the
    // clock now holds that moment; false, with the clock unchanged, when the
    // system refuses, for the sentinel date, NaN and any value the system
    // clock cannot hold.
    virtual bool set(DateTime local) = 0;
};

}  // namespace netclock
