/*
 * Fetches the time page once and turns it into a network time; for readAndSet, it then hands that
 * time to the system clock. The clock is read just before and just after the request. The gap
 * between the two monotonic readings decides whether the answer is fresh enough, and the
 * after-reading is the moment the clock is set as of.
 */
#include "sync/clock_setter.h"

#include "nettime/time_line_extraction.h"
#include "nettime/time_page_request.h"
#include "platform/system_clock.h"

#include <cstdio>

namespace netclock {
namespace {

// One decimal place: 5'100'000'000 ns prints as "5.1 s".
std::string seconds(std::int64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
    return text;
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
    const Text body = m_request.fetch();
    const ClockReading arrived = m_clock.read();

    // The network-time box: what it shows, read back.
    const Text shown = dateTimeToText(m_extraction.extract(body));
    // Going through the box's text and back makes the outcome hold exactly the time the window
    // would show.
    outcome.networkTime = dateTimeFromText(shown);
    if (isSentinelDate(outcome.networkTime))
        outcome.reason = body.empty() ? "no answer from the time service" : "no date and time in the page";
    if (!set)
        return outcome;

    const std::int64_t took = arrived.monotonicNs - sent.monotonicNs;
    // The test is strict, so an answer taking exactly kLongestAnswerNs still sets the clock. A
    // failed read skips this check and keeps its own reason.
    if (!isSentinelDate(outcome.networkTime) && took > kLongestAnswerNs) {
        outcome.reason = "the answer took " + seconds(took) + ", too long to set the clock by";
        return outcome;
    }
    // The sentinel date goes to the clock too; the clock refuses it.
    std::string why;
    outcome.clockSet = m_clock.set(outcome.networkTime, arrived, &why);
    // A reason found earlier, such as no answer, wins over the one the clock gives.
    if (!outcome.clockSet && outcome.reason.empty())
        outcome.reason = why;
    return outcome;
}

}  // namespace netclock
