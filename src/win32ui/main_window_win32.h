#pragma once

#include "core/page_list.h"
#include "core/window_program.h"
#include "win32ui/page_view_win32.h"

#include <windows.h>

#include <functional>
#include <memory>

namespace netclock {

// The main window on Win32: the page list with 获取网络时间 beside it, the
// network-time and local-time boxes with 校对本机时间 beside them, the page
// view below, and the timer 时钟1. Created hidden with an empty title, its
// outer size and position as designed. Its events go to the window program
// (core/window_program.h); the controls' ids are below, so that tools find
// them.
class Win32MainWindow final : public ProgramWindow {
public:
    static constexpr wchar_t kClassName[] = L"NetclockMainWindow";
    static constexpr int kOuterWidth = 631;
    static constexpr int kOuterHeight = 359;
    static constexpr int kDesignedLeft = 50;
    static constexpr int kDesignedTop = 50;

    // Control ids, one a control of the form.
    static constexpr int kPageListId = 101;        // 组合框1
    static constexpr int kGetButtonId = 102;       // 按钮2 获取网络时间
    static constexpr int kNetworkLabelId = 103;    // 标签1 网络时间
    static constexpr int kLocalLabelId = 104;      // 标签2 本机时间
    static constexpr int kNetworkBoxId = 105;      // 编辑框1
    static constexpr int kLocalBoxId = 106;        // 编辑框2
    static constexpr int kCalibrateButtonId = 107; // 按钮1 校对本机时间
    static constexpr int kPageViewId = 108;        // 超文本浏览框1
    static constexpr UINT_PTR kTimerId = 1;        // 时钟1

    // Creates the window, hidden, with all its controls; the program gets
    // its events from attach() on.
    explicit Win32MainWindow(const PageList& pages);
    ~Win32MainWindow() override;
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    HWND handle() const { return m_window; }

    // Routes the window's events to `program`, and queues the created
    // event, which hands `arguments` to the program once the loop runs.
    void attach(WindowProgram& program, std::vector<Text> arguments);
    // Runs when the session ends, before the process is ended.
    void onSessionEnd(std::function<void()> handler) { m_sessionEnd = std::move(handler); }

    // TimeBoxes
    Text networkTimeText() const override;
    void setNetworkTimeText(const Text& text) override;
    void setLocalTimeText(const Text& text) override;
    // BackgroundWindow
    void hideWindow() override;
    void setTimerPeriod(int milliseconds) override;
    // ProgramWindow
    void showWindow() override;
    // BusyIndicator: both buttons disabled and the wait cursor over the window.
    void setBusy(bool busy) override;

    // The message that ends the program as closing the window does, for a
    // console control event from another thread.
    static constexpr UINT kEndMessage = WM_APP + 2;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    HWND control(int id) const { return GetDlgItem(m_window, id); }

    const PageList m_pages;
    HWND m_window = nullptr;
    std::unique_ptr<BrowserPageView> m_pageView;
    WindowProgram* m_program = nullptr;
    std::vector<Text> m_arguments;
    std::function<void()> m_sessionEnd;
    bool m_busy = false;
    HWND m_focusBeforeBusy = nullptr;
};

}  // namespace netclock
