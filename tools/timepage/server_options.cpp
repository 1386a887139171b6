/*
 * Turns the program's argument list into ServerOptions one argument at a time. It stops at the
 * first argument it cannot use and puts a one-line message in the result's error. The options keep
 * whatever was read before that point. A value-taking option may carry its value after '=' or in
 * the next argument, while the three flags take none. The port and the address are checked here,
 * the port as plain decimal digits and the address through inet_pton, so the values handed on are
 * already usable.
 */
#include "timepage/server_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace netclock {
namespace {

bool isNumericAddress(const std::string& address)
{
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

bool parsePort(const std::string& text, int& port)
{
    // Allowing at most five digits and nothing else means stoi can neither throw nor overflow, and
    // any sign is refused: '-1' and '99999999999999999999' fail here, while '00080' passes and
    // reads as 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::stoi(text);
    // Five digits still reach 99999, so this check refuses 65536 to 99999.
    if (value > 65535)
        return false;
    port = value;
    return true;
}

}  // namespace

ParsedServerOptions parseServerOptions(const std::vector<std::string>& arguments)
{
    ParsedServerOptions parsed;
    ServerOptions& options = parsed.options;
    bool userGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool hasValue = false;
        // Only an argument starting with "--" is split, at its first '=': '--listen=::1' gives
        // name '--listen' and value '::1', and '--port=' gives an empty value that the port check
        // then refuses.
        if (const std::size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }

        // A flag matches only without '=', so '--help=yes' falls through to the unknown-argument
        // error with the whole argument quoted.
        if (!hasValue) {
            bool* flag = name == "--help"        ? &options.help
                         : name == "--version"   ? &options.version
                         : name == "--keep-root" ? &options.keepRoot
                                                 : nullptr;
            if (flag != nullptr) {
                *flag = true;
                continue;
            }
        }
        if (name != "--listen" && name != "--port" && name != "--user") {
            parsed.error = "unknown argument '" + arguments[i] + "'";
            return parsed;
        }
        if (!hasValue) {
            // An option that takes a value cannot be the last argument; otherwise the next
            // argument is taken as its value, even if it starts with "--".
            if (i + 1 == arguments.size()) {
                parsed.error = "option '" + name + "' needs a value";
                return parsed;
            }
            value = arguments[++i];
        }

        if (name == "--port") {
            if (!parsePort(value, options.port)) {
                parsed.error = "'--port' takes a number from 0 to 65535, not '" + value + "'";
                return parsed;
            }
        } else if (name == "--user") {
            if (value.empty()) {
                parsed.error = "'--user' takes a user name, not ''";
                return parsed;
            }
            options.user = value;
            userGiven = true;
        } else {
            std::string address = value;
            if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
                address = address.substr(1, address.size() - 2);
            if (!isNumericAddress(address)) {
                parsed.error = "'--listen' takes a numeric IPv4 or IPv6 address, not '" + value + "'";
                return parsed;
            }
            options.listenAddress = address;
        }
    }
    // This is checked after the loop, so argument order does not matter. userGiven is needed
    // because user always holds a default ('nobody'), and only an explicit --user conflicts with
    // --keep-root.
    if (userGiven && options.keepRoot)
        parsed.error = "'--user' and '--keep-root' cannot go together";
    return parsed;
}

std::string serverUsage()
{
    // The defaults named in this text repeat the initialisers of ServerOptions and must change
    // with them.
    return "Usage: netclock-timepage [--listen ADDRESS] [--port N]\n"
           "                         [--user NAME | --keep-root]\n"
           "       netclock-timepage --help | --version\n"
           "Publishes this host's local date and time as the time page that netclock reads.\n"
           "\n"
           "  --listen ADDRESS  numeric IPv4 or IPv6 address to listen on (default 127.0.0.1;\n"
           "                    0.0.0.0 or :: for every address of this host)\n"
           "  --port N          TCP port (default 8080; netclock itself asks port 80;\n"
           "                    0 picks a free port and names it on the start-up line)\n"
           "  --user NAME       started as root (as port 80 needs), become this user and\n"
           "                    its group once the port is bound (default nobody)\n"
           "  --keep-root       started as root, stay root and keep every capability\n"
           "  --help            show this text and exit\n"
           "  --version         show the version and exit\n"
           "\n"
           "Whoever starts it, it gives up every capability once the port is bound.\n";
}

}  // namespace netclock
