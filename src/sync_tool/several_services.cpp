/*
 * Runs netclock-sync's pass over several time services. It takes the list of services from the
 * settings and, when a CA file is named, reads it under the same trust rule as the settings file.
 * If that read fails, it reports and stops before any request, naming every service in the
 * outcome's host. Otherwise it builds the platform's parallel client and an AgreeingSetter, runs
 * the chosen action, and copies the outcome and the agreement into `finished` for the metrics.
 */
#include "sync_tool/several_services.h"

#include "core/agreeing_setter.h"
#include "core/network_clock.h"
#include "core/parallel_http_client.h"
#include "platform/trusted_file.h"

#ifdef _WIN32
#include "http/winhttp_parallel_client.h"
#else
#include "http/curl_parallel_client.h"
#endif

namespace netclock {
namespace {

// A CA file holds a bundle of certificates at most this large.
constexpr std::size_t kLargestCaFile = 1024 * 1024;

}  // namespace

int syncWithSeveralServices(const SyncToolOptions& options, const Settings& settings, bool trustedOnly,
                            HttpClient& http, RandomSource& random, TimeLineExtraction& extraction, SystemClock& clock,
                            std::string& out, std::string& errors, FinishedRun& finished)
{
    const std::vector<std::string> services = servicesAsked(settings);
    std::string caPem;
    if (!settings.caFile.empty()) {
        std::string why;
        if (!readTrustedFile(settings.caFile, trustedOnly, kLargestCaFile, caPem, &why)) {
            SyncOutcome stopped;
            for (const std::string& service : services)
                stopped.host += (stopped.host.empty() ? "" : " ") + service;
            stopped.reason = "the CA file " + settings.caFile + ": " + why;
            finished.outcome = stopped;
            return reportSyncOutcome(options, stopped, out, errors);
        }
    }
#ifdef _WIN32
    (void)caPem;
    (void)http;
    WinHttpParallelClient parallel;
#else
    (void)http;
    CurlParallelClient parallel(RequestLimits{}, caPem);
#endif
    AgreeingSetter setter(parallel, random, extraction, clock, services, agreementNeeded(settings),
                          settings.stepThresholdNs, settings.maxStepNs);
    const int exitCode = runAgreeingAction(options, setter, out, errors, &finished.outcome);
    // Read after the run, so `finished` holds the agreement the pass reached; runAgreeingAction
    // has already filled the outcome through its pointer.
    finished.agreement = setter.agreement();
    return exitCode;
}

}  // namespace netclock
