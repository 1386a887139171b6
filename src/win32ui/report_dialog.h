#pragma once

#include "core/report_box.h"

#include <windows.h>

#include <string>

namespace netclock {

// The report box on Win32: a small modal box of its own with the report
// and one 确定 button, titled 网络校时. While it is open, a later report
// replaces its text and the box grows to fit: there is never more than one
// box. (A system message box can neither change its text nor grow.) The
// text is the static with id 65535 and the button id IDOK, as in a system
// message box, so that tools read both alike.
class Win32ReportBox final : public ReportBox {
public:
    static constexpr wchar_t kClassName[] = L"NetclockReportBox";
    static constexpr int kTextId = 65535;

    // `owner`: the window the box belongs to, disabled while the box is
    // open when it is visible.
    void setOwner(HWND owner) { m_owner = owner; }

    void show(const Text& message) override;

    // The box's texts, on the window boundary: 网络校时 and 确定.
    static const wchar_t* title();

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void fit(const std::wstring& text);
    void close();

    HWND m_owner = nullptr;
    HWND m_box = nullptr;
    HWND m_text = nullptr;
    HWND m_button = nullptr;
    HFONT m_font = nullptr;
};

}  // namespace netclock
