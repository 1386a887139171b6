/*
 * Builds the page list's three plain-HTTP addresses, each from a host and a fixed path.
 */
#include "core/page_list.h"

#include <string>

namespace netclock {

PageList pageListFor(std::string_view timeHost, std::string_view searchHost, std::string_view calendarHost)
{
    // Each host is pasted in as given, port included.
    return {
        Text("http://" + std::string(timeHost) + "/"),
        Text("http://" + std::string(searchHost) + "/more/"),
        Text("http://" + std::string(calendarHost) + "/calendar/calendar.htm"),
    };
}

}  // namespace netclock
