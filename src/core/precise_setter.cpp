#include "core/precise_setter.h"

#include "core/http_date.h"
#include "core/sync_report.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/system_clock.h"

namespace netclock {
namespace {

// Requests timed by the clock's monotonic side; each answer read as a pass
// reads it, the Date header where the page names no time.
class ServiceProber final : public EdgeProber {
public:
    ServiceProber(TimePageRequest& request, TimeLineExtraction& extraction, SystemClock& clock)
        : m_request(request), m_extraction(extraction), m_clock(clock)
    {
    }

    std::int64_t nowNs() override { return m_clock.read().monotonicNs; }

    EdgeProbe probeAt(std::int64_t atNs) override
    {
        m_clock.waitUntil(atNs);
        EdgeProbe probe;
        probe.sentNs = m_clock.read().monotonicNs;
        const HttpResponse response = m_request.fetch();
        probe.receivedNs = m_clock.read().monotonicNs;

        std::string pageLacks;
        const DateTime shown = dateTimeFromText(dateTimeToText(m_extraction.extract(response.body, &pageLacks)));
        if (!isSentinelDate(shown)) {
            probe.serviceSecond = m_clock.momentOf(shown);
            if (!probe.serviceSecond)
                probe.failure = "the page's time does not exist in this time zone";
            source = "time line";
        } else if (const std::optional<std::int64_t> date = httpDateSeconds(response.date)) {
            probe.serviceSecond = date;
            source = "Date header";
        } else if (!response.error.empty()) {
            probe.failure = response.error;
        } else {
            probe.failure = response.body.empty() ? "the page is empty" : pageLacks + ", and no Date header";
        }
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
                             std::int64_t stepAboveNs, EdgeSearchLimits limits)
    : m_request(request), m_extraction(extraction), m_clock(clock), m_stepAboveNs(stepAboveNs), m_limits(limits)
{
}

SyncOutcome PreciseSetter::measure()
{
    SyncOutcome outcome;
    outcome.host = m_request.host();
    ServiceProber prober(m_request, m_extraction, m_clock);
    const SecondEdge edge = findSecondEdge(prober, m_limits);
    outcome.requests = edge.requests;
    outcome.source = prober.source;
    if (!edge.found) {
        outcome.reason = edge.failure;
        return outcome;
    }
    // This clock's real-time side against its monotonic side, at one
    // moment, gives the offset from the service's clock.
    const ClockReading now = m_clock.read();
    const std::int64_t serviceNow = now.monotonicNs + edge.serviceMinusMonotonicNs;
    outcome.offsetNs = serviceNow - now.realtimeNs;
    outcome.uncertaintyNs = edge.uncertaintyNs;
    outcome.networkTime = m_clock.localOf(edge.lastServiceSecond);
    return outcome;
}

SyncOutcome PreciseSetter::read()
{
    return measure();
}

SyncOutcome PreciseSetter::readAndSet()
{
    SyncOutcome outcome = measure();
    if (!outcome.offsetNs)
        return outcome;
    if (outcome.uncertaintyNs > kMostUncertainNs) {
        outcome.reason = "the answers leave the time uncertain by " + signedSeconds(outcome.uncertaintyNs, 3).substr(1) +
                         " s, too much to set the clock by";
        return outcome;
    }
    std::string why;
    outcome.clockSet = m_clock.adjust(*outcome.offsetNs, m_stepAboveNs, outcome.method, &why);
    if (!outcome.clockSet)
        outcome.reason = why;
    return outcome;
}

}  // namespace netclock
