#include "core/agreeing_setter.h"

#include "core/clock_change.h"
#include "core/parallel_http_client.h"
#include "core/random_source.h"
#include "core/system_clock.h"
#include "core/text.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/time_service.h"

#include <algorithm>
#include <cstdio>

namespace netclock {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

AgreeingSetter::AgreeingSetter(ParallelHttpClient& http, RandomSource& random, TimeLineExtraction& extraction,
                               SystemClock& clock, std::vector<std::string> services, int minAgree,
                               std::int64_t stepAboveNs, std::int64_t maxStepNs)
    : m_http(http),
      m_random(random),
      m_extraction(extraction),
      m_clock(clock),
      m_services(std::move(services)),
      m_minAgree(minAgree),
      m_stepAboveNs(stepAboveNs),
      m_maxStepNs(maxStepNs)
{
}

SyncOutcome AgreeingSetter::read()
{
    return fetch(false);
}

SyncOutcome AgreeingSetter::readAndSet()
{
    return fetch(true);
}

SyncOutcome AgreeingSetter::fetch(bool set)
{
    SyncOutcome outcome;
    for (const std::string& service : m_services)
        outcome.host += (outcome.host.empty() ? "" : " ") + service;
    outcome.requests = static_cast<int>(m_services.size());
    outcome.source = "time line";

    std::vector<std::string> urls;
    for (const std::string& service : m_services) {
        // A fresh number for every request of the host form keeps caches
        // on the way from answering with an old page; a URL is asked as
        // given.
        const int query =
            isServiceUrl(service) ? 0 : m_random.uniform(TimePageRequest::kLowestQuery, TimePageRequest::kHighestQuery);
        urls.push_back(serviceRequestUrl(service, query));
    }

    // Held from before the requests until after the clock call.
    const ClockClaim claim(m_clock, set);
    const ClockReading sent = m_clock.read();
    const std::vector<TimedResponse> responses = m_http.getAll(urls);
    const ClockReading arrived = m_clock.read();

    // The batch started at most this long after `sent`: what this clock saw
    // pass beyond the slowest answer's time from the batch's start. Added
    // to each arrival, so that no arrival is taken as earlier than it was.
    std::int64_t slowest = 0;
    for (const TimedResponse& r : responses)
        slowest = std::max(slowest, r.arrivedAfterNs);
    const std::int64_t startedWithin = std::max<std::int64_t>(0, arrived.boottimeNs - sent.boottimeNs - slowest);

    std::vector<ServiceAnswer> answers;
    for (std::size_t i = 0; i < m_services.size(); ++i) {
        ServiceAnswer answer;
        answer.service = m_services[i];
        answers.push_back(answer);
        if (i >= responses.size()) {
            answers.back().failure = "no answer";
            continue;
        }
        const TimedResponse& timed = responses[i];
        std::string why;
        const DateTime shown = dateTimeFromText(dateTimeToText(m_extraction.extract(textFromBytes(timed.response.body), &why)));
        if (isSentinelDate(shown)) {
            answers.back().failure = whyNoNetworkTime(timed.response, why);
            continue;
        }
        if (timed.arrivedAfterNs > kLongestAnswerNs) {
            answers.back().failure = "the answer took " + secondsText(timed.arrivedAfterNs) + ", too long to tell the time";
            continue;
        }
        const std::optional<std::int64_t> second = m_clock.momentOf(shown);
        if (!second) {
            answers.back().failure = "that local time does not exist in this time zone";
            continue;
        }
        const std::optional<std::int64_t> pageNs = settableNanoseconds(*second, &why);
        // The page's second runs from pageNs to pageNs + 1 s; made between
        // the batch going out and the answer's arrival.
        const std::int64_t arrivedNs = sent.realtimeNs + timed.arrivedAfterNs + startedWithin;
        std::int64_t end = 0;
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        if (!pageNs || __builtin_add_overflow(*pageNs, kNsPerSecond, &end) ||
            __builtin_sub_overflow(*pageNs, arrivedNs, &lo) || __builtin_sub_overflow(end, sent.realtimeNs, &hi)) {
            answers.back().failure = pageNs ? "it names a time this clock cannot hold" : why;
            continue;
        }
        if (!answerWithinCertificate(timed, isHttpsService(m_services[i]), *second, &why)) {
            answers.back().failure = why;
            continue;
        }
        answers.back().answered = true;
        answers.back().loNs = lo;
        answers.back().hiNs = hi;
    }

    m_agreement = findAgreement(answers, m_minAgree);
    if (!m_agreement.agreed) {
        outcome.reason = m_agreement.reason;
        return outcome;
    }
    outcome.offsetNs = m_agreement.offsetNs;
    outcome.uncertaintyNs = m_agreement.uncertaintyNs;
    // The network time when the last answer was in, to the second.
    std::int64_t nowNetwork = 0;
    if (__builtin_add_overflow(arrived.realtimeNs, m_agreement.offsetNs, &nowNetwork))
        nowNetwork = INT64_MAX;
    outcome.networkTime = m_clock.localOf(nowNetwork / kNsPerSecond - (nowNetwork % kNsPerSecond < 0 ? 1 : 0));
    if (!set)
        return outcome;

    if (!claim.held()) {
        outcome.reason = claim.why();
        return outcome;
    }
    const std::int64_t offset = m_agreement.offsetNs;
    const std::int64_t distance = offset < 0 ? -(offset + 1) + 1 : offset;
    if (distance <= m_agreement.uncertaintyNs) {
        // This clock lies inside what the services agree on: it already
        // shows the network time as closely as they tell it.
        outcome.clockSet = outcome.clockInStep = true;
        m_clock.reportSynchronised(2 * m_agreement.uncertaintyNs, m_agreement.uncertaintyNs);
        return outcome;
    }
    outcome.clockSet =
        adjustMeasured(m_clock, {offset, m_agreement.uncertaintyNs, m_maxStepNs, m_stepAboveNs, sent, arrived},
                       outcome.method, &outcome.reason);
    return outcome;
}

}  // namespace netclock
