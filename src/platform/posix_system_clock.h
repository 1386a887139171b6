#pragma once

#include "platform/system_clock.h"

namespace netclock {

// The real system clock: local time through the C library's time zone
// rules, set with clock_settime(CLOCK_REALTIME).
class PosixSystemClock final : public SystemClock {
public:
    DateTime now() const override;
    bool set(DateTime local) override;
};

}  // namespace netclock
