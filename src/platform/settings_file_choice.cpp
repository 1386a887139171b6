#include "platform/settings_file.h"

#include "platform/trusted_directory.h"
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

std::string dropInDirectory(const std::string& settingsFile)
{
    return settingsFile + ".d";
}

bool loadSettings(const std::string& path, bool trustedOnly, Settings& settings, std::vector<std::string>& problems,
                  std::string* why, SettingsOrigins* origins)
{
    settings = builtInSettings();
    SettingsOrigins given;
    // Trusted only, nothing serves in place of a file that cannot be used;
    // else the built-in settings do, or the file is passed over.
    auto unusable = [&](const std::string& reason, const char* otherwise) {
        if (trustedOnly) {
            settings = builtInSettings();
            if (why)
                *why = reason;
            return false;
        }
        problems.push_back(reason + otherwise);
        return true;
    };

    bool absent = false;
    std::string text;
    std::string reason;
    if (readTrustedFile(path, trustedOnly, kLargestFile, text, &reason, &absent))
        readSettingsText(text, path, settings, given, problems);
    else if (!absent && !unusable(path + ": " + reason, "; the built-in settings count"))
        return false;

    // The drop-ins, each over the ones before.
    const std::string directory = dropInDirectory(path);
    std::vector<DirectoryFile> dropIns;
    if (!readTrustedDirectory(directory, trustedOnly, kDropInSuffix, kLargestFile, dropIns, &reason, &absent) &&
        !absent && !unusable(directory + ": " + reason, "; its files are not read"))
        return false;
    for (const DirectoryFile& file : dropIns) {
        if (!file.why.empty()) {
            if (!unusable(file.path + ": " + file.why, "; it is not read"))
                return false;
            continue;
        }
        readSettingsText(file.text, file.path, settings, given, problems);
    }
    finishSettings(settings, given, problems);
    if (origins)
        *origins = std::move(given);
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
