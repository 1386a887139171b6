#pragma once

#include "core/parallel_http_client.h"
#include "http/request_limits.h"

#include <functional>
#include <string>
#include <vector>

namespace netclock {

// ParallelHttpClient on WinHTTP: every request of a batch goes out at once,
// each on a thread of its own through WinHttpClient (so with its limits, its
// redirect rule and the system's proxy), and each answer is timed from the
// batch's start. An https:// URL is verified by the system, chain and host
// name, and answers with its chain's validity (WinHttpClient::getVerified).
class WinHttpParallelClient final : public ParallelHttpClient {
public:
    // `elapsedNs` reads the clock answers are timed on (nanoseconds, any
    // origin); by default the steady clock.
    explicit WinHttpParallelClient(RequestLimits limits = {}, std::function<std::int64_t()> elapsedNs = {});

    std::vector<TimedResponse> getAll(const std::vector<std::string>& urls) override;

private:
    RequestLimits m_limits;
    std::function<std::int64_t()> m_elapsedNs;
};

}  // namespace netclock
