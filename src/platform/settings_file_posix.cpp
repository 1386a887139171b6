#include "settings/settings_file.h"

#include "netclock_config.h"
#include "platform/trusted_file.h"

namespace netclock {
namespace {

// A settings file holds a few lines; anything much larger is not one.
constexpr std::size_t kLargestFile = 64 * 1024;

}  // namespace

std::string machineSettingsFile()
{
    return NETCLOCK_SETTINGS_FILE;
}

bool machineSettingsFileNeedsTrust()
{
    return false;
}

bool loadSettings(const std::string& path, bool trustedOnly, Settings& settings, std::vector<std::string>& problems,
                  std::string* why)
{
    settings = builtInSettings();
    // Trusted only, nothing serves in place of a file that cannot be used;
    // else the built-in settings do.
    auto refuse = [&](const std::string& reason) {
        if (trustedOnly) {
            if (why)
                *why = path + ": " + reason;
            return false;
        }
        problems.push_back(path + ": " + reason + "; the built-in settings count");
        return true;
    };
    bool absent = false;
    std::string text;
    std::string reason;
    if (!readTrustedFile(path, trustedOnly, kLargestFile, text, reason, &absent))
        return absent ? true : refuse(reason);
    settings = parseSettings(text, path, settings, problems);
    return true;
}

}  // namespace netclock
