/*
 * Shows a message in a popup box with one 确定 button and runs the box's own message loop until it
 * closes. show() either replaces the text of a box already open, or creates the box, disables a
 * visible, enabled owner and loops. fit() sizes the text and the button to the message and centres
 * the box in the work area. close() clears the handles before destroying the window, which ends
 * the loop. procedure() sends OK, Cancel and WM_CLOSE to close().
 */
#include "win32ui/report_dialog.h"

#include "win32ui/gbk_wide.h"
#include "win32ui/window_class.h"
#include "win32ui/window_font.h"

#include <algorithm>

namespace netclock {
namespace {

// Layout in pixels: margins, the button's size, and the limits the text's width is held between.
constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr int kNarrowestText = 180;
constexpr int kWidestText = 520;

}  // namespace

const wchar_t* Win32ReportBox::title()
{
    return L"\u7F51\u7EDC\u6821\u65F6";  // 网络校时
}

void Win32ReportBox::show(const Text& message)
{
    const std::wstring text = wideFromGbk(message);
    // A call while a box is open only changes its text and size. The first call's loop keeps
    // running.
    if (m_box) {
        SetWindowTextW(m_text, text.c_str());
        fit(text);
        return;
    }

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    registerWindowClass(kClassName, procedure, COLOR_BTNFACE);

    m_font = windowFont();
    // The 300x150 size and default position are replaced by fit(). m_owner may be null.
    m_box = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kClassName, title(),
                            WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 300, 150, m_owner,
                            nullptr, instance, nullptr);
    // Messages sent during CreateWindowExW find no pointer yet, so procedure() passes them to
    // DefWindowProcW.
    SetWindowLongPtrW(m_box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_text = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 10, 10,
                             m_box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), instance, nullptr);
    // The IDOK id lets both a click and Enter, through IsDialogMessageW, arrive as the same
    // command.
    m_button = CreateWindowExW(0, L"BUTTON", L"\u786E\u5B9A" /* 确定 */,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, kButtonWidth,
                               kButtonHeight, m_box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance,
                               nullptr);
    SendMessageW(m_text, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    SendMessageW(m_button, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    fit(text);

    // Only an owner that was visible and enabled is disabled and later enabled again. A hidden
    // owner, as in background mode, or one already disabled stays as it was.
    const bool ownerWasEnabled = m_owner && IsWindowVisible(m_owner) && IsWindowEnabled(m_owner);
    if (ownerWasEnabled)
        EnableWindow(m_owner, FALSE);
    ShowWindow(m_box, SW_SHOW);
    SetForegroundWindow(m_box);
    SetFocus(m_button);

    // The box's own loop, until it is closed. A quit that comes meanwhile
    // closes it and is passed on to the loop outside.
    MSG msg;
    while (m_box) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            close();
            // The quit is posted again with its exit code, or 1 after a GetMessageW error, so the
            // outer loop ends too.
            PostQuitMessage(got == 0 ? static_cast<int>(msg.wParam) : 1);
            break;
        }
        if (!IsDialogMessageW(m_box, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The owner may have been destroyed while the box was open.
    if (ownerWasEnabled && IsWindow(m_owner))
        EnableWindow(m_owner, TRUE);
}

void Win32ReportBox::fit(const std::wstring& text)
{
    // The text's size at the box's font, wrapped at the widest line allowed.
    HDC context = GetDC(m_text);
    // The box's font is selected so the measured size matches the drawn text, and the previous
    // object is restored before release.
    const HGDIOBJ previous = SelectObject(context, m_font);
    RECT textRect{0, 0, kWidestText, 0};
    DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &textRect,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(context, previous);
    ReleaseDC(m_text, context);
    const int textWidth = std::max<int>(kNarrowestText, textRect.right - textRect.left);
    const int textHeight = std::max<int>(16, textRect.bottom - textRect.top);

    const int clientWidth = textWidth + 2 * kMargin;
    const int clientHeight = kMargin + textHeight + kMargin + kButtonHeight + kMargin / 2 + 4;
    MoveWindow(m_text, kMargin, kMargin, textWidth, textHeight, TRUE);
    MoveWindow(m_button, (clientWidth - kButtonWidth) / 2, kMargin + textHeight + kMargin, kButtonWidth,
               kButtonHeight, TRUE);

    RECT outer{0, 0, clientWidth, clientHeight};
    // Turns the client size into an outer size using the box's actual styles, with no menu.
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(m_box, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(m_box, GWL_EXSTYLE)));
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centred in the work area given by SPI_GETWORKAREA, not over the owner.
    SetWindowPos(m_box, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32ReportBox::close()
{
    if (!m_box)
        return;
    HWND box = m_box;
    // Clearing the handles first makes a second close() do nothing and ends the loop in show().
    m_box = m_text = m_button = nullptr;
    DestroyWindow(box);
}

LRESULT CALLBACK Win32ReportBox::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Win32ReportBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_COMMAND:
        if (self && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            self->close();
            return 0;
        }
        break;
    // WM_CLOSE goes through close() rather than DefWindowProcW, so the handles are cleared as
    // well.
    case WM_CLOSE:
        if (self)
            self->close();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace netclock
