#include "app/application.h"

#include "app/run_mode.h"
#include "netclock_config.h"
#include "ui/gbk_codec.h"

#include <QCoreApplication>
#include <QTimer>

namespace netclock {

Application::Application(ApplicationSeams seams, std::vector<std::string> commandLine)
    : m_seams(std::move(seams)), m_commandLine(std::move(commandLine))
{
}

void Application::start()
{
    m_window = std::make_unique<MainWindow>(m_seams.pages, m_seams.pageViews);
    m_pass = std::make_unique<SyncPass>(m_seams.network, m_seams.clock, *m_window, m_window.get());
    m_background = std::make_unique<BackgroundMode>(m_arguments.items(), *m_pass, *m_window, m_seams.reports);

    connect(m_window.get(), &MainWindow::getNetworkTimeClicked, this, [this] { m_pass->runGet(); });
    connect(m_window.get(), &MainWindow::calibrateClicked, this, [this] { m_pass->runCalibrate(); });
    connect(m_window.get(), &MainWindow::timerTicked, this, [this] { m_background->tick(); });
    connect(m_window.get(), &MainWindow::closed, this, [] { QCoreApplication::exit(0); });

    // The created event runs inside the event loop, so that ending the
    // program from outside (a signal) also ends a box that start-up shows.
    QTimer::singleShot(0, this, &Application::onCreated);
}

void Application::onCreated()
{
    std::vector<Text> arguments;
    arguments.reserve(m_commandLine.size());
    for (const std::string& argument : m_commandLine)
        arguments.push_back(toGbk(QString::fromLocal8Bit(argument.data(), static_cast<qsizetype>(argument.size()))));
    m_arguments.fill(std::move(arguments));

    switch (decideRunMode(m_arguments)) {
    case RunMode::Background:
        // Hand-over to background mode: it runs its first pass and shows
        // its report; the window stays hidden.
        m_background->startUp();
        break;
    case RunMode::UnknownArgument:
        // Nothing would show and nothing would run: say so and end instead
        // of lingering as a hidden process.
        m_seams.showUsageError(usageMessage(fromGbk(m_arguments.first())));
        QCoreApplication::exit(kUsageExitCode);
        return;
    case RunMode::Interactive:
        break;
    }
    if (m_arguments.count() == 0)
        m_window->show();
}

QString Application::usageMessage(const QString& argument)
{
    return QStringLiteral("无法识别的参数：“%1”\n\n"
                          "用法：\n"
                          "netclock：打开窗口\n"
                          "netclock -autosettime：不打开窗口，在后台每30分钟同步一次时间")
        .arg(argument);
}

std::optional<std::string> Application::consoleAnswer(const std::vector<std::string>& commandLine,
                                                      const std::string& settingsFile)
{
    // Only the first argument counts, as for the run mode.
    if (commandLine.empty())
        return std::nullopt;
    if (commandLine.front() == "--version")
        return std::string("netclock " NETCLOCK_VERSION "\n");
    if (commandLine.front() != "--help")
        return std::nullopt;
    return "Usage: netclock [-autosettime]\n"
           "Show the network time of a web time service beside this computer's time,\n"
           "and set the clock to it. The window and its boxes speak Chinese.\n"
           "\n"
           "  (no argument)  open the window: 获取网络时间 shows the network time,\n"
           "                 校对本机时间 sets the clock to it\n"
           "  -autosettime   no window: sync at once and then every 30 minutes, and\n"
           "                 report each sync in a message box; further arguments are\n"
           "                 not looked at\n"
           "      --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "Any other first argument is refused in a message box (exit status 2).\n"
           "\n"
           "Every sync runs netclock-sync, which lies beside netclock and alone may set\n"
           "the clock. Settings: " + settingsFile + "\n"
           "(netclock-sync --settings shows those in use).\n"
           "\n"
           "Exit status:\n"
           "  0  the window was closed, or SIGTERM, SIGINT or SIGHUP ended netclock\n"
           "  2  the first argument was not accepted\n";
}

}  // namespace netclock
