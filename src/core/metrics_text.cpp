/*
 * Builds the Prometheus metrics file text for one run and reads the last-success time back out of
 * an earlier file. Each metric is a gauge: its HELP and TYPE lines come first, then its samples.
 * The report's metrics take their names and HELP texts from kReportFields entries that are looked
 * up at compile time. formatMetrics writes the last-success line with three decimals, and
 * lastSuccessIn reads that same line, so a failed run can carry the earlier success forward.
 */
#include "core/metrics_text.h"

#include "core/agreement_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace netclock {
namespace {

constexpr std::string_view kPrefix = "netclock_sync_";
constexpr std::string_view kLastRun = "netclock_sync_last_run_timestamp_seconds";
constexpr std::string_view kLastSuccess = "netclock_sync_last_success_timestamp_seconds";

// The field of the report that a metric exports; a name that is not one
// fails to compile.
constexpr const ReportField& field(std::string_view name)
{
    for (const ReportField& f : kReportFields) {
        if (name == f.name)
            return f;
    }
    throw "no such report field";  // reached only in a constant expression, which then fails
}

// Each lookup is a constant expression, so a misspelt name here stops the build.
constexpr const ReportField& kOffset = field("offset");
constexpr const ReportField& kUncertainty = field("uncertainty");
constexpr const ReportField& kServices = field("services");
constexpr const ReportField& kNeeded = field("needed");
constexpr const ReportField& kAgreed = field("agreed");
constexpr const ReportField& kClock = field("clock");

// A meaning as a HELP text: without what it says of JSON alone, and with
// the escapes of the format (backslash, line feed).
std::string helpText(std::string_view meaning)
{
    std::string help;
    for (std::size_t i = 0; i < meaning.size(); ++i) {
        // Drops a " (JSON: ...)" aside through its closing parenthesis. Setting i to the ')' and
        // continuing makes the loop step past it, so "a (JSON: b) c" becomes "a c". With no ')'
        // the text is kept as it is.
        if (meaning.substr(i, 8) == " (JSON: ") {
            const std::size_t close = meaning.find(')', i);
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        }
        if (meaning[i] == '\\')
            help += "\\\\";
        else if (meaning[i] == '\n')
            help += "\\n";
        else
            help += meaning[i];
    }
    return help;
}

std::string family(std::string_view name, const std::string& help)
{
    return "# HELP " + std::string(name) + " " + help + "\n# TYPE " + std::string(name) + " gauge\n";
}

// A sample of a metric named after a report field: PREFIX + field + suffix.
std::string metricName(const ReportField& f, std::string_view suffix)
{
    return std::string(kPrefix) + f.name + std::string(suffix);
}

// Prints nanoseconds as decimal seconds through a double. For example, 1'765'000'000'123'000'000
// with 3 places gives "1765000000.123", and -250'000'000 with 9 places gives "-0.250000000".
std::string seconds(std::int64_t ns, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(ns) / 1e9);
    return text;
}

std::string gauge(std::string_view name, const std::string& help, const std::string& value)
{
    return family(name, help) + std::string(name) + " " + value + "\n";
}

}  // namespace

bool runSucceeded(const SyncOutcome& outcome, ClockAction action)
{
    // Any action other than Set never counts, whatever was read.
    return action == ClockAction::Set && !isSentinelDate(outcome.networkTime) && outcome.clockSet;
}

