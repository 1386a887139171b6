/*
 * Checks unprivilegedLoopbackWarning against a table of hosts: only this machine (127/8,
 * localhost, ::1 or its IPv4-mapped form) with a port of 1024 or more is warned about. No port, a
 * lower port, or any other host gives an empty string, and the full wording is pinned for one
 * case.
 */
#include "sync_tool/time_host_warning.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

TEST(TimeHostWarning, NamesOnlyAServiceOnThisMachineAtAPortAnyUserMayBind)
{
    struct Case {
        const char* timeHost;
        bool warned;
    };
    const Case kCases[] = {
        {"127.0.0.1:8080", true},
        {"127.1.2.3:1024", true},
        {"localhost:8080", true},
        {"[::1]:8080", true},
        {"[::ffff:127.0.0.1]:65535", true},
        // Below 1024 only root (or CAP_NET_BIND_SERVICE) binds.
        {"127.0.0.1", false},
        {"127.0.0.1:80", false},
        {"127.0.0.1:1023", false},
        {"[::1]", false},
        {"localhost:443", false},
        // Not this machine: what any local user may bind does not matter there.
        {"192.0.2.10:8080", false},
        {"[2001:db8::10]:8080", false},
        {"time.example.org:8080", false},
        {"127.example.org:8080", false},
        {"128.0.0.1:8080", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.timeHost);
        const std::string warning = unprivilegedLoopbackWarning(c.timeHost);
        // On a mismatch the warning text is printed, to show what was said.
        EXPECT_EQ(c.warned, !warning.empty()) << warning;
    }
    EXPECT_EQ("the time service 127.0.0.1:8080 is on this machine at port 8080, which any user may take while its "
              "server is down and answer with any time; serve it on port 80 (netclock-timepage.service does)",
              unprivilegedLoopbackWarning("127.0.0.1:8080"));
}

}  // namespace
}  // namespace netclock
