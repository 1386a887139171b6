#include "settings/settings_file.h"

#include "netclock_config.h"
#include "platform/unique_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Settings loadSettings(const std::string& path, bool trustedOnly, std::vector<std::string>& problems)
{
    const Settings defaults = builtInSettings();
    auto refuse = [&](const std::string& why) {
        problems.push_back(path + ": " + why + "; the built-in settings count");
        return defaults;
    };
    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    const UniqueDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return defaults;
        return refuse(std::string("cannot be read: ") + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return refuse("not a regular file");
    if (trustedOnly && (status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return refuse("not used: it must be owned by root and not writable by group or others");

    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0)
            break;
        if (text.size() + static_cast<std::size_t>(got) > kLargestFile)
            return refuse("larger than " + std::to_string(kLargestFile / 1024) + " KiB");
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return parseSettings(text, path, defaults, problems);
}

}  // namespace netclock
