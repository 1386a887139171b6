#include "http/curl_transfer.h"

#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

namespace netclock {
namespace {

// Seconds since 1970 UTC of a certificate time; false when it has none.
bool secondsOf(const ASN1_TIME* time, std::int64_t& seconds)
{
    int days = 0;
    int rest = 0;
    const std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> epoch(ASN1_TIME_set(nullptr, 0), &ASN1_TIME_free);
    if (!time || !epoch || ASN1_TIME_diff(&days, &rest, epoch.get(), time) != 1)
        return false;
    seconds = static_cast<std::int64_t>(days) * 86'400 + rest;
    return true;
}

// The validity of the chain the TLS library verified for this transfer's
// connection: the overlap of every certificate's. Nothing when there is no
// verified chain (a resumed session, another TLS library).
void readVerifiedChain(CurlTransfer& transfer)
{
    transfer.verified = false;
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
        info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
        return;
    SSL* const ssl = static_cast<SSL*>(info->internals);
    if (SSL_get_verify_result(ssl) != X509_V_OK)
        return;
    STACK_OF(X509)* const chain = SSL_get0_verified_chain(ssl);
    if (!chain || sk_X509_num(chain) == 0)
        return;
    std::int64_t from = INT64_MIN;
    std::int64_t until = INT64_MAX;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* const certificate = sk_X509_value(chain, i);
        std::int64_t notBefore = 0;
        std::int64_t notAfter = 0;
        if (!secondsOf(X509_get0_notBefore(certificate), notBefore) ||
            !secondsOf(X509_get0_notAfter(certificate), notAfter))
            return;
        from = std::max(from, notBefore);
        until = std::min(until, notAfter);
    }
    transfer.verified = from <= until;
    transfer.validFrom = from;
    transfer.validUntil = until;
}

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
// last one seen is the final answer's. Over HTTPS, the start of each answer
// is when its connection's verified chain is read.
std::size_t takeHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<CurlTransfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.substr(0, 5) == "HTTP/") {
        // a new answer begins
        transfer->date.clear();
        transfer->age.clear();
        if (transfer->https)
            readVerifiedChain(*transfer);
    }
    if (std::optional<std::string> date = headerValue(line, "date:"))
        transfer->date = std::move(*date);
    else if (std::optional<std::string> age = headerValue(line, "age:"))
        transfer->age = std::move(*age);
    return bytes;
}

std::size_t appendToBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<CurlTransfer*>(user);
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

// The TLS context of an HTTPS transfer, before its handshake: the
// certificates' dates are not checked by the handshake (this clock may be
// the thing that is wrong) but against the time the answer gives, once it
// is read; chain and host name are checked as always. The extra CA
// certificates join the system's.
CURLcode prepareTls(CURL*, void* context, void* user)
{
    auto* transfer = static_cast<CurlTransfer*>(user);
    SSL_CTX* const ssl = static_cast<SSL_CTX*>(context);
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ssl), X509_V_FLAG_NO_CHECK_TIME);
    if (!transfer->extraCaPem || transfer->extraCaPem->empty())
        return CURLE_OK;
    const std::unique_ptr<BIO, decltype(&BIO_free)> pem(
        BIO_new_mem_buf(transfer->extraCaPem->data(), static_cast<int>(transfer->extraCaPem->size())), &BIO_free);
    X509_STORE* const store = SSL_CTX_get_cert_store(ssl);
    int added = 0;
    while (pem) {
        const std::unique_ptr<X509, decltype(&X509_free)> certificate(
            PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr), &X509_free);
        if (!certificate)
            break;
        if (X509_STORE_add_cert(store, certificate.get()) == 1)
            ++added;
    }
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

bool curlReady()
{
    // Once per process; the program makes its requests from a single thread.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool configureGet(CurlTransfer& transfer, const std::string& url, const RequestLimits& limits)
{
    CURL* const curl = transfer.handle;
    transfer.maxBodyBytes = limits.maxBodyBytes;
    transfer.https = url.rfind("https://", 0) == 0;
    // A plain HTTP service stays plain HTTP and an HTTPS one HTTPS: a
    // redirect must not lead to file:// or any other scheme libcurl knows,
    // nor from a verified peer to an unverified one.
    const char* const scheme = transfer.https ? "https" : "http";

    bool configured = true;
    auto set = [&configured](CURLcode result) { configured = configured && result == CURLE_OK; };
    set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())));
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count())));
    // A declared length past the limit fails before the body is read; an
    // undeclared one is stopped by appendToBody.
    set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes)));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendToBody));
    set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &takeHeader));
    set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.errorText));
    // No signals: the time limits must not rely on SIGALRM in a program
    // with a window and its own signal handling.
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    if (transfer.https) {
        set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
        set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
        // Every connection verified afresh: a resumed session has no chain
        // to read the validity from.
        set(curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L));
        set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &prepareTls));
        set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &transfer));
    }
    return configured;
}

HttpResponse responseOf(CurlTransfer& transfer, CURLcode code, const RequestLimits& limits)
{
    HttpResponse response;
    CURL* const curl = transfer.handle;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) {
        response.status = static_cast<int>(status);
        response.body = std::move(transfer.body);
        response.date = std::move(transfer.date);
        response.age = std::move(transfer.age);
        return response;
    }
    long osError = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectedAfter);
    const std::string said = transfer.errorText;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        response.error = "name not resolved";
        break;
    case CURLE_COULDNT_CONNECT:
        response.error = osError == ECONNREFUSED                               ? "connection refused"
                         : osError == EHOSTUNREACH || osError == ENETUNREACH ? "host unreachable"
                                                                               : "no connection";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        response.error = connectedAfter == 0 ? "no connection within " + inWords(limits.connect)
                                             : "no complete answer within " + inWords(limits.total);
        break;
    case CURLE_FILESIZE_EXCEEDED:
        response.error = "body over " + inWords(limits.maxBodyBytes);
        break;
    case CURLE_WRITE_ERROR:
        response.error = transfer.tooLarge ? "body over " + inWords(limits.maxBodyBytes) : "the body could not be kept";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        response.error = "more than " + std::to_string(kMaxRedirects) + " redirects";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
        response.error = transfer.https ? "a redirect away from HTTPS" : "not a plain HTTP address";
        break;
    case CURLE_GOT_NOTHING:
        response.error = "connection closed without an answer";
        break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
        response.error = "connection broken before the answer was complete";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        response.error = "the service's certificate was not accepted: " + (said.empty() ? "verification failed" : said);
        break;
    case CURLE_SSL_CACERT_BADFILE:
        response.error = "the CA file holds no certificate that could be read";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        response.error = "no TLS connection: " + (said.empty() ? std::string(curl_easy_strerror(code)) : said);
        break;
    default:
        response.error = curl_easy_strerror(code);
        break;
    }
    return response;
}

}  // namespace netclock
