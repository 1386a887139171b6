#pragma once

#include "core/agreement.h"
#include "core/network_clock.h"
#include "core/sync_report.h"

#include <string>
#include <vector>

namespace netclock {

// What netclock-sync reports about the services it asked, besides the
// key=value report of core/sync_report.h, and the same pass as one JSON
// object (--format=json) for monitoring tools.
//
// The fields, in one table, so that whatever else exports them (metrics)
// uses the same names and meanings:
struct ReportField {
    const char* name;
    const char* meaning;
};

inline constexpr ReportField kReportFields[] = {
    {"host", "the time services asked, as configured, separated by spaces"},
    {"network_time", "the network time, local, 2012-03-04T12:34:56; none when no time was agreed or read"},
    {"clock", "set | in-step | not-set | untouched (a pass that only reads); in-step: the clock already showed "
              "the network time, and was left alone"},
    {"reason", "why no time was read or the clock was not set; absent (JSON: null) when nothing went wrong"},
    {"offset", "seconds the network time is ahead of this clock (negative: behind it), with sign"},
    {"uncertainty", "seconds the offset may be off at most"},
    {"method", "step | slew | none: how the clock was (or was to be) moved; none: left as it was"},
    {"services", "how many time services were asked"},
    {"needed", "how many had to agree"},
    {"agreed", "the services that agreed, separated by spaces (JSON: a list)"},
    {"disagreed", "each service that did not, with why: \"SERVICE (why)\" joined by \" | \" (JSON: a list of "
                  "objects service, why and, when it answered, by: seconds it is off the agreed time)"},
};

// The key=value lines about the services of an agreeing pass: services,
// needed, agreed, disagreed (the last two only when not empty), to follow
// formatSyncReport().
std::string formatAgreementLines(const Agreement& agreement, std::size_t services);

// The pass as one JSON object on one line, with every field of
// kReportFields: a single-service pass (no agreement) lists its one
// service as agreed when it read a time. Non-ASCII bytes and control
// characters are written as \u escapes, bytes taken as Latin-1.
std::string formatJsonReport(const SyncOutcome& outcome, ClockAction action, const Agreement* agreement);

}  // namespace netclock
