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
#include "platform/settings_file.h"
#include "core/background_mode.h"
#include "ui/app_icon.h"
#include "ui/message_boxes.h"
#include "core/page_list.h"
#include "core/window_program.h"
#include "ui/page_view_loader.h"
#include "ui/report_message_box.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    using namespace netclock;

    // The arguments exactly as the system gave them, before the toolkit
    // takes its own options out.
    std::vector<std::string> commandLine(argv + (argc > 0 ? 1 : 0), argv + argc);

    // --help and --version answer on standard output before the toolkit
    // starts: they need no display.
    if (const std::optional<std::string> answer =
            WindowProgram::consoleAnswer(commandLine, machineSettingsFile(), WindowProgram::Endings::Signals)) {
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
    const Settings settings = windowSettings(network.settings());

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
            .pages = pageListFor(settings.timeHost, settings.searchHost, settings.calendarHost),
        },
        std::move(commandLine));
    quitOnTerminationSignals();
    program.start();
    return app.exec();
}
