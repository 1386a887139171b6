// netclock: keeps this computer's clock in step with a web time service.
//   netclock               the window: network time beside local time
//   netclock -autosettime  no window: a sync now and every 30 minutes
//   netclock --help, --version
//
// netclock holds no right of its own: every sync runs netclock-sync, which
// lies beside it and alone may set the clock.

#include "app/application.h"
#include "app/termination_signals.h"
#include "netclock_config.h"
#include "app/sync_program.h"
#include "platform/native.h"
#include "settings/settings_file.h"
#include "core/background_mode.h"
#include "ui/app_icon.h"
#include "ui/message_boxes.h"
#include "ui/page_list.h"
#include "ui/page_view_loader.h"
#include "ui/report_message_box.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The hosts netclock-sync uses, so that the page list and the page view show
// the same time service that the syncs ask; where netclock-sync cannot tell,
// the settings read here by the same rules.
netclock::Settings settingsOf(netclock::SyncProgram& syncProgram)
{
    using namespace netclock;
    if (std::optional<Settings> settings = syncProgram.settings())
        return *settings;
    const SettingsFileChoice file = chooseSettingsFile(false);
    std::vector<std::string> problems;
    Settings settings;
    std::string why;
    if (!loadSettings(file.path, file.trustedOnly, settings, problems, &why))
        problems.push_back(why + "; the built-in settings count");
    for (const std::string& problem : problems)
        std::fprintf(stderr, "netclock: %s\n", problem.c_str());
    return settings;
}

}  // namespace

int main(int argc, char* argv[])
{
    using namespace netclock;

    // The arguments exactly as the system gave them, before the toolkit
    // takes its own options out.
    std::vector<std::string> commandLine(argv + (argc > 0 ? 1 : 0), argv + argc);

    // --help and --version answer on standard output before the toolkit
    // starts: they need no display.
    if (const std::optional<std::string> answer = Application::consoleAnswer(commandLine, machineSettingsFile())) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }

    // The web engine reports its OpenGL set-up at every start, and passes on
    // what the pages' scripts write to their console: neither means
    // anything to someone who wants the time. QT_LOGGING_RULES still turns
    // them on.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\njs=false"));

    // The page view's web engine wants shared OpenGL contexts, set before
    // the application object exists. Background mode never shows the page
    // view; there the attribute would only load the OpenGL stack (tens of
    // megabytes) into a process that stays resident for days.
    if (commandLine.empty() || !isBackgroundSwitch(commandLine.front()))
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("netclock"));
    QApplication::setApplicationVersion(QStringLiteral(NETCLOCK_VERSION));
    QApplication::setWindowIcon(appIcon());
    // The program ends when the main window closes. In background mode the
    // window is never shown, and closing a report box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // netclock-sync lies beside the program.
    SyncProgram network(QCoreApplication::applicationDirPath() + QStringLiteral("/netclock-sync"));
    NativeSystemClock clock;
    ReportMessageBox reports;

    Application program(
        ApplicationSeams{
            .network = network,
            .clock = clock,
            .reports = reports,
            .pageViews = loadingPageViewFactory(defaultPageViewModulePath()),
            .showUsageError =
                [](const QString& message) {
                    std::fprintf(stderr, "netclock: %s\n", message.toLocal8Bit().constData());
                    showErrorBox(message);
                },
            .pages = pageListFor(settingsOf(network)),
        },
        std::move(commandLine));
    quitOnTerminationSignals();
    program.start();
    return app.exec();
}
