/*
 * Joins each configured host into its fixed address, in the order the page list shows.
 */
#include "ui/page_list.h"

namespace netclock {

PageList pageListFor(const Settings& settings)
{
    return {
        Text("http://" + settings.timeHost + "/"),
        Text("http://" + settings.searchHost + "/more/"),
        Text("http://" + settings.calendarHost + "/calendar/calendar.htm"),
    };
}

}  // namespace netclock
