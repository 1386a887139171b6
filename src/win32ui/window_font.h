#pragma once

#include <windows.h>

namespace netclock {

// The font of the program's controls and boxes: the system's message font,
// made once and kept for the process's life.
HFONT windowFont();

}  // namespace netclock
