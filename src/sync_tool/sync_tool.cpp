/*
 * Parses netclock-sync's command line, writes its help text, and turns a pass's SyncOutcome into a
 * report and an exit code. runSyncAction and runAgreeingAction call read or readAndSet according
 * to the action, hand the outcome back, and both report through reportOutcome. reportSyncOutcome
 * is the same path without an agreement. reportOutcome writes the chosen format to `out` and any
 * reason to `errors`, and picks the exit code from whether a time was read and the clock set.
 * reportCheck does the same job for --check.
 */
#include "sync_tool/sync_tool.h"

#include "core/agreeing_setter.h"
#include "core/agreement_report.h"
#include "core/network_clock.h"
#include "core/sync_report.h"

namespace netclock {
namespace {

// "2012-03-04 12:34:56", the network time for people.
std::string shownTime(DateTime value)
{
    std::string iso = isoLocalTime(value);
    // Only a string with a "T" at index 10 changes, as "2012-03-04T12:34:56" becoming "2012-03-04
    // 12:34:56"; anything else is returned unchanged.
    if (iso.size() > 10 && iso[10] == 'T')
        iso[10] = ' ';
    return iso;
}

std::string textLine(const SyncOutcome& outcome, bool setting)
{
    // The offset part is empty when the outcome has no offset. substr(1) drops the sign from the
    // uncertainty, so "+0.505" shows as "0.505".
    const std::string from = " from " + outcome.host;
    // Within what the pass could tell: "offset +0.505 s (within 0.505 s)".
    const std::string offset = outcome.offsetNs ? "offset " + signedSeconds(*outcome.offsetNs, 3) + " s (within " +
                                                      signedSeconds(outcome.uncertaintyNs, 3).substr(1) + " s)"
                                                : std::string();
    // A pass that names where it read the time (a precise or an agreeing
    // one): the offset, how it was found, what became of it.
    if (outcome.offsetNs && !outcome.source.empty()) {
        // For example "offset +0.505 s (within 0.505 s) from HOST by its SOURCE, 5 requests".
        std::string line = offset + from + " by its " + outcome.source + ", " + std::to_string(outcome.requests) +
                           " requests";
        if (!setting)
            return line;
        // Checked before clockSet: a clock already in step is reported as right, whatever clockSet
        // holds.
        if (outcome.clockInStep)
            return line + "; the clock was already right";
        // No method when the clock was left alone before it was asked.
        const std::string moved = outcome.method == "step"   ? "stepped"
                                  : outcome.method == "slew" ? "slewed"
                                                             : "moved";
        // The method name becomes a verb, "step" to stepped and "slew" to slewed; any other value,
        // including none, reads as "moved".
        return line + (outcome.clockSet ? "; the clock was " + moved : "; the clock was not " + moved);
    }
    // Without a time there is no offset to show, only the host and, for a sync, that nothing was
    // set.
    if (isSentinelDate(outcome.networkTime))
        return "no network time" + from + (setting ? "; the clock was not set" : "");
    // One page's whole second: the network time it named, and the offset
    // that second tells.
    std::string line = "network time " + shownTime(outcome.networkTime) + from + (offset.empty() ? "" : ", ") + offset;
    if (!setting)
        return line;
    // Checked in order: in step, then set, then not set.
    return line + (outcome.clockInStep ? "; the clock was already right"
                   : outcome.clockSet  ? "; the clock was set"
                                       : "; the clock was not set");
}

// "; 2 of 3 services agreed (2 needed); b.test: disagrees by +3600 s":
// who agreed on the time and who did not, for the text line.
std::string agreementInWords(const Agreement& agreement, std::size_t services)
{
    // With 2 agreeing, 3 services and 2 needed, this gives "; 2 of 3 services agreed (2 needed)",
    // followed by one "; service: why" for each dissenter.
    std::string words = "; " + std::to_string(agreement.agreeing.size()) + " of " + std::to_string(services) +
                        " services agreed (" + std::to_string(agreement.needed) + " needed)";
    for (const Dissent& d : agreement.dissenting)
        words += "; " + d.service + ": " + d.why;
    return words;
}

// The report of a pass in the chosen format: the result on standard output
// when there is one to read; why something failed always on standard
// error, and in the report. With `agreement`, the services that agreed and
// those that did not. Gives the exit code.
int reportOutcome(const SyncToolOptions& options, const SyncOutcome& outcome, const Agreement* agreement,
                  std::size_t services, std::string& out, std::string& errors)
{
    // Only a sync may touch the clock; a query is reported as ClockAction::Untouched.
    const bool setting = options.action == SyncToolOptions::Action::Sync;
    const ClockAction action = setting ? ClockAction::Set : ClockAction::Untouched;
    const bool timeRead = !isSentinelDate(outcome.networkTime);
    const std::string agreed = agreement ? agreementInWords(*agreement, services) : std::string();
    // The kv and json reports are written even when no time was read. The text line goes to
    // standard output only when a time was read, otherwise into the error line below.
    if (options.format == SyncToolOptions::Format::KeyValue) {
        out += formatSyncReport(outcome, action);
        if (agreement)
            out += formatAgreementLines(*agreement, services);
    } else if (options.format == SyncToolOptions::Format::Json) {
        out += formatJsonReport(outcome, action, agreement);
    } else if (timeRead) {
        out += textLine(outcome, setting) + agreed + "\n";
    }
    // When no time was read, the error carries the whole text line and the agreement words, since
    // standard output got nothing in text format.
    if (!outcome.reason.empty())
        errors += "netclock-sync: " + (timeRead ? "" : textLine(outcome, setting) + ": ") + outcome.reason +
                  (timeRead ? "" : agreed) + "\n";
    // No time gives kExitNoNetworkTime for every action. With a time, a query always succeeds and
    // a sync succeeds only if clockSet.
    if (!timeRead)
        return kExitNoNetworkTime;
    return !setting || outcome.clockSet ? kExitSynced : kExitClockNotSet;
}

}  // namespace

std::optional<SyncToolOptions> parseSyncToolOptions(const std::vector<std::string>& arguments, std::string* why)
{
    using Action = SyncToolOptions::Action;
    SyncToolOptions options;
    bool actionGiven = false;
    bool formatGiven = false;
    // Writes the message only when the caller gave somewhere to put it, and always returns no
    // options.
    auto fail = [why](std::string error) -> std::optional<SyncToolOptions> {
        if (why)
            *why = std::move(error);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Sync doubles as "not an action option"; the other branches below handle the rest.
        Action action = Action::Sync;
        if (argument == "-q" || argument == "--query")
            action = Action::Query;
        else if (argument == "--settings")
            action = Action::Settings;
        else if (argument == "--check" || argument.rfind("--check=", 0) == 0)
            action = Action::Check;
        else if (argument == "-h" || argument == "--help")
            action = Action::Help;
        else if (argument == "--version")
            action = Action::Version;
        if (action != Action::Sync) {
            // Only one action may be given; a second one fails, even a repeat of the same option.
            if (actionGiven)
                return fail("'" + argument +
                            "' cannot go with another of -q, --settings, --check, --help, --version");
            actionGiven = true;
            options.action = action;
            // The file to check: --check=FILE, or the argument after
            // --check unless it is an option.
            if (argument.rfind("--check=", 0) == 0)
                options.checkFile = argument.substr(8);
            else if (action == Action::Check && i + 1 < arguments.size() && !arguments[i + 1].empty() &&
                     arguments[i + 1].front() != '-')
                options.checkFile = arguments[++i];
            // Only "--check=" with nothing after it can leave an empty name here.
            if (options.checkFile && options.checkFile->empty())
                return fail("--check=FILE needs a file name");
            continue;
        }
        if (argument == "--precise" || argument == "--no-precise") {
            // A value already set means one of the pair came earlier, so a repeat also fails.
            if (options.precise)
                return fail("'" + argument + "' cannot go with another of --precise, --no-precise");
            options.precise = argument == "--precise";
            continue;
        }
        if (argument == "--metrics-file" || argument.rfind("--metrics-file=", 0) == 0) {
            if (options.metricsFile)
                return fail("--metrics-file given twice");
            // A bare --metrics-file as the last argument has no name to take.
            if (argument == "--metrics-file" && i + 1 == arguments.size())
                return fail("--metrics-file needs a file name");
            // "--metrics-file=" is 15 characters long; an empty value after it fails just below.
            options.metricsFile = argument == "--metrics-file" ? arguments[++i] : argument.substr(15);
            if (options.metricsFile->empty())
                return fail("--metrics-file needs a file name");
            continue;
        }
        std::string format;
        if (argument.rfind("--format=", 0) == 0) {
            format = argument.substr(9);
        } else if (argument == "--format") {
            if (i + 1 == arguments.size())
                return fail("--format needs a value: text, kv or json");
            format = arguments[++i];
        } else if (!argument.empty() && argument.front() == '-') {
            return fail("unknown option '" + argument + "'");
        } else {
            return fail("unexpected argument '" + argument + "'");
        }
        // A second --format fails even with the same value.
        if (formatGiven)
            return fail("--format given twice");
        formatGiven = true;
        if (format == "text")
            options.format = SyncToolOptions::Format::Text;
        else if (format == "kv")
            options.format = SyncToolOptions::Format::KeyValue;
        else if (format == "json")
            options.format = SyncToolOptions::Format::Json;
        else
            return fail("unknown format '" + format + "': text, kv or json");
    }
    // Checked after the loop, so the order of --metrics-file and the action option does not
    // matter.
    if (options.metricsFile && options.action != Action::Sync)
        return fail("--metrics-file goes with a sync alone, not with -q, --settings, --check, --help or --version");
    return options;
}

namespace {

// Who may choose the settings, and how the clock is moved, on this system.
#ifdef _WIN32
constexpr const char* kWhoseSettingsCount =
    "netclock-sync reads the file that NETCLOCK_CONFIG names instead, if set. The\n"
    "settings file counts only when the Administrators group, SYSTEM or\n"
    "TrustedInstaller owns it and no one else may change it. Requests go through\n"
    "the system's proxy. Setting the clock needs the system-time privilege (an\n"
    "administrator, or the account of a scheduled task that holds it); on\n"
    "Windows the clock is stepped, never slewed. https:// services are verified\n"
    "against Windows' certificate store; ca_file is not used.\n";
#else
// Appended to the usage after the settings keys; the text differs by platform.
constexpr const char* kWhoseSettingsCount =
    "Without a right beyond its caller's, netclock-sync reads the file that\n"
    "NETCLOCK_CONFIG names instead, if set, and uses http_proxy. Holding the right\n"
    "to set the clock through its file capability, it reads no environment, and\n"
    "uses the settings file only when root owns it and no one else may write it\n"
    "or a directory above it; when that file exists but cannot be used, it sets\n"
    "nothing (exit status 2).\n";
#endif

}  // namespace

std::string syncToolUsage(const std::string& settingsFile)
{
    return "Usage: netclock-sync [OPTION]...\n"
           "Fetch the time page of the configured time service and set this computer's\n"
           "clock to the date and time it shows.\n"
           "\n"
           "  -q, --query          only fetch and show the network time; never set the clock\n"
           "      --precise        find the offset to a fraction of a second with several\n"
           "                       requests (at most 8, about 2 to 4 s), then slew the clock\n"
           "                       by it, or step it when it is off by more than\n"
           "                       step_threshold; adds source to the kv report\n"
           "      --no-precise     one request, the whole second it names (the default,\n"
           "                       unless the settings say precise = yes)\n"
           "      --settings       show the settings in use, each under the file it came\n"
           "                       from, and exit\n"
           "      --check[=FILE]   check FILE (else the settings file) and its drop-ins\n"
           "                       as netclock-sync holding the right would read them,\n"
           "                       fetching nothing; name each line or rule they break;\n"
           "                       exit 1 if any\n"
           "      --metrics-file=FILE\n"
           "                       after the sync, write its metrics to FILE for\n"
           "                       Prometheus (in place of metrics_file); refused\n"
           "                       while holding the right through the file capability\n"
           "      --format=FORMAT  text (the default): one line for people;\n"
           "                       kv: key=value lines for scripts: host, network_time\n"
           "                       (local, YYYY-MM-DDTHH:MM:SS, or none), clock (set,\n"
           "                       in-step, not-set or untouched), when something\n"
           "                       failed, reason (also on stderr), and when a time was\n"
           "                       read, offset and uncertainty; json: the same as one\n"
           "                       JSON object, with the services that agreed and those\n"
           "                       that did not\n"
           "  -h, --help           show this help and exit\n"
           "      --version        show the version and exit\n"
           "\n"
           "Settings: " + settingsFile + ",\nthen its drop-ins " + settingsFile +
           ".d/*.conf by name, lines of\n"
           "  time_host = HOST[:PORT]     the time service: http://HOST/?N\n"
           "  search_host, calendar_host  the other pages of netclock's page list\n"
           "  precise = yes|no            --precise by default\n"
           "  step_threshold = SECONDS    step above this offset, slew below (0.5)\n"
           "  max_step = SECONDS|none     never change the clock by more than this\n"
           "  time_service = HOST[:PORT] | http://URL | https://URL\n"
           "                              one of several time services, each line one more:\n"
           "                              all are asked at once, and the clock is set only\n"
           "                              to what enough of them agree on (--precise is not\n"
           "                              used with time_service)\n"
           "  min_agree = N               how many must agree (a majority)\n"
           "  ca_file = PATH              CA certificates trusted for https:// besides the\n"
           "                              system's\n"
           "  metrics_file = PATH         where each sync writes its metrics (Prometheus)\n" +
           kWhoseSettingsCount +
           "\n"
           "Exit status:\n"
           "   0  the network time was read and, unless --query, the clock set to it\n"
           "   1  the network time was read, but the clock was not set;\n"
           "      --check: the file or a line of it does not count\n"
           "   2  no network time could be read; nothing was set\n"
           "  64  the command line was not accepted\n";
}

int runSyncAction(const SyncToolOptions& options, NetworkClock& network, std::string& out, std::string& errors,
                  SyncOutcome* ran)
{
    const bool setting = options.action == SyncToolOptions::Action::Sync;
    // The outcome is handed back through `ran` before reporting, so a caller can write metrics
    // from it.
    const SyncOutcome outcome = setting ? network.readAndSet() : network.read();
    if (ran)
        *ran = outcome;
    return reportSyncOutcome(options, outcome, out, errors);
}

int reportSyncOutcome(const SyncToolOptions& options, const SyncOutcome& outcome, std::string& out,
                      std::string& errors)
{
    // No agreement and zero services, so the report carries no agreement lines or words.
    return reportOutcome(options, outcome, nullptr, 0, out, errors);
}

int runAgreeingAction(const SyncToolOptions& options, AgreeingSetter& setter, std::string& out, std::string& errors,
                      SyncOutcome* ran)
{
    const bool setting = options.action == SyncToolOptions::Action::Sync;
    const SyncOutcome outcome = setting ? setter.readAndSet() : setter.read();
    if (ran)
        *ran = outcome;
    // The agreement and the number of services are read from the setter after the pass has run.
    return reportOutcome(options, outcome, &setter.agreement(), setter.services().size(), out, errors);
}

int reportCheck(const std::string& file, const std::vector<std::string>& problems, std::string& out,
                std::string& err)
{
    // Each problem gets its own line on standard error. Standard output gets one summary, for
    // example "FILE: 2 problems", or "FILE: good" when there are none.
    for (const std::string& problem : problems)
        err += "netclock-sync: " + problem + "\n";
    if (problems.empty())
        out += file + ": good\n";
    else
        out += file + ": " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems") +
               "\n";
    return problems.empty() ? kExitSynced : kExitSettingsRejected;
}

}  // namespace netclock
