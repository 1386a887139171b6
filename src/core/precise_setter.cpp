#include "core/precise_setter.h"

#include "core/clock_change.h"
#include "core/http_date.h"
#include "core/sync_report.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/system_clock.h"

namespace netclock {
namespace {

// Requests timed by the clock's boot-time side; each answer read as a pass
// reads it, the Date header where the page names no time.
class ServiceProber final : public EdgeProber {
public:
    ServiceProber(TimePageRequest& request, TimeLineExtraction& extraction, SystemClock& clock)
        : m_request(request), m_extraction(extraction), m_clock(clock)
    {
    }

    std::int64_t nowNs() override { return m_clock.read().boottimeNs; }

    EdgeProbe probeAt(std::int64_t atNs) override
    {
        m_clock.waitUntil(atNs);
        EdgeProbe probe;
        probe.sentNs = m_clock.read().boottimeNs;
        const HttpResponse response = m_request.fetch();
        probe.receivedNs = m_clock.read().boottimeNs;

        std::string pageLacks;
        const DateTime shown = dateTimeFromText(dateTimeToText(m_extraction.extract(response.body, &pageLacks)));
        // The Date header tells the time only of an answer that the service
        // itself made for this request: a success, not a copy from a cache
        // (Age). A portal's login page or an error page is not a clock.
        const bool fresh = response.status >= 200 && response.status <= 299 && response.age.empty();
        if (!isSentinelDate(shown)) {
            probe.serviceSecond = m_clock.momentOf(shown);
            if (!probe.serviceSecond)
                probe.failure = "the page's time does not exist in this time zone";
            source = "time line";
        } else if (const std::optional<std::int64_t> date = httpDateSeconds(response.date); date && fresh) {
            probe.serviceSecond = date;
            source = "Date header";
        } else {
            probe.failure = whyNoNetworkTime(response, pageLacks);
            if (response.error.empty() && !response.body.empty())
                probe.failure += date ? ", and its Date header does not count: no fresh success" : ", and no Date header";
        }
        // A time the clock cannot hold is no time to measure by.
        if (probe.serviceSecond && !settableNanoseconds(*probe.serviceSecond, &probe.failure))
            probe.serviceSecond.reset();
        return probe;
    }

    std::string source;

private:
    TimePageRequest& m_request;
    TimeLineExtraction& m_extraction;
    SystemClock& m_clock;
};

}  // namespace

PreciseSetter::PreciseSetter(TimePageRequest& request, TimeLineExtraction& extraction, SystemClock& clock,
                             std::int64_t stepAboveNs, EdgeSearchLimits limits, std::int64_t maxStepNs)
    : m_request(request),
      m_extraction(extraction),
      m_clock(clock),
      m_stepAboveNs(stepAboveNs),
      m_limits(limits),
      m_maxStepNs(maxStepNs)
{
}

SyncOutcome PreciseSetter::measure(ClockReading& measuredAt)
{
    SyncOutcome outcome;
    outcome.host = m_request.host();
    ServiceProber prober(m_request, m_extraction, m_clock);
    const SecondEdge edge = findSecondEdge(prober, m_limits);
    outcome.requests = edge.requests;
    outcome.source = prober.source;
    measuredAt = m_clock.read();
    if (!edge.found) {
        outcome.reason = edge.failure;
        return outcome;
    }
    // This clock's real-time side against its boot-time side, at one
    // moment, gives the offset from the service's clock.
    const std::int64_t serviceNow = measuredAt.boottimeNs + edge.serviceMinusBoottimeNs;
    outcome.offsetNs = serviceNow - measuredAt.realtimeNs;
    outcome.uncertaintyNs = edge.uncertaintyNs;
    outcome.networkTime = m_clock.localOf(edge.lastServiceSecond);
    return outcome;
}

SyncOutcome PreciseSetter::read()
{
    ClockReading measuredAt;
    return measure(measuredAt);
}

SyncOutcome PreciseSetter::readAndSet()
{
    // Held from before the first request until after the clock call.
    const ClockClaim claim(m_clock, true);
    const ClockReading started = m_clock.read();
    ClockReading measuredAt;
    SyncOutcome outcome = measure(measuredAt);
    if (!outcome.offsetNs)
        return outcome;
    const std::int64_t offset = *outcome.offsetNs;
    if (outcome.uncertaintyNs > kMostUncertainNs) {
        outcome.reason = "the answers leave the time uncertain by " + signedSeconds(outcome.uncertaintyNs, 3).substr(1) +
                         " s, too much to set the clock by";
        return outcome;
    }
    if (!claim.held()) {
        outcome.reason = claim.why();
        return outcome;
    }
    outcome.clockSet =
        adjustMeasured(m_clock, {offset, outcome.uncertaintyNs, m_maxStepNs, m_stepAboveNs, started, measuredAt},
                       outcome.method, &outcome.reason);
    return outcome;
}

}  // namespace netclock
