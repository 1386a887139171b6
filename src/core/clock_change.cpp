/*
 * Holds the checks shared by every clock change: the claim held around a measurement, the
 * freshness check before the change, the max_step limit and the range of settable seconds.
 * adjustMeasured applies them in order, then moves the clock and reports synchronisation. Refusals
 * give their reason through an optional `why` pointer.
 */
#include "core/clock_change.h"

#include "core/sync_report.h"

#include <cstdio>
#include <limits>

namespace netclock {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

// The real-time clock minus the boot-time clock: it moves only when the
// clock is set (or, very slowly, slewed).
std::int64_t realtimeOverBoottime(const ClockReading& reading)
{
    return reading.realtimeNs - reading.boottimeNs;
}

}  // namespace

std::string secondsText(std::int64_t ns)
{
    char text[32];
    // Printed through double with one decimal; 5'100'000'000 gives "5.1 s".
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
    return text;
}

ClockClaim::ClockClaim(SystemClock& clock, bool wanted) : m_clock(clock)
{
    // A failed claim leaves m_held false and its reason in m_why for callers to report.
    if (wanted)
        m_held = m_clock.claim(&m_why);
}

ClockClaim::~ClockClaim()
{
    // Releases only a claim that was actually won.
    if (m_held)
        m_clock.release();
}

namespace {

// Always returns false so callers can return its result directly; `why` may be null.
bool refuse(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}

}  // namespace

bool mayChangeNow(const ClockReading& started, const ClockReading& arrived, const ClockReading& now,
                  std::string* why)
{
    // An all-default reading is taken to mean the clock could not be read.
    if (now == ClockReading{})
        return refuse(why, "the clock could not be read");
    const std::int64_t held = now.boottimeNs - arrived.boottimeNs;
    if (held > kLongestHoldNs)
        return refuse(why, secondsText(held) +
                               " passed between the answer and the clock call, too long to set the clock by");
    // A step of +1 s by anything else raises realtime minus boottime by 1'000'000'000, far past
    // the 50'000'000 allowed.
    const std::int64_t drift = realtimeOverBoottime(now) - realtimeOverBoottime(started);
    if (drift > kLargestDriftNs || drift < -kLargestDriftNs)
        return refuse(why, "the clock was changed by something else during the pass");
    return true;
}

bool withinMaxStep(std::int64_t offsetNs, std::int64_t maxStepNs, std::string* why)
{
    // Bounds are inclusive, and any maxStepNs of 0 or below means no limit.
    if (maxStepNs <= 0 || (offsetNs <= maxStepNs && offsetNs >= -maxStepNs))
        return true;
    return refuse(why, "the clock is off by " + signedSeconds(offsetNs, 1) + " s, more than max_step (" +
                           signedSeconds(maxStepNs, 1).substr(1) + " s) allows");
}

bool adjustMeasured(SystemClock& clock, const ClockAdjustment& change, std::string& method, std::string* why)
{
    // Cheapest check first; mayChangeNow gets a reading taken at this moment, and adjust runs only
    // if both checks pass.
    if (!withinMaxStep(change.offsetNs, change.maxStepNs, why) ||
        !mayChangeNow(change.started, change.arrived, clock.read(), why) ||
        !clock.adjust(change.offsetNs, change.stepAboveNs, method, why))
        return false;
    clock.reportSynchronised(change.uncertaintyNs, change.uncertaintyNs / 2);
    return true;
}

std::optional<std::int64_t> settableNanoseconds(std::int64_t secondsSince1970, std::string* why)
{
    const char* refusal = nullptr;
    if (secondsSince1970 < 0)
        refusal = "the time lies before 1970, which the clock cannot hold";
    else if (secondsSince1970 > std::numeric_limits<std::int64_t>::max() / kSecondNs - 1)
        refusal = "the time lies after 2262, which the clock cannot hold";
    if (refusal) {
        if (why)
            *why = refusal;
        return std::nullopt;
    }
    return secondsSince1970 * kSecondNs;
}

}  // namespace netclock
