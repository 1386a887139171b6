#pragma once

#include "settings/settings.h"
#include "sync_tool/metrics_output.h"
#include "sync_tool/sync_tool.h"

#include <ostream>

namespace netclock {

class HttpClient;
class RandomSource;
class SystemClock;
class TimeLineExtraction;

// netclock-sync's pass when the settings name time services with
// time_service (one or more): all
// asked at once (libcurl's multi interface; on Windows one after the other
// through `http`, plain HTTP only), the clock moved only by what enough of
// them agree on. The CA file, when the settings name one, is read by the
// settings file's rule (`trustedOnly`); one that does not count stops the
// pass before any request, with its reason. The report goes to `out`, why
// anything failed to `errors`. Gives the exit code; `finished` gets what
// came of the pass, for the metrics.
int syncWithSeveralServices(const SyncToolOptions& options, const Settings& settings, bool trustedOnly,
                            HttpClient& http, RandomSource& random, TimeLineExtraction& extraction, SystemClock& clock,
                            std::ostream& out, std::ostream& errors, FinishedRun& finished);

}  // namespace netclock
