#include "win32ui/main_window_win32.h"

#include "win32ui/gbk_wide.h"
#include "win32ui/window_class.h"
#include "win32ui/window_font.h"

#include <commctrl.h>

namespace netclock {
namespace {

constexpr UINT kCreatedMessage = WM_APP + 3;
constexpr UINT kOpenPageMessage = WM_APP + 4;
constexpr int kIconResource = 129;

HWND place(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD extendedStyle, int id,
           int left, int top, int width, int height)
{
    HWND control = CreateWindowExW(extendedStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, left, top, width,
                                   height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont()), FALSE);
    return control;
}

std::wstring textOf(HWND control)
{
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return text;
}

}  // namespace

Win32MainWindow::Win32MainWindow(const PageList& pages) : m_pages(pages)
{
    registerWindowClass(kClassName, procedure, COLOR_BTNFACE, kIconResource);

    // The outer size takes in the frame and the title bar; a fixed frame.
    m_window = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"",
                               WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                               kDesignedLeft, kDesignedTop, kOuterWidth, kOuterHeight, nullptr, nullptr, GetModuleHandleW(nullptr),
                               nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // The page list: its field can be read and copied, but only a choice
    // from the list navigates. Its height is that of the closed box; the
    // list drops below it.
    HWND pageList = place(m_window, WC_COMBOBOXW, L"", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 0,
                          kPageListId, 8, 8, 504, 20 + 120);
    for (const Text& page : m_pages)
        SendMessageW(pageList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wideFromGbk(page).c_str()));
    SendMessageW(pageList, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);

    place(m_window, WC_BUTTONW, L"获取网络时间", BS_PUSHBUTTON | WS_TABSTOP, 0, kGetButtonId, 528, 8, 80, 24);
    place(m_window, WC_STATICW, L"网络时间", SS_LEFT | SS_NOPREFIX, 0, kNetworkLabelId, 8, 40, 184, 16);
    place(m_window, WC_STATICW, L"本机时间", SS_LEFT | SS_NOPREFIX, 0, kLocalLabelId, 256, 40, 120, 16);
    // The boxes show times; the clock is only ever set from what a pass
    // wrote, so typing into them would mean nothing.
    place(m_window, WC_EDITW, L"", ES_LEFT | ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP, WS_EX_CLIENTEDGE,
          kNetworkBoxId, 8, 56, 240, 24);
    place(m_window, WC_EDITW, L"", ES_LEFT | ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP, WS_EX_CLIENTEDGE,
          kLocalBoxId, 256, 56, 240, 24);
    place(m_window, WC_BUTTONW, L"校对本机时间", BS_PUSHBUTTON | WS_TABSTOP, 0, kCalibrateButtonId, 528, 56, 80, 24);
    m_pageView = std::make_unique<BrowserPageView>(m_window, kPageViewId, 8, 88, 608, 240);
}

Win32MainWindow::~Win32MainWindow()
{
    m_pageView.reset();
    if (IsWindow(m_window))
        DestroyWindow(m_window);
}

void Win32MainWindow::attach(WindowProgram& program, std::vector<Text> arguments)
{
    m_program = &program;
    m_arguments = std::move(arguments);
    PostMessageW(m_window, kCreatedMessage, 0, 0);
}

Text Win32MainWindow::networkTimeText() const
{
    return gbkFromWide(textOf(control(kNetworkBoxId)));
}

void Win32MainWindow::setNetworkTimeText(const Text& text)
{
    SetWindowTextW(control(kNetworkBoxId), wideFromGbk(text).c_str());
}

void Win32MainWindow::setLocalTimeText(const Text& text)
{
    SetWindowTextW(control(kLocalBoxId), wideFromGbk(text).c_str());
}

void Win32MainWindow::hideWindow()
{
    ShowWindow(m_window, SW_HIDE);
}

void Win32MainWindow::setTimerPeriod(int milliseconds)
{
#ifdef NETCLOCK_TEST_TICK_PERIOD_MS
    // A build for the tests alone ticks sooner; the program itself never.
    milliseconds = NETCLOCK_TEST_TICK_PERIOD_MS;
#endif
    SetTimer(m_window, kTimerId, static_cast<UINT>(milliseconds), nullptr);
}

void Win32MainWindow::showWindow()
{
    ShowWindow(m_window, SW_SHOWNORMAL);
    UpdateWindow(m_window);
    SetFocus(control(kGetButtonId));
    // The page view opens its first page once the window is shown and
    // drawn: making the browser control is the slowest part of the start,
    // so it waits for the messages already queued (background mode never
    // loads a page).
    PostMessageW(m_window, kOpenPageMessage, 0, 0);
}

void Win32MainWindow::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Disabling the button that has the focus moves the focus away; it comes
    // back once the pass is over, so that Enter runs the same pass again.
    if (busy)
        m_focusBeforeBusy = GetFocus();
    EnableWindow(control(kGetButtonId), !busy);
    EnableWindow(control(kCalibrateButtonId), !busy);
    if (!busy && m_focusBeforeBusy && IsWindowVisible(m_window)) {
        SetFocus(m_focusBeforeBusy);
        m_focusBeforeBusy = nullptr;
    }
    SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

LRESULT CALLBACK Win32MainWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->m_program)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT Win32MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kCreatedMessage:
        m_program->onCreated(std::move(m_arguments));
        return 0;
    case kOpenPageMessage:
        m_pageView->open(wideFromGbk(m_pages.front()));
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kGetButtonId:
            if (HIWORD(wParam) == BN_CLICKED)
                m_program->onGetNetworkTimeClicked();
            return 0;
        case kCalibrateButtonId:
            if (HIWORD(wParam) == BN_CLICKED)
                m_program->onCalibrateClicked();
            return 0;
        case kPageListId:
            // A choice from the list; typed text gives CBN_EDITCHANGE only.
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                const LRESULT index = SendMessageW(control(kPageListId), CB_GETCURSEL, 0, 0);
                if (index >= 0 && static_cast<std::size_t>(index) < m_pages.size())
                    m_pageView->setAddress(wideFromGbk(m_pages[static_cast<std::size_t>(index)]));
            }
            return 0;
        case IDCANCEL:
            // Esc closes the window, as in a dialog.
            PostMessageW(m_window, WM_CLOSE, 0, 0);
            return 0;
        default:
            break;
        }
        break;
    case WM_TIMER:
        if (wParam == kTimerId) {
            m_program->onTimerTicked();
            return 0;
        }
        break;
    case WM_SETCURSOR:
        if (m_busy) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_CLOSE:
    case kEndMessage:
        m_program->onClosed();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The process ends once this returns: no run of netclock-sync stays.
        if (wParam) {
            if (m_sessionEnd)
                m_sessionEnd();
            m_program->onClosed();
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

}  // namespace netclock
