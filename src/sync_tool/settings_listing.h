#pragma once

#include "settings/settings.h"

#include <string>

namespace netclock {

// The settings in use as --settings shows them, grouped by where each
// value came from: "# built in" first, then "# FILE" for each file that
// gave one, in the order they were read (the main file, then its drop-ins
// by name). Each setting is a line "key = value", or with `keyValue`
// "key=value" (the form netclock reads back, core/sync_report.h): the
// "#" lines are comments to a reader of either.
std::string settingsListing(const Settings& settings, const SettingsOrigins& origins, bool keyValue);

}  // namespace netclock
