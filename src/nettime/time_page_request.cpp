// Placeholder so the skeleton links; the time page request replaces it.
#include "nettime/time_page_request.h"

#include "platform/http_client.h"
#include "platform/random_source.h"

namespace netclock {

TimePageRequest::TimePageRequest(HttpClient& http, RandomSource& random, std::string host)
    : m_http(http), m_random(random), m_host(std::move(host))
{
}

Text TimePageRequest::fetch() { return {}; }

std::string TimePageRequest::urlFor(const std::string& host, int query)
{
    return "http://" + host + "/?" + std::to_string(query);
}

}  // namespace netclock
