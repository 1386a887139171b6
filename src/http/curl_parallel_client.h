#pragma once

#include "core/parallel_http_client.h"
#include "http/request_limits.h"

#include <functional>
#include <string>

namespace netclock {

// ParallelHttpClient on one libcurl multi handle: every request of a batch
// goes out at once and each is bounded as a single one (RequestLimits).
// Plain GETs as CurlHttpClient sends them. https:// URLs are verified
// against the system's certificate store and `extraCaPem` (chain and host
// name); the certificates' dates are left to the caller, who checks the
// time answered against them (answerWithinCertificate). A connection that
// fails any other check gives no response, and the error names the fault.
class CurlParallelClient final : public ParallelHttpClient {
public:
    // `elapsedNs` reads the clock answers are timed on; by default
    // CLOCK_BOOTTIME, which counts a suspend.
    explicit CurlParallelClient(RequestLimits limits = {}, std::string extraCaPem = {},
                                std::function<std::int64_t()> elapsedNs = {});

    std::vector<TimedResponse> getAll(const std::vector<std::string>& urls) override;

private:
    RequestLimits m_limits;
    std::string m_extraCaPem;
    std::function<std::int64_t()> m_elapsedNs;
};

}  // namespace netclock
