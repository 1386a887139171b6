#include "http/curl_http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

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
    bool tooLarge = false;
    std::string date;
    std::string age;
};

// The value of the header line `line` when it is the header `name` (lower
// case, with its colon), trimmed and cut to 64 bytes; else nothing.
std::optional<std::string> headerValue(std::string_view line, std::string_view name)
{
    if (line.size() <= name.size())
        return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = line[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i])
            return std::nullopt;
    }
    line.remove_prefix(name.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    return std::string(line.substr(0, 64));
}

// Keeps the Date and Age headers; a redirect's answer comes first, so the
// last one seen is the final answer's.
std::size_t takeHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.substr(0, 5) == "HTTP/") {
        // a new answer begins
        transfer->date.clear();
        transfer->age.clear();
    }
    if (std::optional<std::string> date = headerValue(line, "date:"))
        transfer->date = std::move(*date);
    else if (std::optional<std::string> age = headerValue(line, "age:"))
        transfer->age = std::move(*age);
    return bytes;
}

std::size_t appendToBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Returning less than was handed over makes libcurl abort the transfer
    // at once, so a body past the limit is never buffered in full.
    if (bytes > transfer->maxBodyBytes - transfer->body.size()) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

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
    // One handle per request: nothing (connections, cookies, redirects
    // seen) carries over from one request to the next.
    const std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
    if (!handle) {
        response.error = "libcurl could not be set up";
        return response;
    }
    CURL* const curl = handle.get();

    Transfer transfer;
    transfer.maxBodyBytes = m_limits.maxBodyBytes;

    bool configured = true;
    auto set = [&configured](CURLcode result) { configured = configured && result == CURLE_OK; };
    set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    // The time page is plain HTTP; a redirect must not lead to file:// or
    // any other scheme libcurl knows.
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_limits.connect.count())));
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_limits.total.count())));
    // A declared length past the limit fails before the body is read; an
    // undeclared one is stopped by appendToBody.
    set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_limits.maxBodyBytes)));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendToBody));
    set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &takeHeader));
    set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    // No signals: the time limits must not rely on SIGALRM in a program
    // with a window and its own signal handling.
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    if (!configured) {
        response.error = "libcurl refused the request's settings";
        return response;
    }

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (result == CURLE_OK) {
        response.status = static_cast<int>(status);
        response.body = std::move(transfer.body);
        response.date = std::move(transfer.date);
        response.age = std::move(transfer.age);
        return response;
    }
    response.error = whyNoResponse(curl, result, transfer.tooLarge);
    return response;
}

std::string CurlHttpClient::whyNoResponse(void* handle, int code, bool tooLarge) const
{
    CURL* const curl = static_cast<CURL*>(handle);
    long osError = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectedAfter);
    switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "name not resolved";
    case CURLE_COULDNT_CONNECT:
        if (osError == ECONNREFUSED)
            return "connection refused";
        if (osError == EHOSTUNREACH || osError == ENETUNREACH)
            return "host unreachable";
        return "no connection";
    case CURLE_OPERATION_TIMEDOUT:
        if (connectedAfter == 0)
            return "no connection within " + inWords(m_limits.connect);
        return "no complete answer within " + inWords(m_limits.total);
    case CURLE_FILESIZE_EXCEEDED:
        return "body over " + inWords(m_limits.maxBodyBytes);
    case CURLE_WRITE_ERROR:
        return tooLarge ? "body over " + inWords(m_limits.maxBodyBytes) : "the body could not be kept";
    case CURLE_TOO_MANY_REDIRECTS:
        return "more than " + std::to_string(kMaxRedirects) + " redirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "not a plain HTTP address";
    case CURLE_GOT_NOTHING:
        return "connection closed without an answer";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
        return "connection broken before the answer was complete";
    default:
        return curl_easy_strerror(static_cast<CURLcode>(code));
    }
}

}  // namespace netclock
