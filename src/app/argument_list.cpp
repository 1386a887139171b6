/*
 * Keeps only the first list given to fill(); later calls are ignored.
 */
#include "app/argument_list.h"

namespace netclock {

void ArgumentList::fill(std::vector<Text> arguments)
{
    if (m_filled)
        return;
    m_filled = true;
    m_items = std::move(arguments);
}

}  // namespace netclock
