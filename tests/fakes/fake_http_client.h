#pragma once

#include "platform/http_client.h"

#include <string>
#include <vector>

namespace netclock::test {

// Answers every GET with `body` and records the URLs asked for.
class FakeHttpClient final : public HttpClient {
public:
    std::string body;
    std::vector<std::string> requestedUrls;

    std::string get(const std::string& url) override
    {
        requestedUrls.push_back(url);
        return body;
    }
};

}  // namespace netclock::test
