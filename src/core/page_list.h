#pragma once

#include "core/text.h"

#include <array>
#include <string_view>

namespace netclock {

// The pages offered by the page list, in order: the time service's home page
// (also the page view's first address), a web search portal and a calendar
// page. Complete plain-HTTP addresses, GBK.
using PageList = std::array<Text, 3>;

// The page list on these hosts (HOST or HOST:PORT each).
PageList pageListFor(std::string_view timeHost, std::string_view searchHost, std::string_view calendarHost);

}  // namespace netclock
