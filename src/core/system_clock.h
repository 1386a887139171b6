#pragma once

#include "core/date_time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace netclock {

// Where the system's two clocks stood at one moment, in nanoseconds: the
// real-time clock, counted from 1970-01-01 00:00 UTC, and the boot-time
// clock, which setting the time does not move and which goes on counting
// while the machine sleeps (CLOCK_BOOTTIME): time measured on it includes a
// suspend in the middle of a pass.
struct ClockReading {
    std::int64_t realtimeNs = 0;
    std::int64_t boottimeNs = 0;
    friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

// Reads and sets the system clock. Local time throughout.
class SystemClock {
public:
    virtual ~SystemClock() = default;

    // The clock's present local date and time.
    virtual DateTime now() const = 0;

    // Both clocks as they stand now.
    virtual ClockReading read() const = 0;

    // Sets the clock so that it would have shown the local date and time
    // `local` at the moment `asOf` was read. The time that has passed since
    // that reading is kept: however long the caller took between reading
    // the time and setting it (a slow disk, a stopped process), the clock
    // does not end up behind. True only when the clock now shows that time;
    // false, with the clock unchanged, when the system refuses, for the
    // sentinel date, NaN and any value the system clock cannot hold. When
    // it gives false and `why` is given, `why` says why in a few words.
    virtual bool set(DateTime local, const ClockReading& asOf, std::string* why) = 0;

    // For finer work than whole seconds:

    // The moment the local date and time `local` names, in seconds since
    // 1970-01-01 00:00 UTC, by this system's time zone; nothing for one
    // that it skips, the sentinel date, NaN and values out of range.
    virtual std::optional<std::int64_t> momentOf(DateTime local) const = 0;
    // The local date and time at a moment given as above, whole seconds.
    virtual DateTime localOf(std::int64_t secondsSince1970) const = 0;

    // Waits until the boot-time clock shows `boottimeNs`; returns at once
    // when it has passed.
    virtual void waitUntil(std::int64_t boottimeNs) = 0;

    // Claims the clock for one change, until release(): waits, a bounded
    // time, until no other netclock-sync on this machine holds it. A setter
    // holds the claim from before its first request until after its clock
    // call, so that no two runs both move the clock by offsets measured
    // before either moved it. False, with `why`, when it cannot be had.
    virtual bool claim(std::string* why) = 0;
    virtual void release() = 0;

    // Tells the system, after the clock was set or found right, that it is
    // synchronised, and how far off it may be at most (`maxErrorNs`) and
    // probably is (`estimatedErrorNs`), as time daemons tell it.
    virtual void reportSynchronised(std::int64_t maxErrorNs, std::int64_t estimatedErrorNs) = 0;

    // Moves the clock by `offsetNs` (positive: ahead). An offset larger
    // than `stepAboveNs` either way is stepped at once; a smaller one is
    // slewed: the clock runs a little faster or slower until it has made
    // up the difference, and never jumps, backwards least of all. `method`
    // says which it was, "step" or "slew". False, with the clock unchanged
    // and `why` saying why, when the system refuses.
    virtual bool adjust(std::int64_t offsetNs, std::int64_t stepAboveNs, std::string& method, std::string* why) = 0;
};

}  // namespace netclock
