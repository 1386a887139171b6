#pragma once

#include "core/network_clock.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netclock {

// The key=value form in which netclock-sync reports a pass, for scripts and
// for the window, which runs netclock-sync and shows what it reports. One
// key a line, in this order, ASCII only:
//
//   host=time.example.com              the time service asked
//   network_time=2012-03-04T12:34:56   local time; "none" when no time was read
//   clock=set                          set | in-step | not-set | untouched (a pass that only reads);
//                                      in-step: the clock already showed the network time, and was
//                                      left alone
//   reason=no answer from ...          only when something went wrong
//
// and, after those, whenever a time was read:
//
//   offset=+0.123456                   seconds this clock is behind the service's (negative: ahead)
//   uncertainty=0.015                  seconds the offset may be off at most
//   method=slew                        step | slew: how the clock was (or was to be) moved; absent
//                                      when it was left alone
//   requests=6                         requests made
//   source=time line                   time line | Date header: where the time was read; from a
//                                      precise run or several services only
//
// Readers ignore keys they do not know, so that keys can be added.

enum class ClockAction { Untouched, Set };

std::string formatSyncReport(const SyncOutcome& outcome, ClockAction action);

// Nanoseconds as seconds with a sign and `decimals` places: "+0.123456".
std::string signedSeconds(std::int64_t ns, int decimals);

// The outcome of a report; nothing when `report` lacks network_time or
// clock, or holds a value it cannot read.
std::optional<SyncOutcome> parseSyncReport(std::string_view report);

// How a run of netclock-sync ended, as the program that ran it saw it.
struct SyncProgramRun {
    bool ended = false;   // it ended by itself, with an exit code
    int exitCode = -1;    // when it ended
    std::string output;   // what it wrote to its standard output
    std::string failure;  // when it did not end by itself: why, in a few words
};

// The window's runs of netclock-sync. It gives up on the time service after
// 30 s; the limit leaves it time on top to start and to report. A report is
// a few short lines; anything longer than the bound is none.
inline constexpr std::chrono::milliseconds kSyncRunTimeLimit{35'000};
inline constexpr std::size_t kLongestSyncReport = 64 * 1024;

// The arguments of a window's run: whole-second passes, whatever the
// settings say of netclock-sync's own runs; without `set`, a query only.
std::vector<std::string> syncRunArguments(bool set);

// Why a run was killed, naming `program`: past `limit`, or more output than
// kLongestSyncReport.
std::string syncRunPastTimeLimit(std::string_view program, std::chrono::milliseconds limit);
std::string syncRunWroteTooMuch(std::string_view program);

// What a run of netclock-sync reports. A run that did not end by itself,
// ended with an exit code that comes with no report, or whose report cannot
// be read gives the sentinel date, a clock not set, and the reason.
SyncOutcome outcomeOfRun(const SyncProgramRun& run);

// The line a window writes on standard error for an outcome with a reason,
// naming the time service: "netclock: HOST: REASON\n"; empty without one.
std::string problemLineOf(const SyncOutcome& outcome);

// "2012-03-04T12:34:56" for a value with a date, "none" for the sentinel
// date and every value outside the range; and back, kSentinelDate for
// "none" and anything else it cannot read.
std::string isoLocalTime(DateTime value);
DateTime dateTimeFromIsoLocal(std::string_view text);

// The lines of a key=value text as (key, value) pairs, in order, for every
// line that holds "=". A carriage return before a line feed is dropped.
template <typename Visit>
void forEachKeyValue(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos)
            visit(line.substr(0, equals), line.substr(equals + 1));
    }
}

}  // namespace netclock
