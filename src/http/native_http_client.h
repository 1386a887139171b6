#pragma once

// The HttpClient on the system this is built for.
#ifdef _WIN32
#include "http/winhttp_http_client.h"
#else
#include "http/curl_http_client.h"
#endif

namespace netclock {

#ifdef _WIN32
using NativeHttpClient = WinHttpClient;
#else
using NativeHttpClient = CurlHttpClient;
#endif

}  // namespace netclock
