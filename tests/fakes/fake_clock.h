#pragma once

#include "core/system_clock.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace netclock::test {

// A system clock for tests. now() gives `current` and read() `reading`;
// set() records every value it is handed, and the reading it is set as of,
// and succeeds when `setSucceeds` is true, moving `current` to the value.
// It counts the claims on it and records what it is told of the clock's
// synchronisation.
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
        if (onRead)
            onRead(reads);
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

    // Waiting moves the boot-time clock on, and the real-time one with it.
    void waitUntil(std::int64_t boottimeNs) override
    {
        if (recording)
            waits.push_back(boottimeNs);
        if (boottimeNs > reading.boottimeNs) {
            reading.realtimeNs += boottimeNs - reading.boottimeNs;
            reading.boottimeNs = boottimeNs;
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

    bool claim(std::string* why) override
    {
        record("claim clock");
        if (!claimSucceeds) {
            if (why)
                *why = claimRefusal;
            return false;
        }
        ++claims;
        return true;
    }
    void release() override
    {
        record("release clock");
        --claims;
    }
    void reportSynchronised(std::int64_t maxErrorNs, std::int64_t estimatedErrorNs) override
    {
        record("report synchronised");
        if (recording)
            synchronisedReports.push_back({maxErrorNs, estimatedErrorNs});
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
    // Called at each read with its number (1 for the first), before the
    // reading is given: a test moves the clocks here, as time or another
    // program would between two steps of a pass.
    std::function<void(int read)> onRead;
    // Claims held now; a claim refused with `claimRefusal` unless
    // `claimSucceeds`.
    int claims = 0;
    bool claimSucceeds = true;
    std::string claimRefusal = "another netclock-sync held the clock";
    // What reportSynchronised() was told: maximum and estimated error.
    std::vector<std::pair<std::int64_t, std::int64_t>> synchronisedReports;

private:
    void record(const char* event) const
    {
        if (recording && m_events)
            m_events->push_back(event);
    }

    std::vector<std::string>* m_events = nullptr;
};

}  // namespace netclock::test
