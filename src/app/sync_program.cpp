#include "app/sync_program.h"

#include <QFileInfo>

#include <cstdio>

namespace netclock {

SyncProgram::SyncProgram(QString programPath, std::chrono::milliseconds timeLimit)
    : m_program(std::move(programPath)), m_timeLimit(timeLimit)
{
    m_process.setProgram(m_program);
    m_process.setStandardInputFile(QProcess::nullDevice());
    // Its report says why a pass failed, and end() prints that once, with
    // the service; what it also writes to stderr would say it again.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_limit.setSingleShot(true);

    connect(&m_limit, &QTimer::timeout, this, [this] {
        m_failure = QStringLiteral("%1 did not end within %2 s").arg(m_program).arg(m_timeLimit.count() / 1000.0);
        m_process.kill();
    });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        m_output += m_process.readAllStandardOutput();
        if (m_output.size() > kLongestReport && m_failure.isEmpty()) {
            m_failure = QStringLiteral("%1 wrote more than %2 bytes").arg(m_program).arg(kLongestReport);
            m_process.kill();
        }
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a program that never started ends here without finished().
        if (error == QProcess::FailedToStart)
            end({false, -1, {}, QStringLiteral("%1 cannot be started: %2").arg(m_program, m_process.errorString()).toStdString()});
    });
    connect(&m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        m_output += m_process.readAllStandardOutput();
        SyncProgramRun run;
        if (!m_failure.isEmpty()) {
            run.failure = m_failure.toStdString();
        } else if (status == QProcess::CrashExit) {
            run.failure = m_program.toStdString() + " was killed";
        } else {
            run.ended = true;
            run.exitCode = exitCode;
            run.output = m_output.toStdString();
        }
        end(std::move(run));
    });
}

SyncProgram::~SyncProgram()
{
    // No `done` for a run that is cut short: whoever waits for it is going
    // away too.
    m_done = nullptr;
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

namespace {

// Qt 6.4's QProcess keeps a pipe open for every start that fails, so a
// program that cannot run is caught before it is started.
QString whyNotRunnable(const QString& program)
{
    const QFileInfo file(program);
    if (!file.exists())
        return QStringLiteral("%1 cannot be started: no such file").arg(program);
    if (!file.isFile() || !file.isExecutable())
        return QStringLiteral("%1 cannot be started: not an executable file").arg(program);
    return {};
}

}  // namespace

void SyncProgram::start(bool set, Done done)
{
    m_done = std::move(done);
    m_output.clear();
    m_failure.clear();
    if (const QString why = whyNotRunnable(m_program); !why.isEmpty()) {
        end({false, -1, {}, why.toStdString()});
        return;
    }
    // The window's passes are whole-second passes, whatever the settings
    // say of netclock-sync's own runs.
    QStringList arguments{QStringLiteral("--format=kv"), QStringLiteral("--no-precise")};
    if (!set)
        arguments << QStringLiteral("--query");
    m_process.setArguments(arguments);
    m_limit.start(m_timeLimit);
    m_process.start();
}

void SyncProgram::end(SyncProgramRun run)
{
    m_limit.stop();
    const SyncOutcome outcome = outcomeOfRun(run);
    if (!outcome.reason.empty()) {
        const std::string service = outcome.host.empty() ? std::string() : outcome.host + ": ";
        std::fprintf(stderr, "netclock: %s%s\n", service.c_str(), outcome.reason.c_str());
    }
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(outcome);
}

std::optional<Settings> SyncProgram::settings()
{
    if (!whyNotRunnable(m_program).isEmpty())
        return std::nullopt;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(m_program, {QStringLiteral("--settings"), QStringLiteral("--format=kv")});
    if (!process.waitForFinished(static_cast<int>(m_timeLimit.count())) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    const QByteArray output = process.readAllStandardOutput();
    std::vector<std::string> problems;
    const Settings settings =
        parseSettings(std::string_view(output.constData(), static_cast<std::size_t>(output.size())),
                      "netclock-sync --settings", builtInSettings(), problems);
    if (!problems.empty())
        return std::nullopt;
    return settings;
}

}  // namespace netclock
