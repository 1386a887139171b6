#pragma once

#include "core/argument_list.h"
#include "core/background_window.h"
#include "core/busy_indicator.h"
#include "core/text.h"
#include "core/time_boxes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netclock {

class AsyncNetworkClock;
class BackgroundMode;
class ReportBox;
class SyncPass;
class SystemClock;

// What the window program needs of the main window: the boxes and busy
// state a pass needs, what background mode needs, and showing it.
class ProgramWindow : public TimeBoxes, public BackgroundWindow, public BusyIndicator {
public:
    virtual void showWindow() = 0;
};

// What the window program needs of the toolkit around the window.
class ProgramShell {
public:
    virtual ~ProgramShell() = default;
    // Shows a message (GBK) about a command line the program does not accept,
    // and returns when the user has closed it.
    virtual void showUsageError(const Text& message) = 0;
    // Ends the event loop; the process then exits with `exitCode`.
    virtual void endEventLoop(int exitCode) = 0;
};

// The program behind the window, whatever toolkit draws it: the argument
// list, the run-mode decision in the created event, and what the two
// buttons, the timer's tick and the closing of the window run. A toolkit's
// main window calls the on... functions from its event loop, one at a time.
class WindowProgram {
public:
    // Exit code for a command line the program does not accept.
    static constexpr int kUsageExitCode = 2;

    // `clock` is only read, for the local-time box. Every reference must
    // outlive the program.
    WindowProgram(AsyncNetworkClock& network, const SystemClock& clock, ReportBox& reports, ProgramWindow& window,
                  ProgramShell& shell);
    ~WindowProgram();

    // The created event: fills the argument list (GBK texts, without the
    // program's name) and decides the run mode. Background mode runs its
    // start-up; no argument shows the window; any other first argument is
    // refused in a message and ends the event loop with kUsageExitCode.
    void onCreated(std::vector<Text> arguments);
    void onGetNetworkTimeClicked();  // 按钮2: the get pass
    void onCalibrateClicked();       // 按钮1: the calibrate pass
    void onTimerTicked();            // 时钟1: the background tick
    // The window was closed: the event loop ends with exit code 0.
    void onClosed();

    const ArgumentList& arguments() const { return m_arguments; }

    // The message for an unrecognised first argument, naming it. GBK.
    static Text usageMessage(const Text& argument);

    // What ends the program besides its window's close, which the help
    // names: signals on POSIX systems; on Windows the end of the session
    // and console control events.
    enum class Endings { Signals, Session };

    // What the program prints on standard output, and then ends with exit
    // code 0, for a first argument that asks for no window and no sync:
    // --help (the command line) and --version. Nothing for every other
    // command line. Checked before the toolkit starts, so that neither
    // needs a display. `settingsFile` is the machine's settings file;
    // `endings`, the system's ways to end the program.
    static std::optional<std::string> consoleAnswer(const std::vector<std::string>& commandLine,
                                                    const std::string& settingsFile, Endings endings);

private:
    ProgramWindow& m_window;
    ReportBox& m_reports;
    ProgramShell& m_shell;
    ArgumentList m_arguments;
    std::unique_ptr<SyncPass> m_pass;
    std::unique_ptr<BackgroundMode> m_background;
};

}  // namespace netclock
