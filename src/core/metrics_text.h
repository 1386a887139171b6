#pragma once

#include "core/agreement.h"
#include "core/network_clock.h"
#include "core/sync_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace netclock {

// The metrics file netclock-sync writes after each sync (metrics_file,
// --metrics-file), in the text format that Prometheus and its node
// exporter's textfile collector read: for each metric a "# HELP" and a
// "# TYPE" line, then its samples. The metrics of the report are named
// after its fields and helped by their meanings (kReportFields of
// core/agreement_report.h), so that they mean what kv and JSON say.
//
// What a run gives them. Times are Unix time (UTC seconds since 1970) in
// nanoseconds.
struct RunMetrics {
    SyncOutcome outcome;
    ClockAction action = ClockAction::Set;
    const Agreement* agreement = nullptr;  // several services asked; else one
    std::int64_t runEndedUnixNs = 0;
    // This run's end when it succeeded (the clock set or found right),
    // else that of the last run that did, when known.
    std::optional<std::int64_t> lastSuccessUnixNs;
};

// True when the run counts as a success for last_success: the network
// time was read and the clock set to it or found showing it.
bool runSucceeded(const SyncOutcome& outcome, ClockAction action);

// The metrics file's text.
//   netclock_sync_last_run_timestamp_seconds      gauge
//   netclock_sync_last_success_timestamp_seconds  gauge (absent until one)
//   netclock_sync_offset_seconds                  gauge (absent without an offset)
//   netclock_sync_uncertainty_seconds             gauge (the same)
//   netclock_sync_services, _needed, _agreed      gauge (how many)
//   netclock_sync_clock{state="set|in-step|not-set|untouched"}  gauge, 1 for the run's, 0 for the others
std::string formatMetrics(const RunMetrics& run);

// The last success that an earlier metrics file holds, in Unix
// nanoseconds; nothing when it holds none that can be read.
std::optional<std::int64_t> lastSuccessIn(std::string_view metricsText);

}  // namespace netclock
