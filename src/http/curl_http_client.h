#pragma once

#include "core/http_client.h"
#include "http/request_limits.h"

#include <chrono>
#include <cstddef>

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
    // `connectTimeout`: longest wait for the connection, name look-up
    // included. `totalTimeout`: longest time for the whole request, redirects
    // included. `maxBodyBytes`: largest body accepted; the transfer of a larger
    // one stops as soon as the limit is passed.
    explicit CurlHttpClient(std::chrono::milliseconds connectTimeout = RequestLimits{}.connect,
                            std::chrono::milliseconds totalTimeout = RequestLimits{}.total,
                            std::size_t maxBodyBytes = RequestLimits{}.maxBodyBytes);

    HttpResponse get(const std::string& url) override;

private:
    std::string whyNoResponse(void* handle, int code, bool tooLarge) const;

    std::chrono::milliseconds m_connectTimeout;
    std::chrono::milliseconds m_totalTimeout;
    std::size_t m_maxBodyBytes;
};

}  // namespace netclock
