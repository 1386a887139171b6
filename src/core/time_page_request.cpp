/*
 * Builds the time-page URL for one host with a freshly drawn query number, fetches it through the
 * HTTP client, and cuts the body down to its text before returning it. `whyNoNetworkTime` turns a
 * response from that fetch, plus what the extraction found missing, into a short reason.
 */
#include "core/time_page_request.h"

#include "core/random_source.h"

namespace netclock {

TimePageRequest::TimePageRequest(HttpClient& http, RandomSource& random, std::string host)
    : m_http(http), m_random(random), m_host(std::move(host))
{
}

HttpResponse TimePageRequest::fetch()
{
    // A fresh number for every request keeps caches on the way from
    // answering with an old page.
    const int query = m_random.uniform(kLowestQuery, kHighestQuery);
    HttpResponse response = m_http.get(urlFor(m_host, query));
    // Per the tests, this keeps the bytes before the first zero byte unchanged, with no
    // re-encoding, so a GBK page stays GBK.
    response.body = textFromBytes(response.body);
    return response;
}

std::string TimePageRequest::urlFor(const std::string& host, int query)
{
    return "http://" + host + "/?" + std::to_string(query);
}

std::string whyNoNetworkTime(const HttpResponse& response, const std::string& pageLacks)
{
    // A transport error means there was no page at all, so the status and body are not looked at.
    if (!response.error.empty())
        return response.error;
    // Any status from 200 to 299 adds nothing. Otherwise it is prefixed: a 404 with an empty body
    // gives "HTTP status 404; the page is empty".
    const std::string status = response.status >= 200 && response.status <= 299
                                   ? std::string()
                                   : "HTTP status " + std::to_string(response.status) + "; ";
    return status + (response.body.empty() ? "the page is empty" : pageLacks);
}

}  // namespace netclock
