#pragma once

#include "settings/settings.h"
#include "sync/network_clock.h"

#include <chrono>
#include <optional>
#include <string>

namespace netclock {

// NetworkClock through netclock-sync: each call runs the program once and
// reads its key=value report (sync_report.h). This is how the window gets
// the network time and has the clock set, without holding any right
// itself: netclock-sync holds the right to set the clock, fetches the page
// itself and sets the clock only to the time in it.
//
// Every way the program can fail (missing, killed, past its time limit, a
// report it cannot read) gives the sentinel date and a clock not set, with
// the reason.
class SyncProgramClient final : public NetworkClock {
public:
    // netclock-sync gives up on the time service after 30 s; this leaves it
    // time on top to start and to report.
    static constexpr std::chrono::milliseconds kTimeLimit{35'000};

    explicit SyncProgramClient(std::string programPath, std::chrono::milliseconds timeLimit = kTimeLimit);

    SyncOutcome read() override;
    SyncOutcome readAndSet() override;

    // The settings netclock-sync uses (its --settings); nothing when it
    // cannot tell.
    std::optional<Settings> settings();

private:
    SyncOutcome run(const char* action);

    std::string m_program;
    std::chrono::milliseconds m_timeLimit;
};

// netclock-sync beside the running program: `directory` is the program's
// directory.
std::string syncProgramIn(const std::string& directory);

}  // namespace netclock
