#include "settings/settings_file.h"

#include <cstdlib>

namespace netclock {

SettingsFileChoice chooseSettingsFile(bool holdsGainedRight)
{
    if (!holdsGainedRight) {
        if (const char* chosen = std::getenv(kSettingsFileVariable); chosen && *chosen)
            return {chosen, false};  // the caller's own file, read with the caller's own rights
    }
    return {machineSettingsFile(), holdsGainedRight || machineSettingsFileNeedsTrust()};
}

}  // namespace netclock
