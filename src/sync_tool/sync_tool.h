#pragma once

#include "settings/settings.h"

#include <optional>
#include <string>
#include <vector>

namespace netclock {

class AgreeingSetter;
class NetworkClock;
struct SyncOutcome;

// The command line of netclock-sync and what it prints.
struct SyncToolOptions {
    enum class Action {
        Sync,      // fetch the network time and set the clock to it
        Query,     // fetch the network time only
        Settings,  // print the settings in use
        Check,     // check a settings file, fetching nothing (checkFile)
        Help,
        Version,
    };
    enum class Format {
        Text,      // one line for people
        KeyValue,  // key=value lines for scripts and for netclock (sync_report.h)
        Json,      // one JSON object for monitoring tools (agreement_report.h)
    };
    Action action = Action::Sync;
    Format format = Format::Text;
    // --precise or --no-precise; the settings decide when neither is given.
    std::optional<bool> precise;
    // --check FILE; without FILE, the settings file the program reads.
    std::optional<std::string> checkFile{};
    // --metrics-file FILE: where a sync writes its metrics, in place of
    // the settings' metrics_file (core/metrics_text.h).
    std::optional<std::string> metricsFile{};
};

// Exit codes of netclock-sync.
inline constexpr int kExitSynced = 0;         // the network time was read (and, unless --query, set)
inline constexpr int kExitClockNotSet = 1;    // the network time was read; the clock was not set
inline constexpr int kExitNoNetworkTime = 2;  // no network time was read; nothing was set
inline constexpr int kExitUsage = 64;         // the command line was not accepted
inline constexpr int kExitSettingsRejected = 1;  // --check: a line or the file itself does not count

// Accepts -q/--query, --settings, --check [FILE] (or --check=FILE),
// --format=text|kv|json (or --format kv), --metrics-file FILE (or
// --metrics-file=FILE, with a sync alone),
// --precise or --no-precise, -h/--help and --version, each at most once;
// anything else is refused, nothing given, with `why` (when given).
std::optional<SyncToolOptions> parseSyncToolOptions(const std::vector<std::string>& arguments,
                                                    std::string* why = nullptr);

// The text of --help. `settingsFile` is the machine's settings file.
std::string syncToolUsage(const std::string& settingsFile);

// What is printed goes to the end of `out` (for standard output) and of
// `errors` (for standard error), which the caller writes out, standard
// output first: plain strings, so that the program that holds the right to
// set the clock carries no stream or locale machinery.

// Runs a Sync or Query action on `network`, adds its report to `out` in
// the chosen format (the text line only when a time was read) and why
// anything failed to `errors`, and gives the exit code; `ran` (when given)
// gets the outcome.
int runSyncAction(const SyncToolOptions& options, NetworkClock& network, std::string& out, std::string& errors,
                  SyncOutcome* ran = nullptr);
// The same for an outcome at hand.
int reportSyncOutcome(const SyncToolOptions& options, const SyncOutcome& outcome, std::string& out,
                      std::string& errors);

// The same for a pass over several time services: the report adds who
// agreed and who did not, and why.
int runAgreeingAction(const SyncToolOptions& options, AgreeingSetter& setter, std::string& out, std::string& errors,
                      SyncOutcome* ran = nullptr);

// The end of a --check of `file`: `problems` (what loading it reported)
// one a line to `err`, a summary line to `out`; the exit code, 0 when
// nothing was rejected.
int reportCheck(const std::string& file, const std::vector<std::string>& problems, std::string& out,
                std::string& err);

}  // namespace netclock
