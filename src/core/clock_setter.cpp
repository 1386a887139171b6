#include "core/clock_setter.h"

#include "core/clock_change.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/system_clock.h"

#include <cstdio>

namespace netclock {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;

}  // namespace

ClockSetter::ClockSetter(TimePageRequest& request, TimeLineExtraction& extraction, SystemClock& clock,
                         std::int64_t maxStepNs)
    : m_request(request), m_extraction(extraction), m_clock(clock), m_maxStepNs(maxStepNs)
{
}

SyncOutcome ClockSetter::read()
{
    return fetch(false);
}

SyncOutcome ClockSetter::readAndSet()
{
    return fetch(true);
}

SyncOutcome ClockSetter::fetch(bool set)
{
    SyncOutcome outcome;
    outcome.host = m_request.host();

    // Held from before the request until after the clock call.
    const ClockClaim claim(m_clock, set);
    const ClockReading sent = m_clock.read();
    const HttpResponse response = m_request.fetch();
    const ClockReading arrived = m_clock.read();

    // The network-time box: what it shows, read back.
    std::string why;
    const Text shown = dateTimeToText(m_extraction.extract(response.body, &why));
    outcome.networkTime = dateTimeFromText(shown);
    if (isSentinelDate(outcome.networkTime)) {
        outcome.reason = whyNoNetworkTime(response, why);
        // The sentinel date goes to the clock too; the clock refuses it.
        if (set)
            m_clock.set(outcome.networkTime, arrived, nullptr);
        return outcome;
    }
    if (!set)
        return outcome;

    const std::int64_t took = arrived.boottimeNs - sent.boottimeNs;
    if (took > kLongestAnswerNs) {
        outcome.reason = "the answer took " + secondsText(took) + ", too long to set the clock by";
        return outcome;
    }
    if (!claim.held()) {
        outcome.reason = claim.why();
        return outcome;
    }
    // A local time the zone skips has no moment: the clock refuses it below.
    if (const std::optional<std::int64_t> moment = m_clock.momentOf(outcome.networkTime)) {
        const std::optional<std::int64_t> pageNs = settableNanoseconds(*moment, &outcome.reason);
        if (!pageNs)
            return outcome;
        // Positive: this clock is behind the start of the page's second.
        const std::int64_t offset = *pageNs - arrived.realtimeNs;
        const std::int64_t maxError = kSecondNs + took;
        if (offset <= 0 && offset >= -maxError) {
            outcome.clockSet = outcome.clockInStep = true;
            m_clock.reportSynchronised(maxError, maxError / 2);
            return outcome;
        }
        if (const std::optional<std::string> beyond = beyondMaxStep(offset, m_maxStepNs)) {
            outcome.reason = *beyond;
            return outcome;
        }
    }
    if (const std::optional<std::string> stale = checkBeforeChange(sent, arrived, m_clock.read())) {
        outcome.reason = *stale;
        return outcome;
    }
    std::string refusal;
    outcome.clockSet = m_clock.set(outcome.networkTime, arrived, &refusal);
    if (!outcome.clockSet) {
        outcome.reason = refusal;
        return outcome;
    }
    m_clock.reportSynchronised(kSecondNs + took, (kSecondNs + took) / 2);
    return outcome;
}

}  // namespace netclock
