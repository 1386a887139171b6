/*
 * Connects the window's events to the sync logic. The created event fills the shared argument list
 * and picks the run mode from it; the buttons run the sync pass, the timer tick goes to background
 * mode, and closing ends the event loop. The sync pass is built once and shared by the buttons and
 * background mode. `consoleAnswer` is separate and static, and produces the --help and --version
 * output.
 */
#include "core/window_program.h"

#include "core/background_mode.h"
#include "core/run_mode.h"
#include "core/sync_pass.h"
#include "netclock_config.h"

namespace netclock {

// Members are built in declaration order. m_arguments and m_pass come before m_background, so both
// already exist when m_background receives them; reordering the declarations would hand it
// unconstructed objects.
WindowProgram::WindowProgram(AsyncNetworkClock& network, const SystemClock& clock, ReportBox& reports,
                             ProgramWindow& window, ProgramShell& shell)
    : m_window(window),
      m_reports(reports),
      m_shell(shell),
      m_pass(std::make_unique<SyncPass>(network, clock, window, &window)),
      m_background(std::make_unique<BackgroundMode>(m_arguments.items(), *m_pass, window, reports))
{
}

WindowProgram::~WindowProgram() = default;

void WindowProgram::onCreated(std::vector<Text> arguments)
{
    // The list must be filled before decideRunMode reads it, and background mode works from this
    // same list.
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
        m_shell.showUsageError(usageMessage(m_arguments.first()));
        m_shell.endEventLoop(kUsageExitCode);
        return;
    case RunMode::Interactive:
        break;
    }
    // Reached from both background and interactive mode. A background start has its switch in the
    // list, so the window shows only for an empty command line.
    if (m_arguments.count() == 0)
        m_window.showWindow();
}

void WindowProgram::onGetNetworkTimeClicked()
{
    m_pass->runGet();
}

void WindowProgram::onCalibrateClicked()
{
    m_pass->runCalibrate();
}

void WindowProgram::onTimerTicked()
{
    // Background mode decides what a tick does. Per the tests, it does nothing in interactive
    // mode.
    m_background->tick();
}

void WindowProgram::onClosed()
{
    // Closing the window is the normal end, so the exit code is 0.
    m_shell.endEventLoop(0);
}

// The argument is spliced in as given; it is expected to be GBK like the surrounding bytes.
Text WindowProgram::usageMessage(const Text& argument)
{
    // 无法识别的参数：“ARGUMENT”, then the two ways to start the program.
    return "\xCE\xDE\xB7\xA8\xCA\xB6\xB1\xF0\xB5\xC4\xB2\xCE\xCA\xFD\xA3\xBA\xA1\xB0" + argument +
           "\xA1\xB1\n\n"
           "\xD3\xC3\xB7\xA8\xA3\xBA\n"                                           // 用法：
           "netclock\xA3\xBA\xB4\xF2\xBF\xAA\xB4\xB0\xBF\xDA\n"                   // 打开窗口
           "netclock -autosettime\xA3\xBA\xB2\xBB\xB4\xF2\xBF\xAA\xB4\xB0\xBF\xDA"  // 不打开窗口
           "\xA3\xAC\xD4\xDA\xBA\xF3\xCC\xA8\xC3\xBF"                             // ，在后台每
           "30"
           "\xB7\xD6\xD6\xD3\xCD\xAC\xB2\xBD\xD2\xBB\xB4\xCE\xCA\xB1\xBC\xE4";    // 分钟同步一次时间
}

std::optional<std::string> WindowProgram::consoleAnswer(const std::vector<std::string>& commandLine,
                                                        const std::string& settingsFile, Endings endings)
{
    // Only the first argument counts, as for the run mode.
    if (commandLine.empty())
        return std::nullopt;
    if (commandLine.front() == "--version")
        return std::string("netclock " NETCLOCK_VERSION "\n");
    if (commandLine.front() != "--help")
        return std::nullopt;
    // The one part that differs: what else ends the program.
    const std::string ended = endings == Endings::Signals
                                  ? "SIGTERM, SIGINT or SIGHUP ended netclock\n"
                                  : "the session ended (log-off, shut-down) or a console\n"
                                    "     control event (Ctrl+C, the console closed) ended netclock\n";
    // The settings file path is spliced in, so the help names the file actually used.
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
           "  0  the window was closed, or " + ended +
           "  2  the first argument was not accepted\n";
}

}  // namespace netclock
