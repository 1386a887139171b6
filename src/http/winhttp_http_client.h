#pragma once

#include "core/http_client.h"
#include "http/request_limits.h"

#include <cstdint>

namespace netclock {

// HttpClient on Windows' WinHTTP, synchronous, on the calling thread: the
// same contract and limits as the libcurl client.
//
// A plain GET with Host and "Accept: */*" only: no user agent, credentials
// or cookies, and a new connection for every request. The proxy is the
// system's, as Windows users set it (WinHTTP's automatic proxy: the
// Internet settings, a proxy script, or the machine's WinHTTP proxy).
// Redirects are followed by this client, not by WinHTTP, so that each one
// is checked: plain HTTP only (HTTPS only, from getVerified()), at most
// five. The time limits hold for the
// whole request: every wait is given what is left of them.
//
// winhttp.dll is loaded from the system directory only, never from beside
// the program, where whoever can write there could put a library of their
// own.
class WinHttpClient final : public HttpClient {
public:
    explicit WinHttpClient(RequestLimits limits = {});

    HttpResponse get(const std::string& url) override;

    // For an https:// URL, an HTTPS peer that the system verified (chain
    // and host name: a fault there gives no response, and the error says
    // so), dates aside: the seconds since 1970 (UTC) its chain's validity
    // overlaps, for the caller to judge the time answered against. Its
    // redirects stay HTTPS. Any other URL as get().
    struct PeerValidity {
        bool verified = false;
        std::int64_t validFrom = 0;
        std::int64_t validUntil = 0;
    };
    HttpResponse getVerified(const std::string& url, PeerValidity& peer);

private:
    HttpResponse fetch(const std::string& url, bool secure, PeerValidity& peer);

    RequestLimits m_limits;
};

}  // namespace netclock
