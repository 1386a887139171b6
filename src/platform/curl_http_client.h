#pragma once

#include "platform/http_client.h"

namespace netclock {

// HttpClient on libcurl's easy interface.
class CurlHttpClient final : public HttpClient {
public:
    std::string get(const std::string& url) override;
};

}  // namespace netclock
