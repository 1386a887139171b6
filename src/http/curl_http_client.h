#pragma once

#include "core/http_client.h"
#include "http/request_limits.h"

namespace netclock {

// HttpClient on libcurl's easy interface, on the calling thread.
//
// Sends a plain GET with libcurl's default headers and nothing else: no
// credentials, no cookies, no extra header. The proxy settings of the
// environment (http_proxy, no_proxy) apply. Redirects are followed, over
// plain HTTP only. Every request is bounded in time and in size, so that a
// dead, stalled or hostile time service can neither freeze the caller for
// long nor exhaust its memory: past either limit the answer is "no response"
// (the empty body), and the error says which limit.
class CurlHttpClient final : public HttpClient {
public:
    // The transfer of a body larger than the limit stops as soon as the
    // limit is passed.
    explicit CurlHttpClient(RequestLimits limits = {});

    HttpResponse get(const std::string& url) override;

private:
    RequestLimits m_limits;
};

}  // namespace netclock
