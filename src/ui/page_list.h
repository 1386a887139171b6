#pragma once

#include "core/text.h"
#include "settings/settings.h"

#include <array>

namespace netclock {

// The pages offered by the page list, in order: the time service's home page
// (also the page view's first address), a web search portal and a calendar
// page. Complete plain-HTTP addresses, GBK.
using PageList = std::array<Text, 3>;

// The page list on the hosts of `settings`.
PageList pageListFor(const Settings& settings);

}  // namespace netclock
