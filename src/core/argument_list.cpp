/*
 * Takes the arguments by value and moves them in, replacing any earlier content.
 */
#include "core/argument_list.h"

namespace netclock {

void ArgumentList::fill(std::vector<Text> arguments)
{
    m_items = std::move(arguments);
}

}  // namespace netclock
