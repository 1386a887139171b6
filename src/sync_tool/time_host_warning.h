#pragma once

#include <string>
#include <string_view>

namespace netclock {

// What netclock-sync says when a time service it trusts with the clock can
// be answered by anyone: a service on this machine (localhost, 127.0.0.0/8,
// ::1) at a port above 1023, which any local user may bind while the real
// server is down, and then answer with any time. `timeHost` is a valid
// time_host value (HOST, HOST:PORT, [IPv6], [IPv6]:PORT; port 80 when none
// is named). Empty when there is nothing to say; else one line, without
// the program's name.
std::string unprivilegedLoopbackWarning(std::string_view timeHost);

}  // namespace netclock
