#pragma once

// One libcurl transfer, for both libcurl clients: its state, how a GET is
// set up on an easy handle, and its failure put in words. Internal to the
// http library.

#include "core/http_client.h"
#include "http/request_limits.h"

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace netclock {

// True once libcurl is set up for this process (done on the first call).
bool curlReady();

struct CurlTransfer {
    CURL* handle = nullptr;
    std::string body;
    std::size_t maxBodyBytes = 0;
    bool tooLarge = false;
    std::string date;
    std::string age;
    // HTTPS: the PEM text of CA certificates trusted besides the system's.
    const std::string* extraCaPem = nullptr;
    bool https = false;
    // HTTPS: the verified chain's validity, read when an answer begins
    // (seconds since 1970 UTC); verified stays false when there was none.
    bool verified = false;
    std::int64_t validFrom = 0;
    std::int64_t validUntil = 0;
    char errorText[CURL_ERROR_SIZE] = {};
};

// Sets up `transfer.handle` for a GET of `url` within `limits`: plain HTTP
// for an http:// URL, verified HTTPS for an https:// one, redirects within
// the same scheme. False when libcurl refused a setting.
bool configureGet(CurlTransfer& transfer, const std::string& url, const RequestLimits& limits);

// The response once the transfer ended with `code`: the body, status and
// Date header, or no response and why.
HttpResponse responseOf(CurlTransfer& transfer, CURLcode code, const RequestLimits& limits);

}  // namespace netclock
