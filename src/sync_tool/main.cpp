// netclock-sync: fetches the network time from the configured time service
// and sets the clock to it. See --help.
//
// This is the one program that the package gives the right to set the clock
// (CAP_SYS_TIME, as a file capability), so that every user can sync without
// root. Holding that right, it lets its caller choose nothing: not the time
// service, nor a proxy, nor the time zone, nor code to load. So it reads no
// environment, keeps no descriptor its caller gave it but the standard
// three, takes its settings only from a file root owns, fetches the page
// itself, and sets the clock only to the time in the page it just fetched.

#include "netclock_config.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "http/native_http_client.h"
#include "platform/native.h"
#include "platform/process_rights.h"
#include "platform/std_random_source.h"
#include "platform/settings_file.h"
#include "core/clock_setter.h"
#include "core/network_clock.h"
#include "core/precise_setter.h"
#include "sync_tool/metrics_output.h"
#include "sync_tool/settings_listing.h"
#include "sync_tool/several_services.h"
#include "sync_tool/sync_tool.h"
#include "sync_tool/time_host_warning.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Writes `text` to `stream` at once. Through C's stdio, not iostreams: the
// stream and locale machinery would cost this short-lived process more than
// all its own work.
void print(std::FILE* stream, const std::string& text)
{
    if (text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// What a step printed, standard output first; gives `exitCode`.
int printed(int exitCode, const std::string& out, const std::string& errors)
{
    print(stdout, out);
    print(stderr, errors);
    return exitCode;
}

}  // namespace

int main(int argc, char* argv[])
{
    using namespace netclock;

    keepOnlyStandardDescriptors();
    endWithParent();
    const bool gainedRights = startedWithGainedRights();
    bool overrideIgnored = false;
    if (gainedRights) {
        makeUndumpable();
        overrideIgnored = std::getenv(kSettingsFileVariable) != nullptr;
        // Also TZ: the system's own zone (/etc/localtime) counts.
        clearEnvironment();
    }
#ifdef SIGPIPE
    // A reader that went away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    std::string refused;
    const std::optional<SyncToolOptions> parsed =
        parseSyncToolOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), &refused);
    if (!parsed) {
        print(stderr, "netclock-sync: " + refused + "\nTry 'netclock-sync --help'.\n");
        return kExitUsage;
    }
    const SyncToolOptions& options = *parsed;
    if (options.action == SyncToolOptions::Action::Help) {
        print(stdout, syncToolUsage(machineSettingsFile()));
        return 0;
    }
    if (options.action == SyncToolOptions::Action::Version) {
        print(stdout, "netclock-sync " NETCLOCK_VERSION "\n");
        return 0;
    }

    const auto [settingsFile, trustedOnly] = chooseSettingsFile(gainedRights);
    if (options.action == SyncToolOptions::Action::Check) {
        // By the rule that holds when the file decides the clock: only a
        // file root owns and no one else may write counts.
        const std::string file = options.checkFile.value_or(settingsFile);
        std::vector<std::string> rejected;
        std::error_code error;
        Settings checked;
        std::string why;
        if (!std::filesystem::exists(file, error))
            rejected.push_back(file + ": " + (error ? error.message() : "no such file"));
        else if (!loadSettings(file, true, checked, rejected, &why))
            rejected.push_back(why);
        else if (rejected.empty())
            if (const std::string warning = unprivilegedLoopbackWarning(checked.timeHost); !warning.empty())
                print(stderr, "netclock-sync: " + warning + "\n");
        std::string out;
        std::string errors;
        return printed(reportCheck(file, rejected, out, errors), out, errors);
    }
    std::vector<std::string> problems;
    if (overrideIgnored)
        problems.push_back(std::string(kSettingsFileVariable) +
                           " is ignored: holding the right to set the clock, netclock-sync uses " +
                           settingsFile + " only");
    Settings settings;
    SettingsOrigins origins;
    std::string unusable;
    const bool loaded = loadSettings(settingsFile, trustedOnly, settings, problems, &unusable, &origins);
    // Holding the right, a service any local user could answer for is
    // worth a word. (On Windows every administrator's run holds it, and the
    // setter runs as an administrator or a service: there it would be said
    // on every run, so it is left to the documentation.)
#ifndef _WIN32
    if (loaded && (gainedRights || holdsClockRight()))
        if (const std::string warning = unprivilegedLoopbackWarning(settings.timeHost); !warning.empty())
            problems.push_back(warning);
#endif
    for (const std::string& problem : problems)
        print(stderr, "netclock-sync: " + problem + "\n");
    // What the pass prints, written when it ends.
    std::string out;
    std::string errors;
    // After a sync, its metrics where the command line or the settings
    // say; the exit code stays the sync's.
    const std::string metricsFile = options.metricsFile.value_or(settings.metricsFile);
    const auto finish = [&](const FinishedRun& run, int exitCode) {
        if (options.action == SyncToolOptions::Action::Sync && !metricsFile.empty()) {
            std::string why;
            if (!writeRunMetrics(metricsFile, run, &why))
                errors += "netclock-sync: the metrics file " + metricsFile + ": " + why + "\n";
        }
        return printed(exitCode, out, errors);
    };
    if (!loaded) {
        // Holding the right, the administrator's settings or none: never the
        // built-in ones in their place.
        if (options.action == SyncToolOptions::Action::Settings) {
            print(stderr, "netclock-sync: " + unusable + "\n");
            return kExitNoNetworkTime;
        }
        FinishedRun refused;
        refused.outcome = {settings.timeHost, kSentinelDate, false, unusable};
        return finish(refused, reportSyncOutcome(options, refused.outcome, out, errors));
    }
    if (options.action == SyncToolOptions::Action::Settings) {
        out += settingsListing(settings, origins, options.format == SyncToolOptions::Format::KeyValue);
        return printed(0, out, errors);
    }
    if (gainedRights && options.metricsFile) {
        // Holding a right its caller lacks, it writes nowhere its caller
        // chooses: only the administrator's settings name the file.
        const std::string reason = "--metrics-file is refused: holding the right to set the clock, netclock-sync "
                                   "writes its metrics only where the settings' metrics_file says";
        return printed(reportSyncOutcome(options, {settings.timeHost, kSentinelDate, false, reason}, out, errors), out,
                       errors);
    }

    // `log` lies beside the program, or for the installed program in a
    // state directory; the directory is held from here on.
    NativeFileSystem files = NativeFileSystem::forLog(gainedRights);
    NativeHttpClient http;
    StdRandomSource random;
    NativeSystemClock clock;
    TimePageRequest request(http, random, settings.timeHost);
    TimeLineExtraction extraction(files, gainedRights ? TimeLineExtraction::ReadBack::FromMemory
                                                      : TimeLineExtraction::ReadBack::FromLog);
    // Named with time_service (one or more, any of them a URL): the
    // agreeing pass, which asks each as written.
    FinishedRun run;
    if (!settings.timeServices.empty())
        return finish(run, syncWithSeveralServices(options, settings, trustedOnly, http, random, extraction, clock,
                                                   out, errors, run));
    if (options.precise.value_or(settings.precise)) {
        PreciseSetter setter(request, extraction, clock, settings.stepThresholdNs, {}, settings.maxStepNs);
        return finish(run, runSyncAction(options, setter, out, errors, &run.outcome));
    }
    ClockSetter setter(request, extraction, clock, settings.maxStepNs);
    return finish(run, runSyncAction(options, setter, out, errors, &run.outcome));
}
