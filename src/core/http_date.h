#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace netclock {

// The moment an HTTP Date header names, in seconds since 1970-01-01 00:00
// UTC. Reads the form every server sends, "Sun, 06 Nov 1994 08:49:37 GMT",
// exactly (the weekday is not checked against the date); nothing for
// anything else.
std::optional<std::int64_t> httpDateSeconds(std::string_view value);

}  // namespace netclock
