// netclock-timepage: publishes this host's local date and time as the time
// page that netclock reads. See --help.

#include "netclock_config.h"
#include "platform/signal_pipe.h"
#include "timepage/process_setup.h"
#include "timepage/server_options.h"
#include "timepage/time_page_server.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void printError(const std::string& message)
{
    std::fprintf(stderr, "netclock-timepage: %s\n", message.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const netclock::ParsedServerOptions parsed = netclock::parseServerOptions(arguments);
    if (!parsed.error.empty()) {
        printError(parsed.error);
        std::fprintf(stderr, "Try 'netclock-timepage --help'.\n");
        return 2;
    }
    const netclock::ServerOptions& options = parsed.options;
    if (options.help) {
        std::fputs(netclock::serverUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs("netclock-timepage " NETCLOCK_VERSION "\n", stdout);
        return 0;
    }

    // SIGTERM, SIGINT and SIGHUP end the server loop.
    const int stop = netclock::terminationSignalDescriptor();
    if (stop < 0) {
        printError("cannot create a pipe");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    // As many connections as the open-file limit allows, raised first as
    // far as it may be.
    const netclock::ServerLimits defaults;
    const netclock::ServerLimits limits =
        netclock::fitToDescriptors(defaults, netclock::raiseDescriptorLimit(defaults));
    netclock::TimePageServer server(limits);
    // A socket unit binds the port (80) itself and passes the socket: then
    // --listen and --port do not apply, and no privilege is needed at all.
    std::string passedWrong;
    const int passed = netclock::socketFromServiceManager(passedWrong);
    if (!passedWrong.empty()) {
        printError(passedWrong);
        return 1;
    }
    if (passed >= 0) {
        if (const std::string refused = server.adopt(passed); !refused.empty()) {
            printError("cannot serve on the socket the service manager passed: " + refused);
            return 1;
        }
    } else if (const std::string failure = server.listen(options.listenAddress, options.port); !failure.empty()) {
        printError("cannot listen on " + options.listenAddress + " port " + std::to_string(options.port) + ": " +
                   failure);
        return 1;
    }
    // The port is bound: nothing below needs root or any capability.
    if (const std::string refused = netclock::dropPrivileges(options.user, options.keepRoot); !refused.empty()) {
        printError(refused);
        return 1;
    }
    // The one line the server ever writes; with --port 0 it is how a caller
    // learns the port.
    std::fprintf(stderr, "netclock-timepage: listening on %s port %d%s\n", server.address().c_str(), server.port(),
                 passed >= 0 ? " (a socket from the service manager)" : "");

    if (!server.run(stop)) {
        printError("the server loop failed");
        return 1;
    }
    return 0;
}
