#include "core/clock_setter.h"

#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/system_clock.h"

#include <cstdio>

namespace netclock {
namespace {

std::string seconds(std::int64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
    return text;
}

// Why a response gave no network time: no response at all, or the page.
std::string whyNoTime(const HttpResponse& response, const std::string& pageLacks)
{
    if (!response.error.empty())
        return response.error;
    const std::string status = response.status >= 200 && response.status <= 299
                                   ? std::string()
                                   : "HTTP status " + std::to_string(response.status) + "; ";
    return status + (response.body.empty() ? "the page is empty" : pageLacks);
}

}  // namespace

ClockSetter::ClockSetter(TimePageRequest& request, TimeLineExtraction& extraction, SystemClock& clock)
    : m_request(request), m_extraction(extraction), m_clock(clock)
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

    const ClockReading sent = m_clock.read();
    const HttpResponse response = m_request.fetch();
    const ClockReading arrived = m_clock.read();

    // The network-time box: what it shows, read back.
    std::string why;
    const Text shown = dateTimeToText(m_extraction.extract(response.body, &why));
    outcome.networkTime = dateTimeFromText(shown);
    if (isSentinelDate(outcome.networkTime))
        outcome.reason = whyNoTime(response, why);
    if (!set)
        return outcome;

    const std::int64_t took = arrived.monotonicNs - sent.monotonicNs;
    if (!isSentinelDate(outcome.networkTime) && took > kLongestAnswerNs) {
        outcome.reason = "the answer took " + seconds(took) + ", too long to set the clock by";
        return outcome;
    }
    // The sentinel date goes to the clock too; the clock refuses it.
    std::string refusal;
    outcome.clockSet = m_clock.set(outcome.networkTime, arrived, &refusal);
    if (!outcome.clockSet && outcome.reason.empty())
        outcome.reason = refusal;
    return outcome;
}

}  // namespace netclock
