#pragma once

#include "settings/settings.h"
#include "core/network_clock.h"
#include "core/sync_report.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <optional>

namespace netclock {

// AsyncNetworkClock through netclock-sync: each call runs the program once,
// without blocking the event loop, and reads its key=value report
// (core/sync_report.h). This is how the window gets the network time and
// has the clock set without holding any right itself: netclock-sync holds
// the right to set the clock, fetches the page itself and sets the clock
// only to the time in it.
//
// The program gets this process's environment, /dev/null as its input and
// this process's standard error. A run that passes the time limit or
// writes too much is killed. Every way it can fail (missing, killed, past
// the limit, a report that cannot be read) gives the sentinel date and a
// clock not set, with the reason. Every outcome with a reason is also told
// on standard error, one line naming the time service. Destroying the
// object kills a run still going, without calling its `done`.
class SyncProgram final : public QObject, public AsyncNetworkClock {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTimeLimit = kSyncRunTimeLimit;

    explicit SyncProgram(QString programPath, std::chrono::milliseconds timeLimit = kTimeLimit);
    ~SyncProgram() override;

    void start(bool set, Done done) override;

    // The settings netclock-sync uses (its --settings); nothing when it
    // cannot tell. Waits for the program: for the start of the window.
    std::optional<Settings> settings();

private:
    void end(SyncProgramRun run);

    QString m_program;
    std::chrono::milliseconds m_timeLimit;
    QProcess m_process;
    QTimer m_limit;
    QByteArray m_output;
    QString m_failure;  // why the run was killed, when it was
    Done m_done;
};

}  // namespace netclock
