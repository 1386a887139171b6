// netclock-timepage: publishes this host's local date and time as the time
// page that netclock reads. See --help.

#include "netclock_config.h"
#include "timepage/process_setup.h"
#include "timepage/server_options.h"
#include "timepage/time_page_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int g_stopWriteFd = -1;

// Wakes the server loop; write() is safe in a signal handler.
void requestStop(int)
{
    const int savedErrno = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_stopWriteFd, &byte, 1);
    errno = savedErrno;
}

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

    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        printError("cannot create a pipe");
        return 1;
    }
    g_stopWriteFd = stopPipe[1];
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // As many connections as the open-file limit allows, raised first as
    // far as it may be.
    const netclock::ServerLimits defaults;
    const netclock::ServerLimits limits =
        netclock::fitToDescriptors(defaults, netclock::raiseDescriptorLimit(defaults));
    netclock::TimePageServer server(limits);
    const std::string failure = server.listen(options.listenAddress, options.port);
    if (!failure.empty()) {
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
    std::fprintf(stderr, "netclock-timepage: listening on %s port %d\n", options.listenAddress.c_str(),
                 server.port());

    if (!server.run(stopPipe[0])) {
        printError("the server loop failed");
        return 1;
    }
    return 0;
}
