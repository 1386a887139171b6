/*
 * Names the build-configured machine settings file, which alone demands no trusted read.
 */
#include "platform/settings_file.h"

#include "netclock_config.h"

namespace netclock {

std::string machineSettingsFile()
{
    return NETCLOCK_SETTINGS_FILE;
}

bool machineSettingsFileNeedsTrust()
{
    return false;
}

}  // namespace netclock
