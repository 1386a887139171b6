#pragma once

#include "ui/page_view.h"

namespace netclock {

// A factory that loads the page view module at `modulePath` on first use
// and makes the web view from it. Where the web view cannot be had, it makes
// a view that says why instead, in the same place:
// - the process runs as root and the web engine's sandbox has not been
//   turned off explicitly (QTWEBENGINE_DISABLE_SANDBOX=1): the web engine
//   would end the whole process; we never turn the sandbox off ourselves;
// - the module cannot be loaded.
PageViewFactory loadingPageViewFactory(const QString& modulePath);

// The module path of this build: the module's directory is given relative
// to the directory of the executable, and the file name without the
// system's prefix and suffix (QLibrary adds them).
QString defaultPageViewModulePath();

// True when the web engine may start in this process (see above).
bool webEngineMayStart();

}  // namespace netclock
