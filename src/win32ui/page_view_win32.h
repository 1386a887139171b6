#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace netclock {

// The page view on Win32: the system's web browser control, hosted in a
// child window of its own. It is made with a first address and told later
// addresses; nothing is read back from it and none of its events handled.
class BrowserPageView {
public:
    static constexpr wchar_t kClassName[] = L"NetclockPageView";

    // The child window that holds the control, in `parent` at the given
    // client rectangle, with control id `id`. The control itself is made
    // by open().
    BrowserPageView(HWND parent, int id, int left, int top, int width, int height);
    ~BrowserPageView();
    BrowserPageView(const BrowserPageView&) = delete;
    BrowserPageView& operator=(const BrowserPageView&) = delete;

    HWND window() const { return m_window; }

    // Starts OLE on this thread and makes the control, once, and opens
    // `address` in it. Later calls do nothing. OLE ends with the page view.
    void open(const std::wstring& address);
    // Loads and shows the page at `address`, taken as it is; returns at once.
    void setAddress(const std::wstring& address);

private:
    class Site;

    HWND m_window = nullptr;
    std::unique_ptr<Site> m_site;
    bool m_oleStarted = false;
};

}  // namespace netclock
