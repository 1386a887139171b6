#pragma once

#include "core/system_clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace netclock {

// What every change of the clock checks, whichever setter makes it.
//
// A setter measures how far the clock is off and then moves it by that
// much. Between the two, nothing else may move the clock, or the move is
// made twice: so it claims the clock before its first request and holds the
// claim until after the clock call (ClockClaim), and right before the call
// it checks that the clock was not stepped meanwhile and that the pass was
// not held up (mayChangeNow()). Elapsed time is measured on the
// boot-time clock, so that a suspend counts.

// The longest a pass may take from an answer's arrival to the clock call.
// Nothing legitimate takes more than a blink here; a pass stopped longer
// leaves the clock alone.
inline constexpr std::int64_t kLongestHoldNs = 5'000'000'000;

// How far the real-time clock may drift from the boot-time clock during a
// pass without counting as changed: slewing runs at most 0.05 %, so a few
// milliseconds in the seconds a pass may take.
inline constexpr std::int64_t kLargestDriftNs = 50'000'000;

// Holds the clock's claim (SystemClock::claim()) while it lives, when
// `wanted`; a read-only pass wants none.
class ClockClaim {
public:
    ClockClaim(SystemClock& clock, bool wanted);
    ~ClockClaim();
    ClockClaim(const ClockClaim&) = delete;
    ClockClaim& operator=(const ClockClaim&) = delete;

    bool held() const { return m_held; }
    // Why it could not be had.
    const std::string& why() const { return m_why; }

private:
    SystemClock& m_clock;
    bool m_held = false;
    std::string m_why;
};

// True when the clock may be changed now by a measurement made between
// `started` (before the first request) and `arrived` (the last answer);
// else false, and `why` says why not: the clock was stepped by something
// else since `started`, or more than kLongestHoldNs passed from `arrived`
// to `now`.
bool mayChangeNow(const ClockReading& started, const ClockReading& arrived, const ClockReading& now,
                  std::string* why);

// True when a change of `offsetNs` (either way) is within what max_step
// allows, as any change is when `maxStepNs` is 0 (no limit); else false,
// and `why` says by how much it is not.
bool withinMaxStep(std::int64_t offsetNs, std::int64_t maxStepNs, std::string* why);

// A measured offset and what moving the clock by it must respect.
struct ClockAdjustment {
    std::int64_t offsetNs = 0;       // network time minus this clock
    std::int64_t uncertaintyNs = 0;  // how far the true offset may lie from it, either way
    std::int64_t maxStepNs = 0;      // max_step; 0 for no limit
    std::int64_t stepAboveNs = 0;    // steps above this offset, slews below it
    ClockReading started;            // before the first request
    ClockReading arrived;            // at the last answer
};

// Moves the clock by a measured offset (SystemClock::adjust) when
// withinMaxStep() and mayChangeNow() allow it, and then tells the system
// it is synchronised to within the uncertainty. True when it moved, with
// `method` saying how; else false, and `why` says why not.
bool adjustMeasured(SystemClock& clock, const ClockAdjustment& change, std::string& method, std::string* why);

// A duration for people: "5.1 s".
std::string secondsText(std::int64_t ns);

// `secondsSince1970` as nanoseconds, when the clock can hold that moment:
// not before 1970, and not so late that the nanoseconds overflow (2262).
// Else nothing, and `why` says which.
std::optional<std::int64_t> settableNanoseconds(std::int64_t secondsSince1970, std::string* why);

}  // namespace netclock
