#include "sync_tool/settings_listing.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace netclock {
namespace {

// A file's name on one line: a control character in it shows as "?".
std::string oneLine(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

}  // namespace

std::string settingsListing(const Settings& settings, const SettingsOrigins& origins, bool keyValue)
{
    const std::string separator = keyValue ? "=" : " = ";
    // Every setting's lines, in the order of the settings file's keys.
    std::vector<std::pair<std::string, std::string>> lines = {
        {kTimeHostKey, settings.timeHost},
        {kSearchHostKey, settings.searchHost},
        {kCalendarHostKey, settings.calendarHost},
        {kPreciseKey, settings.precise ? "yes" : "no"},
        {kStepThresholdKey, formatSeconds(settings.stepThresholdNs)},
        {kMaxStepKey, formatMaxStep(settings.maxStepNs)},
    };
    for (const std::string& service : settings.timeServices)
        lines.emplace_back(kTimeServiceKey, service);
    if (settings.minAgree > 0)
        lines.emplace_back(kMinAgreeKey, std::to_string(settings.minAgree));
    if (!settings.caFile.empty())
        lines.emplace_back(kCaFileKey, settings.caFile);
    if (!settings.metricsFile.empty())
        lines.emplace_back(kMetricsFileKey, settings.metricsFile);

    const auto sourceOf = [&origins](const std::string& key) {
        const auto found = origins.find(key);
        return found == origins.end() ? std::string() : found->second;
    };
    // The files in the order they were read: the main file's name is the
    // start of its drop-ins' paths, and they were read by name.
    std::vector<std::string> sources = {std::string()};
    for (const auto& [key, source] : origins)
        sources.push_back(source);
    std::sort(sources.begin() + 1, sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());

    std::string listing;
    for (const std::string& source : sources) {
        std::string group;
        for (const auto& [key, value] : lines) {
            if (sourceOf(key) == source)
                group += key + separator + value + "\n";
        }
        if (!group.empty())
            listing += "# " + (source.empty() ? std::string("built in") : oneLine(source)) + "\n" + group;
    }
    return listing;
}

}  // namespace netclock
