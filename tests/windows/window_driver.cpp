// window_driver.exe: reads and works netclock.exe's windows from outside, the
// way a test robot or a screen reader does on Windows: windows found by
// class and process, children listed with class, id, text and rectangle,
// clicks posted as BM_CLICK. It takes one command a line on its input and
// answers with lines, then a line "." (texts UTF-8, tabs between fields):
//
//   main           window <visible> <title> <left> <top> <width> <height>, then
//                  control <class> <id> <enabled> <left> <top> <width> <height> <text>
//                  for each child (positions in the client area); nothing when there is no window
//   click ID       posts BM_CLICK to the main window's control ID
//   choose INDEX   chooses entry INDEX of the page list as the combo box tells
//                  a user's choice: the entry made current, CBN_SELCHANGE to the window
//   type TEXT      types TEXT into the page list's field, then Enter
//   boxes CLASS    box <text> for each top-level window of CLASS: its static 65535
//   ok CLASS       posts BM_CLICK to the OK button of the first such box
//   close          posts WM_CLOSE to the main window
//   endsession     what Windows does at log-off: sends WM_QUERYENDSESSION,
//                  answers its result (1 or 0), then WM_ENDSESSION (TRUE) when
//                  the window agreed
//   control EVENT  what Windows does for a console control event (0 Ctrl+C,
//                  2 the console closed, 5 log-off): runs the system's
//                  handler routine in the process under test on a thread of
//                  its own; answers 1 when the thread was started
//   count NAME     processes whose image is named NAME
//   start CLASS PROGRAM  starts PROGRAM (a Windows path), waits for its visible
//                  window of CLASS: milliseconds from the start, then closes it
//                  and waits for its end (for the start-up figures, no test)
//
// Only windows of processes whose image path contains the first argument
// count.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring g_image;  // part of the image path of the program under test

std::string utf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                        nullptr);
    return text;
}

std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// Tabs and line breaks as \t, \r, \n, so that each answer stays one line.
std::string escaped(const std::wstring& text)
{
    std::string out;
    for (char c : utf8(text)) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool ofProgramUnderTest(HWND window)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    const bool found = QueryFullProcessImageNameW(process, 0, path, &size) &&
                       std::wstring(path, size).find(g_image) != std::wstring::npos;
    CloseHandle(process);
    return found;
}

std::wstring classOf(HWND window)
{
    wchar_t name[256];
    const int length = GetClassNameW(window, name, 256);
    return std::wstring(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

// A message to another process's window, answered within 5 s: a window
// whose thread is busy must not hold the driver (and the test reading its
// answers) without a bound. 0 when it did not answer.
LRESULT sendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result))
        return 0;
    return static_cast<LRESULT>(result);
}

std::wstring textOf(HWND window)
{
    // WM_GETTEXT works across processes for every class, edit boxes included.
    const LRESULT length = sendBounded(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = sendBounded(window, WM_GETTEXT, static_cast<WPARAM>(length + 1),
                                    reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
    return text;
}

std::vector<HWND> topLevel(const std::wstring& windowClass)
{
    struct Search {
        std::wstring windowClass;
        std::vector<HWND> found;
    } search{windowClass, {}};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            if (classOf(window) == search->windowClass && ofProgramUnderTest(window))
                search->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND mainWindow()
{
    const std::vector<HWND> found = topLevel(L"NetclockMainWindow");
    return found.empty() ? nullptr : found.front();
}

void listMain()
{
    HWND window = mainWindow();
    if (!window)
        return;
    RECT outer{};
    GetWindowRect(window, &outer);
    std::cout << "window\t" << (IsWindowVisible(window) ? 1 : 0) << '\t' << escaped(textOf(window)) << '\t'
              << outer.left << '\t' << outer.top << '\t' << outer.right - outer.left << '\t'
              << outer.bottom - outer.top << '\n';
    // Direct children only: the controls of the form.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        std::cout << "control\t" << escaped(classOf(child)) << '\t' << GetDlgCtrlID(child) << '\t'
                  << (IsWindowEnabled(child) ? 1 : 0) << '\t' << rect.left << '\t' << rect.top << '\t'
                  << rect.right - rect.left << '\t' << rect.bottom - rect.top << '\t' << escaped(textOf(child))
                  << '\n';
    }
}

HWND pageList()
{
    HWND window = mainWindow();
    return window ? GetDlgItem(window, 101) : nullptr;
}

void choose(int index)
{
    HWND list = pageList();
    if (!list)
        return;
    // What the combo box does when the user takes an entry from its list:
    // the entry becomes the current one, and the parent hears of the change.
    sendBounded(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    sendBounded(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                reinterpret_cast<LPARAM>(list));
}

void type(const std::wstring& text)
{
    HWND list = pageList();
    if (!list)
        return;
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(list, &info);
    for (wchar_t c : text)
        sendBounded(info.hwndItem, WM_CHAR, c, 0);
    sendBounded(info.hwndItem, WM_KEYDOWN, VK_RETURN, 0);
    sendBounded(info.hwndItem, WM_CHAR, L'\r', 0);
    sendBounded(info.hwndItem, WM_KEYUP, VK_RETURN, 0);
}

int countProcesses(const std::wstring& name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, name.c_str()) == 0)
            ++count;
    CloseHandle(snapshot);
    return count;
}

HWND visibleWindowOf(DWORD pid, const std::wstring& windowClass)
{
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == pid && IsWindowVisible(window) && classOf(window) == windowClass)
            return window;
    }
    return nullptr;
}

