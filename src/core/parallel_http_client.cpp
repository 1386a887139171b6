#include "core/parallel_http_client.h"

#include "core/time_service.h"

namespace netclock {

OneAtATimeHttpClient::OneAtATimeHttpClient(HttpClient& http, std::function<std::int64_t()> elapsedNs)
    : m_http(http), m_elapsedNs(std::move(elapsedNs))
{
}

std::vector<TimedResponse> OneAtATimeHttpClient::getAll(const std::vector<std::string>& urls)
{
    std::vector<TimedResponse> answers;
    const std::int64_t start = m_elapsedNs();
    for (const std::string& url : urls) {
        TimedResponse answer;
        if (isHttpsService(url))
            answer.response.error = "HTTPS is not supported on this system";
        else
            answer.response = m_http.get(url);
        answer.arrivedAfterNs = m_elapsedNs() - start;
        answers.push_back(std::move(answer));
    }
    return answers;
}

bool answerWithinCertificate(const TimedResponse& answer, bool https, std::int64_t answeredUtcSeconds,
                             std::string* why)
{
    const char* fault = nullptr;
    if (!https)
        return true;
    if (!answer.verified)
        fault = "the HTTPS peer was not verified";
    else if (answeredUtcSeconds < answer.validFrom || answeredUtcSeconds > answer.validUntil)
        fault = "the time it gives lies outside its certificate's validity";
    if (fault && why)
        *why = fault;
    return !fault;
}

}  // namespace netclock
