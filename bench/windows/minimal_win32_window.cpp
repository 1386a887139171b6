// The floor of netclock.exe's start under Wine: a window of the same size
// with the same kinds of controls and nothing behind them, shown at once.
// Closing it ends it.
#include <windows.h>

#include <commctrl.h>

namespace {

// WM_CLOSE only posts the quit message and never destroys the window, so GetMessageW then returns
// 0 and wWinMain returns; every other message gets the default handling.
LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    // A system colour index plus one stands for that colour's brush, so the background matches a
    // dialog's face.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"MinimalWindow";
    RegisterClassExW(&windowClass);
    // No WS_VISIBLE here, so the four child controls are all added before ShowWindow shows the
    // whole window at once.
    HWND window = CreateWindowExW(0, L"MinimalWindow", L"", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 50, 50, 631,
                                  359, nullptr, nullptr, instance, nullptr);
    CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 8, 8, 504, 140, window, nullptr,
                    instance, nullptr);
    CreateWindowExW(0, WC_BUTTONW, L"1", WS_CHILD | WS_VISIBLE, 528, 8, 80, 24, window, nullptr, instance, nullptr);
    CreateWindowExW(0, WC_STATICW, L"2", WS_CHILD | WS_VISIBLE, 8, 40, 184, 16, window, nullptr, instance, nullptr);
    CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"", WS_CHILD | WS_VISIBLE, 8, 56, 240, 24, window, nullptr, instance,
                    nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error; "> 0" ends the loop in both cases.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
