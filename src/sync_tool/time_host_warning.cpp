/*
 * Decides whether a time_host needs a warning because any local user could answer it. The port is
 * split off (after "]" for bracketed IPv6, else after the last colon) and parsed, defaulting to
 * 80; a warning is given only for a port above 1023 on a loopback host.
 */
#include "sync_tool/time_host_warning.h"

#include <charconv>

namespace netclock {
namespace {

// Only localhost names, two spellings of ::1, and digits-and-dots 127.* addresses (optionally
// ::ffff:-mapped) count as loopback.
bool isLoopback(std::string_view host)
{
    if (host == "localhost" || host.ends_with(".localhost"))
        return true;
    if (host == "::1" || host == "0:0:0:0:0:0:0:1")
        return true;
    // 127.0.0.0/8, also written as an IPv4-mapped IPv6 address.
    for (const std::string_view prefix : {"::ffff:", "::FFFF:"})
        if (host.starts_with(prefix))
            host.remove_prefix(prefix.size());
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::string unprivilegedLoopbackWarning(std::string_view timeHost)
{
    std::string_view host = timeHost;
    std::string_view port;
    if (host.starts_with("[")) {
        const std::size_t close = host.find(']');
        // An unclosed bracket, a non-numeric port or an out-of-range port gives no warning.
        if (close == std::string_view::npos)
            return {};
        if (close + 1 < host.size() && host[close + 1] == ':')
            port = host.substr(close + 2);
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    unsigned number = 80;
    if (!port.empty() && std::from_chars(port.data(), port.data() + port.size(), number).ec != std::errc())
        return {};
    if (number <= 1023 || !isLoopback(host))
        return {};
    return "the time service " + std::string(timeHost) + " is on this machine at port " + std::to_string(number) +
           ", which any user may take while its server is down and answer with any time; serve it on port 80 "
           "(netclock-timepage.service does)";
}

}  // namespace netclock
