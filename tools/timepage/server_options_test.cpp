/*
 * Checks parseServerOptions with table-driven cases: the defaults with no arguments, the accepted
 * forms of address, port, user and the flags, and the exact one-line error for each refused input.
 * Each row runs under SCOPED_TRACE with its printed arguments, so a failing expectation names its
 * row. Every accepting case also requires an empty error, so a value read correctly alongside a
 * stray error still fails.
 */
#include "timepage/server_options.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

TEST(ServerOptions, DefaultsToLoopbackPort8080)
{
    // With an empty vector the parsing loop never runs, so this shows the ServerOptions
    // initialisers and that the check after the loop does not fire on defaults.
    const ParsedServerOptions parsed = parseServerOptions({});
    EXPECT_EQ("", parsed.error);
    EXPECT_EQ("127.0.0.1", parsed.options.listenAddress);
    EXPECT_EQ(8080, parsed.options.port);
    EXPECT_FALSE(parsed.options.help);
}

TEST(ServerOptions, ReadsAddressesPortsAndHelp)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* address;
        int port;
        bool help;
    };
    // These cases cover both value forms, bracket stripping ('[::]' stored as '::'), either
    // argument order, the highest port, and leading zeros, which parsePort reads as decimal
    // ('00080' is port 80).
    const Case kCases[] = {
        {{"--listen", "0.0.0.0", "--port", "80"}, "0.0.0.0", 80, false},
        {{"--listen=::1", "--port=0"}, "::1", 0, false},
        {{"--listen", "[::]"}, "::", 8080, false},
        {{"--port", "65535", "--listen", "192.0.2.10"}, "192.0.2.10", 65535, false},
        {{"--port", "00080"}, "127.0.0.1", 80, false},
        {{"--help"}, "127.0.0.1", 8080, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ParsedServerOptions parsed = parseServerOptions(c.arguments);
        EXPECT_EQ("", parsed.error);
        EXPECT_EQ(c.address, parsed.options.listenAddress);
        EXPECT_EQ(c.port, parsed.options.port);
        EXPECT_EQ(c.help, parsed.options.help);
    }
}

TEST(ServerOptions, ReadsWhoToRunAsAndVersion)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* user;
        bool keepRoot;
        bool version;
    };
    // '--keep-root' alone is accepted and leaves user at 'nobody', because only an explicit --user
    // conflicts with it.
    const Case kCases[] = {
        {{}, "nobody", false, false},
        {{"--user", "www-data"}, "www-data", false, false},
        {{"--user=daemon", "--port", "80"}, "daemon", false, false},
        {{"--keep-root", "--listen", "0.0.0.0"}, "nobody", true, false},
        {{"--version"}, "nobody", false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ParsedServerOptions parsed = parseServerOptions(c.arguments);
        EXPECT_EQ("", parsed.error);
        EXPECT_EQ(c.user, parsed.options.user);
        EXPECT_EQ(c.keepRoot, parsed.options.keepRoot);
        EXPECT_EQ(c.version, parsed.options.version);
    }
}

TEST(ServerOptions, RefusesWhatItCannotUseWithOneLine)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // Each row expects the whole message, with the argument quoted as written: '--port=' reports
    // '', and a twenty-digit port is quoted in full because parsePort rejects it by length before
    // stoi. The conflict between --user and --keep-root is tested in both orders.
    const Case kCases[] = {
        {{"--verbose"}, "unknown argument '--verbose'"},
        {{"8080"}, "unknown argument '8080'"},
        {{"--help=yes"}, "unknown argument '--help=yes'"},
        {{"--port"}, "option '--port' needs a value"},
        {{"--listen"}, "option '--listen' needs a value"},
        {{"--port", "65536"}, "'--port' takes a number from 0 to 65535, not '65536'"},
        {{"--port", "-1"}, "'--port' takes a number from 0 to 65535, not '-1'"},
        {{"--port", "80x"}, "'--port' takes a number from 0 to 65535, not '80x'"},
        {{"--port="}, "'--port' takes a number from 0 to 65535, not ''"},
        {{"--port", "99999999999999999999"}, "'--port' takes a number from 0 to 65535, not '99999999999999999999'"},
        {{"--listen", "localhost"}, "'--listen' takes a numeric IPv4 or IPv6 address, not 'localhost'"},
        {{"--listen", "127.0.0.256"}, "'--listen' takes a numeric IPv4 or IPv6 address, not '127.0.0.256'"},
        {{"--listen", "[127.0.0.1"}, "'--listen' takes a numeric IPv4 or IPv6 address, not '[127.0.0.1'"},
        {{"--user"}, "option '--user' needs a value"},
        {{"--user="}, "'--user' takes a user name, not ''"},
        {{"--keep-root=yes"}, "unknown argument '--keep-root=yes'"},
        {{"--version=2"}, "unknown argument '--version=2'"},
        {{"--user", "daemon", "--keep-root"}, "'--user' and '--keep-root' cannot go together"},
        {{"--keep-root", "--user=nobody"}, "'--user' and '--keep-root' cannot go together"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Only the error is compared; what the options hold after a refusal is left unchecked.
        EXPECT_EQ(c.error, parseServerOptions(c.arguments).error);
    }
}

}  // namespace
}  // namespace netclock
