/*
 * Filters the environment down to display, locale, scaling, input-method and accessibility
 * settings. kept() matches each entry's name against a fixed list or the LC_ prefix;
 * keepOnlyCallerSettingsToKeep copies environ, clears it and sets the kept entries again.
 */
#include "app/caller_settings.h"

#include <sys/auxv.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace netclock {
namespace {

// Names match exactly and case-sensitively, so look-alikes such as DISPLAY_HELPER, XDISPLAY or
// display are dropped.
constexpr std::string_view kKeptNames[] = {
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
    "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE",
    "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI",
    "QT_IM_MODULE", "XMODIFIERS", "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
};

bool kept(std::string_view entry)
{
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view name = entry.substr(0, equals);
    // LC_ALL and the locale categories; glibc itself refuses locale paths
    // in this mode.
    if (name.starts_with("LC_") && name.size() > 3)
        return true;
    for (std::string_view keptName : kKeptNames) {
        if (name == keptName)
            return true;
    }
    return false;
}

}  // namespace

bool startedWithGainedRights()
{
    return ::getauxval(AT_SECURE) != 0;
}

std::vector<std::string> callerSettingsToKeep(const std::vector<std::string>& environment)
{
    std::vector<std::string> result;
    for (const std::string& entry : environment) {
        if (kept(entry))
            result.push_back(entry);
    }
    return result;
}

void keepOnlyCallerSettingsToKeep()
{
    std::vector<std::string> current;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        current.emplace_back(*entry);
    // The entries are copied out first, because clearenv() empties environ before the kept entries
    // are set again.
    const std::vector<std::string> keep = callerSettingsToKeep(current);
    ::clearenv();
    for (const std::string& entry : keep) {
        // kept() passes only entries containing '=', so equals + 1 stays in range; an empty value
        // such as DISPLAY= is set as empty.
        const auto equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
}

}  // namespace netclock
