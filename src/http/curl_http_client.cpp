#include "http/curl_http_client.h"

#include "http/curl_transfer.h"

#include <memory>

namespace netclock {
namespace {

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

CurlHttpClient::CurlHttpClient(RequestLimits limits) : m_limits(limits)
{
    curlReady();
}

HttpResponse CurlHttpClient::get(const std::string& url)
{
    HttpResponse response;
    if (!curlReady()) {
        response.error = "libcurl could not be set up";
        return response;
    }
    // This client asks the time page over plain HTTP only.
    if (url.rfind("https://", 0) == 0) {
        response.error = "not a plain HTTP address";
        return response;
    }
    // One handle per request: nothing (connections, cookies, redirects
    // seen) carries over from one request to the next.
    const std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
    if (!handle) {
        response.error = "libcurl could not be set up";
        return response;
    }
    CurlTransfer transfer;
    transfer.handle = handle.get();
    if (!configureGet(transfer, url, m_limits)) {
        response.error = "libcurl refused the request's settings";
        return response;
    }
    return responseOf(transfer, curl_easy_perform(handle.get()), m_limits);
}

}  // namespace netclock
