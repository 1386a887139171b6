#pragma once

#include <string>
#include <string_view>

namespace netclock {

// A time service as the settings name it: either HOST[:PORT] (the time page
// http://HOST/?N, N a fresh random number for every request) or a whole
// http:// or https:// URL, asked exactly as given.

// True for the URL form ("http://..." or "https://...").
bool isServiceUrl(std::string_view service);

// True for "https://...": its answer counts only from a verified peer.
bool isHttpsService(std::string_view service);

// The URL one request asks: "http://HOST/?<query>" for the host form; the
// URL itself for the URL form ("/" added when it has no path).
std::string serviceRequestUrl(std::string_view service, int query);

// HOST[:PORT] of either form: what the window's home page is made from.
std::string serviceAuthority(std::string_view service);

}  // namespace netclock
