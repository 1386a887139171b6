#include "sync_tool/metrics_output.h"

#include "core/metrics_text.h"
#include "platform/replace_file.h"

#include <chrono>

namespace netclock {
namespace {

// A metrics file this program wrote is a few KiB.
constexpr std::size_t kLargestMetricsFile = 64 * 1024;

}  // namespace

bool writeRunMetrics(const std::string& file, const FinishedRun& run, std::string* why)
{
    RunMetrics metrics;
    metrics.outcome = run.outcome;
    metrics.action = ClockAction::Set;
    metrics.agreement = run.agreement ? &*run.agreement : nullptr;
    // After the clock was set: the time the new clock shows.
    metrics.runEndedUnixNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    if (runSucceeded(run.outcome, ClockAction::Set)) {
        metrics.lastSuccessUnixNs = metrics.runEndedUnixNs;
    } else {
        std::string before;
        if (readReplacedFile(file, kLargestMetricsFile, before))
            metrics.lastSuccessUnixNs = lastSuccessIn(before);
    }
    return replaceFile(file, formatMetrics(metrics), why);
}

}  // namespace netclock
