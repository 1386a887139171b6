#pragma once

#include "settings/settings.h"
#include "sync_tool/metrics_output.h"
#include "sync_tool/sync_tool.h"

#include <string>

namespace netclock {

class HttpClient;
class RandomSource;
class SystemClock;
class TimeLineExtraction;

// netclock-sync's pass when the settings name time services with
// time_service (one or more): all asked at once (libcurl's multi interface;
// on Windows a WinHTTP request on a thread of its own for each), the clock
// moved only by what enough of them agree on. The CA file, when the
// settings name one, is read by the settings file's rule (`trustedOnly`);
// one that does not count stops the pass before any request, with its
// reason. On Windows it is not used: Windows verifies against its own
// store. The report is added to `out`, why anything
// failed to `errors`. Gives the exit code; `finished` gets what came of the
// pass, for the metrics.
int syncWithSeveralServices(const SyncToolOptions& options, const Settings& settings, bool trustedOnly,
                            HttpClient& http, RandomSource& random, TimeLineExtraction& extraction, SystemClock& clock,
                            std::string& out, std::string& errors, FinishedRun& finished);

}  // namespace netclock
