// netclock-http: makes one request for netclock and writes the body to
// standard output. netclock starts it for every request (ProcessHttpClient),
// so that libcurl is never resident in the program itself.
//   netclock-http URL CONNECT_MS TOTAL_MS MAX_BODY_BYTES
// Exit code 0 when the body (possibly empty: no response) was written in
// full, 1 when it could not be, 2 for a command line it does not accept.

#include "platform/curl_http_client.h"
#include "platform/write_all.h"

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// A whole decimal number, nothing else.
template <typename Number>
bool parse(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char* argv[])
{
    long long connectMs = 0;
    long long totalMs = 0;
    std::size_t maxBodyBytes = 0;
    if (argc != 5 || !parse(argv[2], connectMs) || !parse(argv[3], totalMs) || !parse(argv[4], maxBodyBytes)
        || connectMs < 0 || totalMs < 0) {
        std::fputs("usage: netclock-http URL CONNECT_MS TOTAL_MS MAX_BODY_BYTES\n", stderr);
        return 2;
    }
    // A reader that went away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    netclock::CurlHttpClient http{std::chrono::milliseconds(connectMs), std::chrono::milliseconds(totalMs),
                                  maxBodyBytes};
    return netclock::writeAll(STDOUT_FILENO, http.get(argv[1])) ? 0 : 1;
}
