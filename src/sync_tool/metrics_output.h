#pragma once

#include "core/agreement.h"
#include "core/network_clock.h"

#include <optional>
#include <string>

namespace netclock {

// What came of a sync, for its metrics: the outcome, and when several
// services were asked, who agreed.
struct FinishedRun {
    SyncOutcome outcome;
    std::optional<Agreement> agreement;
};

// Writes the metrics of the sync `run` to `file` (core/metrics_text.h) in
// one piece (platform/replace_file.h), stamped with the time now; when the
// run did not succeed, the last success is the one the file held before.
// False, with `why`, when the file cannot be written.
bool writeRunMetrics(const std::string& file, const FinishedRun& run, std::string* why);

}  // namespace netclock
