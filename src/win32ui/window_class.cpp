/*
 * Registers a window class for this program's module from a procedure, a background colour and an
 * optional icon resource. Registration failures are ignored, so registering an existing name again
 * still returns the name.
 */
#include "win32ui/window_class.h"

namespace netclock {

const wchar_t* registerWindowClass(const wchar_t* name, WNDPROC procedure, int background, int icon)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Win32 takes a system colour as a brush by its COLOR_ index plus one; for example,
    // COLOR_WINDOW (5) becomes brush value 6.
    if (background >= 0)
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1));
    // Loads the large and small icons at the system's sizes for each.
    if (icon) {
        windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon), IMAGE_ICON,
                                                          GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
        windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon), IMAGE_ICON,
                                                            GetSystemMetrics(SM_CXSMICON),
                                                            GetSystemMetrics(SM_CYSMICON), 0));
    }
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
    return name;
}

}  // namespace netclock
