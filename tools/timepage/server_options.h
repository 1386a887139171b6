#pragma once

#include <string>
#include <vector>

namespace netclock {

// The command line of netclock-timepage.
struct ServerOptions {
    std::string listenAddress = "127.0.0.1";  // a numeric IPv4 or IPv6 address, without brackets
    int port = 8080;                          // 0 lets the system choose a free port
    // Started as root (as binding port 80 needs), the server becomes this
    // user after binding, unless keepRoot.
    std::string user = "nobody";
    bool keepRoot = false;
    bool help = false;
    bool version = false;
};

struct ParsedServerOptions {
    ServerOptions options;
    std::string error;  // empty when the arguments were understood; else one line for the user
};

// Reads the arguments after the program's name: --listen ADDRESS,
// --port N, --user NAME (also written --listen=ADDRESS, --port=N,
// --user=NAME), --keep-root, --help and --version. The address must be
// numeric, so that starting the server never waits for a name lookup; an
// IPv6 address may be given in brackets. --user and --keep-root exclude
// each other.
ParsedServerOptions parseServerOptions(const std::vector<std::string>& arguments);

// The text --help prints.
std::string serverUsage();

}  // namespace netclock
