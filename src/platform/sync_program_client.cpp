/*
 * Runs netclock-sync as a child process and turns its key=value output into a SyncOutcome or into
 * Settings. read and readAndSet share run, which always passes --format=kv and adds --query only
 * for the read-only pass. Each failure along the way returns a default-constructed SyncOutcome
 * with only its reason filled in. settings runs --settings separately and accepts the output only
 * when all three hosts come back valid.
 */
#include "platform/sync_program_client.h"

#include "platform/child_process.h"
#include "sync/sync_report.h"

#include <vector>

namespace netclock {
namespace {

// A report is a few short lines; anything longer is no report.
constexpr std::size_t kLongestReport = 64 * 1024;

// The exit codes of netclock-sync that come with a report.
bool reports(int exitCode)
{
    return exitCode == 0 || exitCode == 1 || exitCode == 2;
}

}  // namespace

SyncProgramClient::SyncProgramClient(std::string programPath, std::chrono::milliseconds timeLimit)
    : m_program(std::move(programPath)), m_timeLimit(timeLimit)
{
}

SyncOutcome SyncProgramClient::read()
{
    return run("--query");
}

SyncOutcome SyncProgramClient::readAndSet()
{
    return run(nullptr);
}

SyncOutcome SyncProgramClient::run(const char* action)
{
    std::vector<std::string> arguments{"--format=kv"};
    // readAndSet passes no action, so the program gets --format=kv alone.
    if (action)
        arguments.emplace_back(action);
    // The output is capped at kLongestReport bytes and the run at m_timeLimit; when the program
    // did not finish, run.failure carries the reason.
    const ProgramRun run = runProgram(m_program, arguments, kLongestReport, m_timeLimit);
    SyncOutcome failed;
    if (!run.ended) {
        failed.reason = run.failure;
        return failed;
    }
    // Only exit codes 0, 1 and 2 carry a report; exit 64, for example, gives the reason "... ended
    // with exit code 64".
    if (!reports(run.exitCode)) {
        failed.reason = m_program + " ended with exit code " + std::to_string(run.exitCode);
        return failed;
    }
    // A report that parses is returned whole, for exit codes 1 and 2 as well as 0.
    std::optional<SyncOutcome> outcome = parseSyncReport(run.output);
    if (!outcome) {
        failed.reason = m_program + " gave a report that cannot be read";
        return failed;
    }
    return *outcome;
}

std::optional<Settings> SyncProgramClient::settings()
{
    // Unlike run, any exit code but 0 means no settings.
    const ProgramRun run = runProgram(m_program, {"--settings", "--format=kv"}, kLongestReport, m_timeLimit);
    if (!run.ended || run.exitCode != 0)
        return std::nullopt;
    Settings settings;
    int found = 0;
    forEachKeyValue(run.output, [&](std::string_view key, std::string_view value) {
        for (auto [name, field] : {std::pair{kTimeHostKey, &Settings::timeHost},
                                   std::pair{kSearchHostKey, &Settings::searchHost},
                                   std::pair{kCalendarHostKey, &Settings::calendarHost}}) {
            std::string why;
            // isValidHost's reason lands in why and is dropped; an invalid host leaves both the
            // field and the count untouched.
            if (key == name && isValidHost(value, why)) {
                settings.*field = value;
                ++found;
            }
        }
    });
    // One host missing or invalid means the settings cannot be told.
    if (found != 3)
        return std::nullopt;
    return settings;
}

std::string syncProgramIn(const std::string& directory)
{
    // For example, "/usr/lib/netclock" gives "/usr/lib/netclock/netclock-sync".
    return directory + "/netclock-sync";
}

}  // namespace netclock
