#include "core/clock_setter.h"

#include "core/clock_change.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/system_clock.h"

#include <algorithm>
#include <cstdint>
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
    // At the answer's arrival the service's clock showed a time from the
    // start of the page's second to its end plus the round trip: the
    // offset is the middle of that span, give or take half its width.
    const std::int64_t took = std::max<std::int64_t>(0, arrived.boottimeNs - sent.boottimeNs);
    const std::int64_t span = kSecondNs + took;
    std::string unsettable;
    std::optional<std::int64_t> pageNs;
    if (const std::optional<std::int64_t> moment = m_clock.momentOf(outcome.networkTime))
        pageNs = settableNanoseconds(*moment, &unsettable);
    // Positive: this clock is behind the start of the page's second (as
    // far as 64 bits go).
    std::int64_t behind = 0;
    const bool beyond64 = pageNs && __builtin_sub_overflow(*pageNs, arrived.realtimeNs, &behind);
    if (beyond64)
        behind = arrived.realtimeNs < 0 ? INT64_MAX : INT64_MIN;
    std::int64_t offset = 0;
    if (pageNs && !beyond64 && !__builtin_add_overflow(behind, span / 2, &offset)) {
        outcome.offsetNs = offset;
        outcome.uncertaintyNs = span - span / 2;
    }
    if (!set)
        return outcome;

    if (took > kLongestAnswerNs) {
        outcome.reason = "the answer took " + secondsText(took) + ", too long to set the clock by";
        return outcome;
    }
    if (!claim.held()) {
        outcome.reason = claim.why();
        return outcome;
    }
    // A local time the zone skips has no moment: the clock refuses it below.
    if (m_clock.momentOf(outcome.networkTime)) {
        if (!pageNs) {
            outcome.reason = unsettable;
            return outcome;
        }
        if (behind <= 0 && behind >= -span) {
            outcome.clockSet = outcome.clockInStep = true;
            m_clock.reportSynchronised(span, span / 2);
            return outcome;
        }
        if (!withinMaxStep(behind, m_maxStepNs, &outcome.reason))
            return outcome;
    }
    if (!mayChangeNow(sent, arrived, m_clock.read(), &outcome.reason))
        return outcome;
    // Set to the start of the page's second: a step.
    outcome.method = "step";
    std::string refusal;
    outcome.clockSet = m_clock.set(outcome.networkTime, arrived, &refusal);
    if (!outcome.clockSet) {
        outcome.reason = refusal;
        return outcome;
    }
    m_clock.reportSynchronised(span, span / 2);
    return outcome;
}

}  // namespace netclock
