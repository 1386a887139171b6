// Placeholder so the skeleton links; the real clock operations replace it.
#include "platform/posix_system_clock.h"

namespace netclock {

DateTime PosixSystemClock::now() const { return kSentinelDate; }
bool PosixSystemClock::set(DateTime) { return false; }

}  // namespace netclock
