#pragma once

#include <string>

namespace netclock {

// One synchronous HTTP GET on the calling thread.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // The complete response body, whatever the status code; empty when there
    // is no response (name not resolved, connection refused or broken, time
    // limit passed, body too large). May hold zero bytes.
    virtual std::string get(const std::string& url) = 0;
};

}  // namespace netclock
