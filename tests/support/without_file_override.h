#pragma once

#include <functional>
#include <optional>
#include <string>

namespace netclock::test {

// Runs `work` in a forked child that has given up the capabilities that let
// root pass over file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
// CAP_FOWNER), so that a read-only directory or file is read-only for it, as
// for an ordinary user, even when the tests run as root. Returns what `work`
// returned; nullopt when the child could not give them up or did not end
// normally. `work` must not use test assertions: they would be lost with the
// child. Call it only while the process has a single thread.
std::optional<std::string> runWithoutFileOverride(const std::function<std::string()>& work);

}  // namespace netclock::test
