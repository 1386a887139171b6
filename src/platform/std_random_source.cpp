/*
 * Gives uniform integers from low to high, both included, from one engine seeded at construction.
 */
#include "platform/std_random_source.h"

namespace netclock {

StdRandomSource::StdRandomSource() : m_engine(std::random_device{}()) {}

int StdRandomSource::uniform(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(m_engine);
}

}  // namespace netclock
