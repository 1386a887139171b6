#include "platform/curl_http_client.h"

#include <curl/curl.h>

#include <memory>

namespace netclock {
namespace {

bool curlReady()
{
    // Once per process; the program makes its requests from a single thread.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct Transfer {
    std::string body;
    std::size_t maxBodyBytes = 0;
};

std::size_t appendToBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Returning less than was handed over makes libcurl abort the transfer
    // at once, so a body past the limit is never buffered in full.
    if (bytes > transfer->maxBodyBytes - transfer->body.size())
        return 0;
    transfer->body.append(data, bytes);
    return bytes;
}

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

CurlHttpClient::CurlHttpClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds totalTimeout,
                               std::size_t maxBodyBytes)
    : m_connectTimeout(connectTimeout), m_totalTimeout(totalTimeout), m_maxBodyBytes(maxBodyBytes)
{
    curlReady();
}

std::string CurlHttpClient::get(const std::string& url)
{
    if (!curlReady())
        return {};
    // One handle per request: nothing (connections, cookies, redirects
    // seen) carries over from one request to the next.
    const std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
    if (!handle)
        return {};
    CURL* const curl = handle.get();

    Transfer transfer;
    transfer.maxBodyBytes = m_maxBodyBytes;

    bool configured = true;
    auto set = [&configured](CURLcode result) { configured = configured && result == CURLE_OK; };
    set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    // The time page is plain HTTP; a redirect must not lead to file:// or
    // any other scheme libcurl knows.
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeout.count())));
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_totalTimeout.count())));
    // A declared length past the limit fails before the body is read; an
    // undeclared one is stopped by appendToBody.
    set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBodyBytes)));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendToBody));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    // No signals: the time limits must not rely on SIGALRM in a program
    // with a window and its own signal handling.
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    if (!configured)
        return {};

    if (curl_easy_perform(curl) != CURLE_OK)
        return {};
    return std::move(transfer.body);
}

}  // namespace netclock
