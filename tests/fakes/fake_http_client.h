#pragma once

#include "core/http_client.h"

#include <string>
#include <vector>

namespace netclock::test {

// Answers every GET with `body` and `status`, or with no response and
// `error` when that is set; records the URLs asked for.
class FakeHttpClient final : public HttpClient {
public:
    std::string body;
    int status = 200;
    std::string error;
    std::vector<std::string> requestedUrls;

    HttpResponse get(const std::string& url) override
    {
        requestedUrls.push_back(url);
        if (!error.empty())
            return {{}, 0, error, {}, {}};
        return {body, status, {}, {}, {}};
    }
};

}  // namespace netclock::test
