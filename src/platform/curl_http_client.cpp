// Placeholder so the skeleton links; the libcurl GET replaces it.
#include "platform/curl_http_client.h"

namespace netclock {

std::string CurlHttpClient::get(const std::string&) { return {}; }

}  // namespace netclock
