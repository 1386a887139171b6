#pragma once

#include <windows.h>

namespace netclock {

// Registers one of the program's window classes, with the arrow cursor and
// `background` (a COLOR_ index, or -1 for none); `icon` may be 0 (none) or
// a resource number of the program's icons. Registering a name again does
// nothing. Returns the name.
const wchar_t* registerWindowClass(const wchar_t* name, WNDPROC procedure, int background, int icon = 0);

}  // namespace netclock
