#pragma once

#include "core/argument_list.h"
#include "core/page_list.h"
#include "core/window_program.h"
#include "ui/main_window.h"

#include <QObject>

#include <functional>
#include <memory>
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

// The window program (core/window_program.h) on Qt: the main window, its
// events routed to the program, and the event loop it ends.
class Application final : public QObject, public ProgramShell {
    Q_OBJECT
public:
    static constexpr int kUsageExitCode = WindowProgram::kUsageExitCode;

    // `commandLine`: the process's arguments after the program's name, as
    // the system gave them (bytes in the locale's encoding).
    Application(ApplicationSeams seams, std::vector<std::string> commandLine);
    ~Application() override;

    // Creates the main window, hidden, and queues its created event, which
    // runs once the event loop runs.
    void start();

    MainWindow& window() { return *m_window; }
    const ArgumentList& arguments() const { return m_program->arguments(); }

    // The created event: fills the argument list and decides the run mode.
    void onCreated();

private:
    // ProgramShell
    void showUsageError(const Text& message) override;
    void endEventLoop(int exitCode) override;

    ApplicationSeams m_seams;
    std::vector<std::string> m_commandLine;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WindowProgram> m_program;
};

}  // namespace netclock
