#pragma once

#include "core/system_clock.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace netclock::test {

// A system clock for tests. now() gives `current` and read() `reading`;
// set() records every value it is handed, and the reading it is set as of,
// and succeeds when `setSucceeds` is true, moving `current` to the value.
// Like the real clock it refuses, unchanged, what no clock holds: the
// sentinel date, NaN and values above the range. Given `events`, a list a
// test may share with other fakes to check the order of steps, it records
// there each time it is read (now()), set or adjusted.
//
// With `recording` off it keeps no list of the calls, so that a long run of
// passes (the soak, the benchmarks) neither grows nor slows down as it goes
// on.
class FakeClock final : public SystemClock {
public:
    FakeClock() = default;
    explicit FakeClock(std::vector<std::string>& events) : m_events(&events) {}

    DateTime now() const override
    {
        record("read clock");
        return current;
    }
    ClockReading read() const override
    {
        ++reads;
        return reading;
    }

    bool set(DateTime local, const ClockReading& asOf, std::string* why) override
    {
        record("set clock");
        if (recording) {
            setCalls.push_back(local);
            setAsOf.push_back(asOf);
        }
        if (!setSucceeds || isSentinelDate(local) || !(local <= kMaxDateTime)) {
            if (why)
                *why = refusal;
            return false;
        }
        current = local;
        return true;
    }

    // The moments of local times are those of UTC here.
    std::optional<std::int64_t> momentOf(DateTime local) const override
    {
        CivilDateTime civil;
        if (isSentinelDate(local) || !toCivil(local, civil))
            return std::nullopt;
        return secondsSince1970(civil);
    }
    DateTime localOf(std::int64_t secondsSince1970) const override
    {
        return fromCivil({1970, 1, 1, 0, 0, 0}) + static_cast<double>(secondsSince1970) / 86400.0;
    }

    // Waiting moves the monotonic clock on, and the real-time one with it.
    void waitUntil(std::int64_t monotonicNs) override
    {
        if (recording)
            waits.push_back(monotonicNs);
        if (monotonicNs > reading.monotonicNs) {
            reading.realtimeNs += monotonicNs - reading.monotonicNs;
            reading.monotonicNs = monotonicNs;
        }
    }

    bool adjust(std::int64_t offsetNs, std::int64_t stepAboveNs, std::string& method, std::string* why) override
    {
        record("adjust clock");
        method = (offsetNs > stepAboveNs || offsetNs < -stepAboveNs) ? "step" : "slew";
        if (recording)
            adjustments.push_back({offsetNs, method});
        if (!setSucceeds) {
            if (why)
                *why = refusal;
            return false;
        }
        reading.realtimeNs += offsetNs;
        return true;
    }

    DateTime current = 40972.5;  // 4 March 2012, 12:00
    ClockReading reading{1'000'000'000'000'000'000, 5'000'000'000};
    bool setSucceeds = true;
    std::string refusal = "refused by the test clock";
    bool recording = true;
    std::vector<DateTime> setCalls;
    std::vector<ClockReading> setAsOf;
    std::vector<std::int64_t> waits;
    std::vector<std::pair<std::int64_t, std::string>> adjustments;
    mutable int reads = 0;

private:
    void record(const char* event) const
    {
        if (recording && m_events)
            m_events->push_back(event);
    }

    std::vector<std::string>* m_events = nullptr;
};

}  // namespace netclock::test
