/*
 * Formats an agreeing pass for output. formatAgreementLines writes key=value lines naming the
 * services that agreed and those that did not. formatJsonReport writes the whole outcome as one
 * JSON object whose keys follow kReportFields. Given no Agreement, it reports the single host as
 * the only service. The local helpers keep values on one line, escape JSON strings, and print
 * seconds as JSON numbers.
 */
#include "core/agreement_report.h"

#include <cstdio>

namespace netclock {
namespace {

// The value safe for one line, and without the separator of disagreed.
std::string oneLine(std::string_view value)
{
    std::string line(value);
    for (char& c : line) {
        // Control characters and DEL would break the line-based report, so each becomes a space.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
        else if (c == '|')
            c = '/';
    }
    return line;
}

std::string jsonString(std::string_view text)
{
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// Seconds as a JSON number with nanosecond places, trailing zeros kept to
// the microsecond.
std::string jsonSeconds(std::int64_t ns)
{
    // Dropping the first character of a non-negative value's text yields the bare numbers the
    // tests expect: 2.480000, and -0.001500 for a negative value.
    return signedSeconds(ns, 6).substr(ns < 0 ? 0 : 1);
}

}  // namespace

std::string formatAgreementLines(const Agreement& agreement, std::size_t services)
{
    // `services` is the configured count, passed in separately from the agreeing and dissenting
    // lists.
    std::string lines = "services=" + std::to_string(services) + "\n";
    lines += "needed=" + std::to_string(agreement.needed) + "\n";
    std::string agreed;
    for (const std::string& service : agreement.agreeing)
        agreed += (agreed.empty() ? "" : " ") + oneLine(service);
    if (!agreed.empty())
        lines += "agreed=" + agreed + "\n";
    std::string disagreed;
    for (const Dissent& d : agreement.dissenting)
        disagreed += (disagreed.empty() ? "" : " | ") + oneLine(d.service) + " (" + oneLine(d.why) + ")";
    if (!disagreed.empty())
        lines += "disagreed=" + disagreed + "\n";
    return lines;
}

std::string formatJsonReport(const SyncOutcome& outcome, ClockAction action, const Agreement* agreement)
{
    // in-step is tested before set because a clock found in step also reports clockSet; untouched
    // overrides both.
    const char* const clock = action == ClockAction::Untouched ? "untouched"
                              : outcome.clockInStep          ? "in-step"
                              : outcome.clockSet             ? "set"
                                                             : "not-set";
    const bool timeRead = !isSentinelDate(outcome.networkTime);
    std::string json = "{\"host\":" + jsonString(outcome.host);
    json += ",\"network_time\":" + (timeRead ? jsonString(isoLocalTime(outcome.networkTime)) : "null");
    json += std::string(",\"clock\":\"") + clock + "\"";
    json += ",\"reason\":" + (outcome.reason.empty() ? std::string("null") : jsonString(outcome.reason));
    json += ",\"offset\":" + (outcome.offsetNs ? jsonSeconds(*outcome.offsetNs) : "null");
    // Uncertainty follows offsetNs: without an offset both are null.
    json += ",\"uncertainty\":" + (outcome.offsetNs ? jsonSeconds(outcome.uncertaintyNs) : "null");
    json += ",\"method\":" + jsonString(outcome.method.empty() ? "none" : outcome.method);
    if (agreement) {
        json += ",\"services\":" + std::to_string(agreement->agreeing.size() + agreement->dissenting.size());
        json += ",\"needed\":" + std::to_string(agreement->needed);
    } else {
        // A pass with no Agreement asked a single service, which alone had to answer.
        json += ",\"services\":1,\"needed\":1";
    }
    json += ",\"agreed\":[";
    if (agreement) {
        for (std::size_t i = 0; i < agreement->agreeing.size(); ++i)
            json += (i ? "," : "") + jsonString(agreement->agreeing[i]);
    } else if (timeRead) {
        json += jsonString(outcome.host);
    }
    json += "],\"disagreed\":[";
    if (agreement) {
        for (std::size_t i = 0; i < agreement->dissenting.size(); ++i) {
            const Dissent& d = agreement->dissenting[i];
            json += std::string(i ? "," : "") + "{\"service\":" + jsonString(d.service) + ",\"why\":" +
                    jsonString(d.why) + (d.answered ? ",\"by\":" + jsonSeconds(d.byNs) : "") + "}";
        }
    } else if (!timeRead) {
        // Otherwise the host is the one dissent, with the outcome's reason as why.
        json += "{\"service\":" + jsonString(outcome.host) + ",\"why\":" + jsonString(outcome.reason) + "}";
    }
    return json + "]}\n";
}

}  // namespace netclock
