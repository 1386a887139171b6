#pragma once

#include <string>

namespace netclock {

// What one GET gave.
struct HttpResponse {
    // The complete response body, whatever the status code; empty when
    // there is no response. May hold zero bytes.
    std::string body;
    // The status code of the (last) response; 0 when there is none.
    int status = 0;
    // Why there is no response, in a few plain words ("connection
    // refused", "no answer within 30 s", ...); empty when there is one.
    std::string error;
    // The value of the (last) response's Date header, as sent; empty when
    // there is none.
    std::string date;
    // The value of its Age header (a cache's copy), as sent; empty when
    // there is none.
    std::string age{};
};

// One synchronous HTTP GET on the calling thread.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // No response when the name is not resolved, the connection is refused
    // or broken, a time limit passes or the body is too large.
    virtual HttpResponse get(const std::string& url) = 0;
};

}  // namespace netclock
