#pragma once

#include "app/argument_list.h"
#include "core/background_mode.h"
#include "core/sync_pass.h"
#include "ui/main_window.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netclock {

class AsyncNetworkClock;
class ReportBox;
class SystemClock;

// The seams and settings the program runs on.
struct ApplicationSeams {
    // The network time, and the clock set to it (netclock-sync).
    AsyncNetworkClock& network;
    // Read only, for the local-time box.
    const SystemClock& clock;
    ReportBox& reports;
    PageViewFactory pageViews;
    // Shows a message about a command line the program does not accept.
    std::function<void(const QString&)> showUsageError;
    PageList pages;
};

// The program: the argument list, the main window and what its events run.
class Application final : public QObject {
    Q_OBJECT
public:
    // Exit code for a command line the program does not accept.
    static constexpr int kUsageExitCode = 2;

    // `commandLine`: the process's arguments after the program's name, as
    // the system gave them (bytes in the locale's encoding).
    Application(ApplicationSeams seams, std::vector<std::string> commandLine);

    // Creates the main window, hidden, and queues its created event, which
    // runs once the event loop runs.
    void start();

    MainWindow& window() { return *m_window; }
    const ArgumentList& arguments() const { return m_arguments; }

    // The created event: fills the argument list and decides the run mode.
    void onCreated();

    // The message for an unrecognised first argument, naming it.
    static QString usageMessage(const QString& argument);

    // What the program prints on standard output, and then ends with exit
    // code 0, for a first argument that asks for no window and no sync:
    // --help (the command line) and --version. Nothing for every other
    // command line. Checked before the toolkit starts, so that neither
    // needs a display. `settingsFile` is the machine's settings file.
    static std::optional<std::string> consoleAnswer(const std::vector<std::string>& commandLine,
                                                    const std::string& settingsFile);

private:
    ApplicationSeams m_seams;
    std::vector<std::string> m_commandLine;
    ArgumentList m_arguments;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<SyncPass> m_pass;
    std::unique_ptr<BackgroundMode> m_background;
};

}  // namespace netclock
