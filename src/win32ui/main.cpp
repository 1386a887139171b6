// netclock.exe: keeps this computer's clock in step with a web time service,
// the window on Win32.
//   netclock               the window: network time beside local time
//   netclock -autosettime  no window: a sync now and every 30 minutes
//   netclock --help, --version
//
// netclock holds no right of its own: every sync runs netclock-sync.exe,
// which lies beside it and alone may set the clock.

#include "core/page_list.h"
#include "core/window_program.h"
#include "platform/native.h"
#include "platform/windows_text.h"
#include "platform/settings_file.h"
#include "win32ui/gbk_wide.h"
#include "win32ui/main_window_win32.h"
#include "win32ui/report_dialog.h"
#include "win32ui/sync_process.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace netclock;

// The arguments after the program's name, split by the system's rule.
std::vector<std::wstring> commandLineArguments()
{
    std::vector<std::wstring> arguments;
    int count = 0;
    if (LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            arguments.emplace_back(list[i]);
        LocalFree(list);
    }
    return arguments;
}

// Writes `text` (UTF-8) where the caller of this windowless program can see
// it: its redirected output, or the console it was started from.
void writeToCaller(DWORD which, const std::string& text)
{
    HANDLE handle = GetStdHandle(which);
    DWORD written = 0;
    if (handle && handle != INVALID_HANDLE_VALUE &&
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const std::wstring wide = wideOf(text);
        WriteConsoleW(GetStdHandle(which), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }
}


std::wstring besideThisProgram(const wchar_t* name)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// The toolkit around the window: the usage box and the end of the loop.
class Win32Shell final : public ProgramShell {
public:
    void showUsageError(const Text& message) override
    {
        writeToCaller(STD_ERROR_HANDLE, "netclock: " + utf8Of(wideFromGbk(message)) + "\n");
        MessageBoxW(nullptr, wideFromGbk(message).c_str(), Win32ReportBox::title(), MB_OK | MB_ICONERROR);
    }
    void endEventLoop(int exitCode) override { PostQuitMessage(exitCode); }
};

// A console control event (Ctrl+C, the console closed, logoff, shutdown)
// comes on a thread of its own: it ends the program as closing the window
// does, and waits for the end to be done before the system ends the process.
HWND g_mainWindow = nullptr;
HANDLE g_ended = nullptr;

BOOL WINAPI onConsoleControl(DWORD)
{
    PostMessageW(g_mainWindow, Win32MainWindow::kEndMessage, 0, 0);
    WaitForSingleObject(g_ended, 5000);
    return TRUE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::vector<std::wstring> wideArguments = commandLineArguments();

    // --help and --version answer before any window exists.
    std::vector<std::string> commandLine;
    for (const std::wstring& argument : wideArguments)
        commandLine.push_back(utf8Of(argument));
    if (const std::optional<std::string> answer =
            WindowProgram::consoleAnswer(commandLine, machineSettingsFile(), WindowProgram::Endings::Session)) {
        writeToCaller(STD_OUTPUT_HANDLE, *answer);
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    int exitCode = 0;
    {
        Win32SyncProgram network(besideThisProgram(L"netclock-sync.exe"));
        NativeSystemClock clock;
        Win32ReportBox reports;
        Win32Shell shell;
        // The hosts of the pages, by the rules netclock-sync.exe reads its
        // settings by: on Windows it never holds a right its caller lacks,
        // so it reads the same file with the same rights as this process.
        const Settings settings = windowSettings(std::nullopt);
        Win32MainWindow window(pageListFor(settings.timeHost, settings.searchHost, settings.calendarHost));
        reports.setOwner(window.handle());
        WindowProgram program(network, clock, reports, window, shell);

        std::vector<Text> arguments;
        for (const std::wstring& argument : wideArguments)
            arguments.push_back(gbkFromWide(argument));
        window.onSessionEnd([&network] { network.cancel(); });
        window.attach(program, std::move(arguments));

        g_mainWindow = window.handle();
        g_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(onConsoleControl, TRUE);

        MSG msg;
        BOOL got;
        while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
            if (!IsDialogMessageW(window.handle(), &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        exitCode = got == 0 ? static_cast<int>(msg.wParam) : 1;
        // A run still going ends here, before the window goes.
        network.cancel();
    }
    if (g_ended)
        SetEvent(g_ended);
    return exitCode;
}