std::string formatMetrics(const RunMetrics& run)
{
    const SyncOutcome& outcome = run.outcome;
    const bool timeRead = !isSentinelDate(outcome.networkTime);
    std::string text = gauge(kLastRun, "Unix time at the end of the last run of netclock-sync, whatever came of it",
                             seconds(run.runEndedUnixNs, 3));
    if (run.lastSuccessUnixNs)
        text += gauge(kLastSuccess,
                      "Unix time at the end of the last run of netclock-sync that set the clock or found it right",
                      seconds(*run.lastSuccessUnixNs, 3));
    // Offset and uncertainty are written together, and only when an offset was measured.
    if (outcome.offsetNs) {
        text += gauge(metricName(kOffset, "_seconds"), helpText(kOffset.meaning), seconds(*outcome.offsetNs, 9));
        text += gauge(metricName(kUncertainty, "_seconds"), helpText(kUncertainty.meaning),
                      seconds(outcome.uncertaintyNs, 9));
    }
    // With an agreement, services is agreeing plus dissenting. Without one, one service was asked,
    // needed is 1, and agreed is 1 if its time was read, else 0. For example, one agreeing, two
    // dissenting and needed 2 give 3, 2 and 1.
    const std::size_t services =
        run.agreement ? run.agreement->agreeing.size() + run.agreement->dissenting.size() : 1;
    const int needed = run.agreement ? run.agreement->needed : 1;
    const std::size_t agreed = run.agreement ? run.agreement->agreeing.size() : timeRead ? 1 : 0;
    text += gauge(metricName(kServices, ""), helpText(kServices.meaning), std::to_string(services));
    text += gauge(metricName(kNeeded, ""), helpText(kNeeded.meaning), std::to_string(needed));
    text += gauge(metricName(kAgreed, ""), "how many of " + helpText(kAgreed.meaning), std::to_string(agreed));

    // A run that only reads is untouched whatever its outcome. After that, in-step beats set, and
    // anything else is not-set.
    const std::string state = run.action == ClockAction::Untouched ? "untouched"
                              : outcome.clockInStep                ? "in-step"
                              : outcome.clockSet                   ? "set"
                                                                   : "not-set";
    const std::string clock = metricName(kClock, "");
    text += family(clock, helpText(kClock.meaning));
    // All four state samples are written every time, with 1 only on the run's state.
    for (const char* s : {"set", "in-step", "not-set", "untouched"})
        text += clock + "{state=\"" + s + "\"} " + (state == s ? "1" : "0") + "\n";
    return text;
}

// The first line that starts with the last-success name followed by a space decides the result,
// valid or not. A longer name, such as one ending in "_total", does not match because of the
// space.
std::optional<std::int64_t> lastSuccessIn(std::string_view metricsText)
{
    const std::string start = std::string(kLastSuccess) + " ";
    std::size_t at = 0;
    while (at < metricsText.size()) {
        // When no line feed is left, find gives npos, so the last line runs to the end and at
        // moves past it, which ends the loop.
        const std::size_t end = std::min(metricsText.find('\n', at), metricsText.size());
        const std::string_view line = metricsText.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, start.size()) != start)
            continue;
        // Seconds as this file writes them: digits, and up to nine places.
        const std::string_view value = line.substr(start.size());
        const std::size_t point = std::min(value.find('.'), value.size());
        const std::string_view whole = value.substr(0, point);
        const std::string_view places = point < value.size() ? value.substr(point + 1) : std::string_view{};
        const auto digits = [](std::string_view d) {
            return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // Whole seconds within the years a 64-bit count of nanoseconds holds.
        if (whole.empty() || whole.size() > 10 || !digits(whole) || places.size() > 9 || !digits(places) ||
            (point < value.size() && places.empty()))
            return std::nullopt;
        std::int64_t ns = 0;
        std::from_chars(whole.data(), whole.data() + whole.size(), ns);
        // Ten digits can reach 9'999'999'999, which would overflow int64 once multiplied by 10^9.
        // At most 9e9 s, plus under 10^9 ns, stays below the limit.
        if (ns > 9'000'000'000)
            return std::nullopt;
        ns *= 1'000'000'000;
        // "1764990000.5" gives 1'764'990'000 × 10^9 plus 5 × 100'000'000 = 500'000'000 ns.
        std::int64_t scale = 100'000'000;
        for (const char c : places) {
            ns += (c - '0') * scale;
            scale /= 10;
        }
        if (ns <= 0)
            return std::nullopt;
        return ns;
    }
    return std::nullopt;
}

}  // namespace netclock
