// netclock: keeps this computer's clock in step with a web time service.
//   netclock               the window: network time beside local time
//   netclock -autosettime  no window: a sync now and every 30 minutes

#include "app/application.h"
#include "app/caller_settings.h"
#include "app/termination_signals.h"
#include "netclock_config.h"
#include "platform/posix_file_system.h"
#include "platform/posix_system_clock.h"
#include "platform/process_http_client.h"
#include "platform/std_random_source.h"
#include "sync/background_mode.h"
#include "ui/app_icon.h"
#include "ui/message_boxes.h"
#include "ui/page_list.h"
#include "ui/page_view_loader.h"
#include "ui/report_message_box.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>

int main(int argc, char* argv[])
{
    using namespace netclock;

    // Holding the right to set the clock through a file capability, the
    // program takes nothing from its caller that could load code into it or
    // choose the time it sets (see caller_settings.h).
    const bool gainedRights = startedWithGainedRights();
    if (gainedRights)
        keepOnlyCallerSettingsToKeep();

    // The arguments exactly as the system gave them, before the toolkit
    // takes its own options out.
    std::vector<std::string> commandLine(argv + (argc > 0 ? 1 : 0), argv + argc);

    // The page view's web engine wants shared OpenGL contexts, set before
    // the application object exists. Background mode never shows the page
    // view; there the attribute would only load the OpenGL stack (tens of
    // megabytes) into a process that stays resident for days.
    if (commandLine.empty() || !textEquals(commandLine.front(), kBackgroundSwitch))
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // For the same reason the toolkit then sees none of the caller's
    // arguments: -platformpluginpath or -style would load a plugin.
    int toolkitArgc = gainedRights ? std::min(argc, 1) : argc;
    QApplication app(toolkitArgc, argv);
    QApplication::setApplicationName(QStringLiteral("netclock"));
    QApplication::setApplicationVersion(QStringLiteral(NETCLOCK_VERSION));
    QApplication::setWindowIcon(appIcon());
    // The program ends when the main window closes. In background mode the
    // window is never shown, and closing a report box must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    PosixFileSystem files;
    // Every request runs in the helper process, so that libcurl never
    // stays resident in a program that runs for days.
    ProcessHttpClient http(defaultHttpHelperPath(files));
    StdRandomSource random;
    PosixSystemClock clock;
    ReportMessageBox reports;

    Application program(
        Environment{
            .http = http,
            .random = random,
            .clock = clock,
            .files = files,
            .reports = reports,
            .pageViews = loadingPageViewFactory(defaultPageViewModulePath()),
            .showUsageError =
                [](const QString& message) {
                    std::fprintf(stderr, "netclock: %s\n", message.toLocal8Bit().constData());
                    showErrorBox(message);
                },
            .timeHost = NETCLOCK_TIME_HOST,
            .pages = defaultPageList(),
        },
        std::move(commandLine));
    quitOnTerminationSignals();
    program.start();
    return app.exec();
}
