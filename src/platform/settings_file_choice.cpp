#include "settings/settings_file.h"

#include <cstdio>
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

Settings windowSettings(const std::optional<Settings>& told)
{
    if (told)
        return *told;
    const SettingsFileChoice file = chooseSettingsFile(false);
    std::vector<std::string> problems;
    Settings settings;
    std::string why;
    if (!loadSettings(file.path, file.trustedOnly, settings, problems, &why))
        problems.push_back(why + "; the built-in settings count");
    for (const std::string& problem : problems)
        std::fprintf(stderr, "netclock: %s\n", problem.c_str());
    return settings;
}

}  // namespace netclock
