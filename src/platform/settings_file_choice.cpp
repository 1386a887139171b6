#include "platform/settings_file.h"

#include "platform/trusted_file.h"

#include <cstdio>
#include <cstdlib>

namespace netclock {
namespace {

// A settings file holds a few lines; anything much larger is not one.
constexpr std::size_t kLargestFile = 64 * 1024;

}  // namespace

SettingsFileChoice chooseSettingsFile(bool holdsGainedRight)
{
    if (!holdsGainedRight) {
        if (const char* chosen = std::getenv(kSettingsFileVariable); chosen && *chosen)
            return {chosen, false};  // the caller's own file, read with the caller's own rights
    }
    return {machineSettingsFile(), holdsGainedRight || machineSettingsFileNeedsTrust()};
}

bool loadSettings(const std::string& path, bool trustedOnly, Settings& settings, std::vector<std::string>& problems,
                  std::string* why)
{
    settings = builtInSettings();
    bool absent = false;
    std::string text;
    std::string reason;
    if (readTrustedFile(path, trustedOnly, kLargestFile, text, &reason, &absent)) {
        settings = parseSettings(text, path, settings, problems);
        return true;
    }
    if (absent)
        return true;
    // Trusted only, nothing serves in place of a file that cannot be used;
    // else the built-in settings do.
    if (trustedOnly) {
        if (why)
            *why = path + ": " + reason;
        return false;
    }
    problems.push_back(path + ": " + reason + "; the built-in settings count");
    return true;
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
