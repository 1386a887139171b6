#pragma once

#include <QIcon>

namespace netclock {

// The program's icon, a sheet of paper under a magnifying glass, in all its
// eleven images (icons/netclock.ico, drawn by icons/make_icon.py).
QIcon appIcon();

}  // namespace netclock
