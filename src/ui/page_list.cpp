#include "ui/page_list.h"

#include "netclock_config.h"

namespace netclock {

PageList defaultPageList()
{
    return {
        Text("http://" NETCLOCK_TIME_HOST "/"),
        Text("http://" NETCLOCK_SEARCH_HOST "/more/"),
        Text("http://" NETCLOCK_CALENDAR_HOST "/calendar/calendar.htm"),
    };
}

}  // namespace netclock
