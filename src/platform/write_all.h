#pragma once

#include <string_view>

namespace netclock {

// Writes all of `bytes` to `fd`, going on after partial writes and
// interruptions. False when a write fails.
bool writeAll(int fd, std::string_view bytes);

}  // namespace netclock