void startAndTime(const std::wstring& windowClass, const std::wstring& program)
{
    LARGE_INTEGER frequency, begin, now;
    QueryPerformanceFrequency(&frequency);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring commandLine = L"\"" + program + L"\"";
    QueryPerformanceCounter(&begin);
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        std::cout << "not started\n";
        return;
    }
    HWND window = nullptr;
    for (int i = 0; i < 60000 && !window; ++i) {
        window = visibleWindowOf(started.dwProcessId, windowClass);
        if (!window)
            Sleep(1);
    }
    QueryPerformanceCounter(&now);
    std::cout << (window ? (now.QuadPart - begin.QuadPart) * 1000.0 / frequency.QuadPart : -1.0) << '\n';
    if (window)
        PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(started.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(started.hProcess, 1);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

void endSession()
{
    HWND window = mainWindow();
    if (!window)
        return;
    // As the system does: ask every top-level window, then tell those that
    // agreed. A window that does not answer in 10 s counts as refusing.
    DWORD_PTR agreed = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &agreed))
        agreed = 0;
    std::cout << (agreed ? 1 : 0) << '\n';
    if (agreed) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &ignored);
    }
}

// The system delivers a console control event by starting a thread in the
// process at kernel32's CtrlRoutine with the event as its argument; the
// routine calls the handlers the process registered. System DLLs lie at
// the same address in every process of a session.
bool sendControlEvent(DWORD event)
{
    HWND window = mainWindow();
    DWORD pid = 0;
    if (!window || !GetWindowThreadProcessId(window, &pid))
        return false;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC routine = kernel ? GetProcAddress(kernel, "CtrlRoutine") : nullptr;
    if (!routine)
        return false;
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                     PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, pid);
    if (!process)
        return false;
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                       reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    CloseHandle(process);
    if (!thread)
        return false;
    CloseHandle(thread);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_driver IMAGE-PATH-PART\n");
        return 2;
    }
    g_image = argv[1];
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command == "main") {
            listMain();
        } else if (command == "click") {
            if (HWND window = mainWindow())
                PostMessageW(GetDlgItem(window, std::stoi(rest)), BM_CLICK, 0, 0);
        } else if (command == "choose") {
            choose(std::stoi(rest));
        } else if (command == "type") {
            type(wide(rest));
        } else if (command == "boxes") {
            for (HWND box : topLevel(wide(rest)))
                if (IsWindowVisible(box))
                    std::cout << "box\t" << escaped(textOf(GetDlgItem(box, 65535))) << '\n';
        } else if (command == "ok") {
            for (HWND box : topLevel(wide(rest))) {
                PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                break;
            }
        } else if (command == "close") {
            if (HWND window = mainWindow())
                PostMessageW(window, WM_CLOSE, 0, 0);
        } else if (command == "endsession") {
            endSession();
        } else if (command == "control") {
            std::cout << (sendControlEvent(static_cast<DWORD>(std::stoul(rest))) ? 1 : 0) << '\n';
        } else if (command == "start") {
            const std::size_t blank = rest.find(' ');
            startAndTime(wide(rest.substr(0, blank)), wide(rest.substr(blank + 1)));
        } else if (command == "count") {
            std::cout << countProcesses(wide(rest)) << '\n';
        } else {
            std::cout << "unknown command\n";
        }
        std::cout << ".\n" << std::flush;
    }
    return 0;
}
