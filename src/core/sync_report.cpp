/*
 * Writes and reads the key=value report of a netclock-sync pass, and turns a finished run of that
 * program into a SyncOutcome. formatSyncReport builds the lines from an outcome, and
 * parseSyncReport reads them back through forEachKeyValue, with isoLocalTime and
 * dateTimeFromIsoLocal carrying the time and nanosecondsOf the second counts. outcomeOfRun checks
 * how the run ended before it parses, and the remaining functions build the run's arguments and
 * the texts that name why a run failed.
 */
#include "core/sync_report.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace netclock {
namespace {

constexpr std::string_view kNone = "none";

// The value of a key, made safe for one line: control bytes become spaces.
std::string oneLine(std::string_view value)
{
    std::string line(value);
    for (char& c : line) {
        // The cast keeps bytes from 0x80 up, which are negative where char is signed, from
        // counting as control bytes, so they pass through.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return line;
}

// Seconds as text ("+0.123456") in nanoseconds, to the nearest, halves away
// from zero; 0 for what is no number, and the nearest end of the range for
// what lies beyond it. Without the maths library, which netclock-sync
// would load for this alone.
std::int64_t nanosecondsOf(std::string_view text)
{
    // Text that strtod cannot read gives 0, and "+0.123456" gives about 123456000.
    const double ns = std::strtod(std::string(text).c_str(), nullptr) * 1e9;
    // Written as negated comparisons so that NaN fails both and becomes 0, while minus infinity
    // and large negatives become INT64_MIN.
    if (!(ns > -9.2e18))
        return ns < 0 ? INT64_MIN : 0;
    if (!(ns < 9.2e18))
        return INT64_MAX;
    // The cast truncates toward zero, and the fraction left then rounds away from it: 2.5 becomes
    // 3, and -2.5 becomes -3.
    auto whole = static_cast<std::int64_t>(ns);
    if (ns - static_cast<double>(whole) >= 0.5)
        ++whole;
    else if (ns - static_cast<double>(whole) <= -0.5)
        --whole;
    return whole;
}

// Exactly `digits` decimal digits at `at`.
bool digitsAt(std::string_view text, std::size_t at, std::size_t digits, int& value)
{
    if (at + digits > text.size())
        return false;
    const char* first = text.data() + at;
    for (std::size_t i = 0; i < digits; ++i) {
        // Checked first, because from_chars would accept fewer digits or a leading minus.
        if (first[i] < '0' || first[i] > '9')
            return false;
    }
    return std::from_chars(first, first + digits, value).ec == std::errc();
}

}  // namespace

std::string isoLocalTime(DateTime value)
{
    CivilDateTime c;
    if (isSentinelDate(value) || !toCivil(value, c))
        return std::string(kNone);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return text;
}

DateTime dateTimeFromIsoLocal(std::string_view text)
{
    CivilDateTime c;
    // Only the exact 19-character layout is read: "none" and anything else give the sentinel date.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return kSentinelDate;
    if (!digitsAt(text, 0, 4, c.year) || !digitsAt(text, 5, 2, c.month) || !digitsAt(text, 8, 2, c.day) ||
        !digitsAt(text, 11, 2, c.hour) || !digitsAt(text, 14, 2, c.minute) || !digitsAt(text, 17, 2, c.second))
        return kSentinelDate;
    const DateTime value = fromCivil(c);
    // A value later than kMaxDateTime counts as unreadable.
    return value <= kMaxDateTime ? value : kSentinelDate;
}

std::string formatSyncReport(const SyncOutcome& outcome, ClockAction action)
{
    std::string report = "host=" + oneLine(outcome.host) + "\n";
    report += "network_time=" + isoLocalTime(outcome.networkTime) + "\n";
    report += "clock=";
    // An untouched clock is reported as such whatever the outcome says, and in-step wins over set.
    report += action == ClockAction::Untouched ? "untouched"
              : outcome.clockInStep            ? "in-step"
              : outcome.clockSet               ? "set"
                                               : "not-set";
    report += "\n";
    if (!outcome.reason.empty())
        report += "reason=" + oneLine(outcome.reason) + "\n";
    if (outcome.offsetNs) {
        report += "offset=" + signedSeconds(*outcome.offsetNs, 6) + "\n";
        // The sign is dropped: an uncertainty of 15 ms is written 0.015000.
        report += "uncertainty=" + signedSeconds(outcome.uncertaintyNs, 6).substr(1) + "\n";
        if (!outcome.method.empty())
            report += "method=" + oneLine(outcome.method) + "\n";
        report += "requests=" + std::to_string(outcome.requests) + "\n";
        if (!outcome.source.empty())
            report += "source=" + oneLine(outcome.source) + "\n";
    }
    return report;
}

std::string signedSeconds(std::int64_t ns, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.*f", decimals, static_cast<double>(ns) / 1e9);
    return text;
}

SyncOutcome outcomeOfRun(const SyncProgramRun& run)
{
    SyncOutcome failed;
    if (!run.ended) {
        failed.reason = run.failure;
        return failed;
    }
    // 0, 1 and 2 come with a report; 64 and anything else do not.
    if (run.exitCode < 0 || run.exitCode > 2) {
        failed.reason = "netclock-sync ended with exit code " + std::to_string(run.exitCode);
        return failed;
    }
    std::optional<SyncOutcome> outcome = parseSyncReport(run.output);
    if (!outcome) {
        failed.reason = "netclock-sync gave a report that cannot be read";
        return failed;
    }
    return *outcome;
}

std::optional<SyncOutcome> parseSyncReport(std::string_view report)
{
    SyncOutcome outcome;
    bool timeSeen = false;
    bool clockSeen = false;
    bool readable = true;
    forEachKeyValue(report, [&](std::string_view key, std::string_view value) {
        if (key == "host") {
            outcome.host = value;
        } else if (key == "network_time") {
            timeSeen = true;
            outcome.networkTime = dateTimeFromIsoLocal(value);
            // Readable when the value is "none" or a date the parse accepts, since "none" itself
            // also parses to the sentinel date.
            readable = readable && (value == kNone || !isSentinelDate(outcome.networkTime));
        } else if (key == "clock") {
            clockSeen = true;
            // A clock found in step shows the network time as one just set.
            outcome.clockInStep = value == "in-step";
            outcome.clockSet = value == "set" || outcome.clockInStep;
            // A clock value outside the four known words makes the report unreadable.
            readable = readable && (outcome.clockSet || value == "not-set" || value == "untouched");
        } else if (key == "reason") {
            outcome.reason = value;
        } else if (key == "offset") {
            outcome.offsetNs = nanosecondsOf(value);
        } else if (key == "method") {
            outcome.method = value;
        } else if (key == "requests") {
            // atoi gives 0 for text that is no number.
            outcome.requests = std::atoi(std::string(value).c_str());
        } else if (key == "source") {
            outcome.source = value;
        } else if (key == "uncertainty") {
            outcome.uncertaintyNs = nanosecondsOf(value);
        }
    });
    // A key given twice takes its last value, but an unreadable network_time or clock stays
    // unreadable.
    if (!timeSeen || !clockSeen || !readable)
        return std::nullopt;
    return outcome;
}

std::vector<std::string> syncRunArguments(bool set)
{
    // Whole-second key=value runs in every case, with --query added only for a pass that does not
    // set.
    std::vector<std::string> arguments{"--format=kv", "--no-precise"};
    if (!set)
        arguments.emplace_back("--query");
    return arguments;
}

std::string syncRunPastTimeLimit(std::string_view program, std::chrono::milliseconds limit)
{
    // Seconds with as many decimals as the limit needs: "35", "0.3".
    std::string seconds = std::to_string(limit.count() / 1000);
    // 35000 ms gives "35", and 300 ms gives ".300" trimmed to "0.3", and 1050 ms gives "1.05". The
    // trim stops at a nonzero digit, since rest is not 0.
    if (const long long rest = limit.count() % 1000; rest != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03lld", rest);
        std::string digits(fraction);
        while (digits.back() == '0')
            digits.pop_back();
        seconds += digits;
    }
    return std::string(program) + " did not end within " + seconds + " s";
}

std::string syncRunWroteTooMuch(std::string_view program)
{
    return std::string(program) + " wrote more than " + std::to_string(kLongestSyncReport) + " bytes";
}

std::string problemLineOf(const SyncOutcome& outcome)
{
    if (outcome.reason.empty())
        return {};
    // Without a host the line is just "netclock: REASON".
    const std::string service = outcome.host.empty() ? std::string() : outcome.host + ": ";
    return "netclock: " + service + outcome.reason + "\n";
}

}  // namespace netclock
