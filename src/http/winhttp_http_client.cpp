/*
 * WinHttpClient on WinHTTP, with every function loaded at run time from the system directory's
 * winhttp.dll and crypt32.dll. fetch opens a new session per call and makes a Fetch, which keeps
 * the start time and gets one URL at a time. For each URL it cracks the address, sends a GET with
 * redirects, cookies, authentication and keep-alive turned off, and bounds every wait by what is
 * left of the total limit. It then reads the body within the byte limit and puts any failure in
 * words. fetch follows Location answers itself, resolving each against the current address. For
 * HTTPS, the chain's validity is read from the final answer's connection.
 */
#include "http/winhttp_http_client.h"

#include "platform/windows_text.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace netclock {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The WinHTTP functions the client calls, taken from the system's
// winhttp.dll (see the class comment).
struct WinHttp {
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&::WinHttpReadData) readData = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
    decltype(&::WinHttpCrackUrl) crackUrl = nullptr;
    decltype(&::WinHttpQueryOption) queryOption = nullptr;

    // A failed lookup resets every member to null, so this one member stands for all of them.
    bool loaded() const { return closeHandle != nullptr; }
};

// The certificate chain calls, from the system's crypt32.dll (which
// winhttp.dll has loaded already), for an HTTPS peer's validity.
struct Crypt32 {
    decltype(&::CertGetCertificateChain) getChain = nullptr;
    decltype(&::CertFreeCertificateChain) freeChain = nullptr;
    decltype(&::CertFreeCertificateContext) freeCertificate = nullptr;

    bool loaded() const { return freeCertificate != nullptr; }
};

// Casts the export through void* to the function's own pointer type. Returns false when the export
// is missing.
template <typename Function>
bool take(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return function != nullptr;
}

const WinHttp& winHttp()
{
    static const WinHttp calls = [] {
        WinHttp found;
        // Loaded once, from the system directory only. The module is never freed, so the pointers
        // stay valid for the life of the process.
        const HMODULE module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            return found;
        const bool all = take(module, "WinHttpOpen", found.open) && take(module, "WinHttpConnect", found.connect) &&
                         take(module, "WinHttpOpenRequest", found.openRequest) &&
                         take(module, "WinHttpSetOption", found.setOption) &&
                         take(module, "WinHttpSetTimeouts", found.setTimeouts) &&
                         take(module, "WinHttpSendRequest", found.sendRequest) &&
                         take(module, "WinHttpReceiveResponse", found.receiveResponse) &&
                         take(module, "WinHttpQueryHeaders", found.queryHeaders) &&
                         take(module, "WinHttpReadData", found.readData) &&
                         take(module, "WinHttpCrackUrl", found.crackUrl) &&
                         take(module, "WinHttpQueryOption", found.queryOption) &&
                         take(module, "WinHttpCloseHandle", found.closeHandle);
        // Either every function or none: a partial set would pass for loaded or fail halfway
        // through a request.
        return all ? found : WinHttp{};
    }();
    return calls;
}

const Crypt32& crypt32()
{
    static const Crypt32 calls = [] {
        Crypt32 found;
        const HMODULE module = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module)
            return found;
        const bool all = take(module, "CertGetCertificateChain", found.getChain) &&
                         take(module, "CertFreeCertificateChain", found.freeChain) &&
                         take(module, "CertFreeCertificateContext", found.freeCertificate);
        return all ? found : Crypt32{};
    }();
    return calls;
}

// Seconds since 1970-01-01 00:00 UTC of a FILETIME (100 ns since 1601).
std::int64_t secondsOf(const FILETIME& time)
{
    // The tick count becomes whole seconds, minus the seconds from 1601 to 1970. For example,
    // 116'444'736'000'000'000 ticks give 11'644'473'600 s, which is 0.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;
}

// The overlap of every validity in the chain the system built for the
// peer's certificate: what the peer's answer may be dated within. False
// when there is no chain or no overlap.
bool chainValidity(HINTERNET request, std::int64_t& from, std::int64_t& until)
{
    // Without crypt32 no chain can be read, so every HTTPS fetch fails at the check in Fetch::get.
    if (!crypt32().loaded())
        return false;
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    // The certificate context returned here is released by freeCertificate below, on every path
    // after this one.
    if (!winHttp().queryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate)
        return false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The chain is built with the certificate's own store as the extra store. Only the first
    // simple chain, and only if it has elements, is read.
    const bool built = crypt32().getChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr,
                                          &chain) &&
                       chain && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0;
    bool found = false;
    if (built) {
        // Starts from the widest range, and each element narrows it. A leaf valid over [100, 500]
        // under a CA valid over [0, 1000] gives [100, 500].
        from = INT64_MIN;
        until = INT64_MAX;
        const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
        for (DWORD i = 0; i < simple.cElement; ++i) {
            const CERT_INFO& info = *simple.rgpElement[i]->pCertContext->pCertInfo;
            from = std::max(from, secondsOf(info.NotBefore));
            until = std::min(until, secondsOf(info.NotAfter));
        }
        found = from <= until;
    }
    if (chain)
        crypt32().freeChain(chain);
    crypt32().freeCertificate(certificate);
    return found;
}

// Owns a WinHTTP handle.
class Internet {
public:
    explicit Internet(HINTERNET handle) : m_handle(handle) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet()
    {
        if (m_handle)
            winHttp().closeHandle(m_handle);
    }
    HINTERNET get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HINTERNET m_handle;
};

// Where in a request an error came, which tells what it means.
enum class Stage {
    Connecting,  // the name, the connection, the request on its way
    Waiting,     // no answer yet
    Reading,     // the status line has come; the rest has not
};

// The outcome of one request. It is either only an error, or a redirect with its location, or a
// status with its headers and body.
struct Answer {
    bool verified = false;  // an HTTPS peer, with its chain's validity below
    std::int64_t validFrom = 0;
    std::int64_t validUntil = 0;
    int status = 0;
    std::string date;
    std::string age;
    std::string location;
    std::string body;
    std::string error;  // empty when there is an answer
};

// The statuses that are followed as redirects. Any other status, 300 and 304 included, is a final
// answer.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasScheme(std::string_view url)
{
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Where a Location header leads from `base`, an http:// or https://
// address.
std::string resolved(const std::string& base, const std::string& location)
{
    // An absolute location is taken as it is. Fetch::get then refuses it if its scheme differs
    // from the fetch's.
    if (hasScheme(location))
        return location;
    if (location.rfind("//", 0) == 0)
        return base.substr(0, base.find(':') + 1) + location;
    const std::size_t pathStart = base.find('/', base.find("//") + 2);
    const std::string origin = base.substr(0, pathStart);
    if (location.rfind('/', 0) == 0)
        return origin + location;
    std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// The first call, with no buffer, only learns the size and must fail with
// ERROR_INSUFFICIENT_BUFFER. A missing header or any failure gives the empty string. The second
// call reports the length without the terminating null, and resize drops the null.
std::string header(HINTERNET request, DWORD which)
{
    DWORD bytes = 0;
    winHttp().queryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
        return {};
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (!winHttp().queryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                                WINHTTP_NO_HEADER_INDEX))
        return {};
    value.resize(bytes / sizeof(wchar_t));
    return utf8Of(value);
}

// One fetch: a URL and the redirects after it. All of them share one start time, so the total
// limit covers the whole chain.
class Fetch {
public:
    // `secure`: every request of the fetch is HTTPS, else every one is plain
    // HTTP: a redirect never changes the scheme.
    Fetch(HINTERNET session, const RequestLimits& limits, bool secure)
        : m_session(session), m_limits(limits), m_start(steady_clock::now()), m_secure(secure)
    {
    }

    // Makes a single request. A redirect comes back as an Answer with a location, and the caller
    // follows it.
    Answer get(const std::string& url)
    {
        Answer answer;
        std::wstring wide = wideOf(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // Lengths of -1 make crackUrl point into `wide` instead of copying. The host and path are
        // copied out below while `wide` is still alive.
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        // The scheme must match the fetch, so a redirect to the other scheme fails here and never
        // connects.
        if (!winHttp().crackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
            parts.nScheme != (m_secure ? INTERNET_SCHEME_HTTPS : INTERNET_SCHEME_HTTP) ||
            parts.dwHostNameLength == 0) {
            answer.error = m_secure ? "not an HTTPS address" : "not a plain HTTP address";
            return answer;
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        // The query follows the path in the request. An empty path is sent as "/".
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty())
            path = L"/";

        const Internet connection(winHttp().connect(m_session, host.c_str(), parts.nPort, 0));
        if (!connection)
            return failed(answer, Stage::Connecting);
        const wchar_t* accept[] = {L"*/*", nullptr};
        const Internet request(winHttp().openRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                                     WINHTTP_NO_REFERER, accept, m_secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request)
            return failed(answer, Stage::Connecting);
        // The system checks the peer's chain and host name; its dates are
        // left to the caller, who judges them against the time the answer
        // gives, since this clock may be the thing that is wrong.
        DWORD security = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
        if (m_secure && !winHttp().setOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security))
            return failed(answer, Stage::Connecting);
        // Nothing carries over from one request to the next, and WinHTTP
        // follows no redirect and answers no challenge on its own.
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION |
                         WINHTTP_DISABLE_KEEP_ALIVE;
        winHttp().setOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

        // Every blocking call is preceded by boundWaits, so each wait gets only what is left of
        // the total limit.
        if (!boundWaits(request.get(), Stage::Connecting) ||
            !winHttp().sendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
            return failed(answer, Stage::Connecting);
        if (!boundWaits(request.get(), Stage::Waiting) || !winHttp().receiveResponse(request.get(), nullptr))
            return failed(answer, Stage::Waiting);

        // An HTTPS answer whose chain cannot be read is dropped as a whole, status and headers
        // included.
        if (m_secure && !chainValidity(request.get(), answer.validFrom, answer.validUntil)) {
            answer = Answer{};
            answer.error = "the service's certificate chain could not be read";
            return answer;
        }
        // Every HTTPS answer that reaches this point is verified; a plain HTTP answer never is.
        answer.verified = m_secure;
        DWORD status = 0;
        DWORD size = sizeof status;
        winHttp().queryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        answer.status = static_cast<int>(status);
        // Date and Age are cut to 64 bytes, as the libcurl side cuts them.
        answer.date = header(request.get(), WINHTTP_QUERY_DATE).substr(0, 64);
        answer.age = header(request.get(), WINHTTP_QUERY_AGE).substr(0, 64);
        // A redirect status without a Location is kept as the final answer, body and all.
        if (isRedirect(answer.status)) {
            answer.location = header(request.get(), WINHTTP_QUERY_LOCATION);
            if (!answer.location.empty())
                return answer;
        }

        // A declared length past the limit is refused before the body is read.
        const std::string declared = header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
        // A missing or non-numeric length counts as 0. Then only the check in the read loop bounds
        // the body.
        const unsigned long long length = declared.empty() ? 0 : std::strtoull(declared.c_str(), nullptr, 10);
        if (length > m_limits.maxBodyBytes)
            return tooLarge(answer);
        char buffer[64 * 1024];
        for (;;) {
            DWORD got = 0;
            if (!boundWaits(request.get(), Stage::Reading) ||
                !winHttp().readData(request.get(), buffer, sizeof buffer, &got))
                return failed(answer, Stage::Reading);
            if (got == 0)
                break;
            // Written as a subtraction, which cannot overflow because the body never exceeds the
            // limit. With a limit of 65536, a body of 60000 and 8192 bytes more: 8192 > 5536, so
            // the body is too large.
            if (got > m_limits.maxBodyBytes - answer.body.size())
                return tooLarge(answer);
            answer.body.append(buffer, got);
        }
        // Fewer bytes than the declared length means the connection ended before the body did.
        if (answer.body.size() < length) {
            answer.body.clear();
            answer.error = "connection broken before the answer was complete";
        }
        return answer;
    }

private:
    // Negative once the total limit has passed.
    milliseconds left() const
    {
        return m_limits.total - std::chrono::duration_cast<milliseconds>(steady_clock::now() - m_start);
    }

    // Gives the next wait what is left of the limits. False, with the
    // error ready, when nothing is left.
    bool boundWaits(HINTERNET request, Stage stage)
    {
        const milliseconds total = left();
        if (total <= milliseconds(0)) {
            // Set as a WinHTTP timeout, so that failed() words it as one.
            SetLastError(ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        // Zero would mean no limit at all.
        const auto ms = [](milliseconds time) { return static_cast<int>(std::max<long long>(1, time.count())); };
        // The connect limit never outlasts what is left. With 10 s for connecting and 4 s left,
        // the name look-up and the connection get 4 s.
        const milliseconds connect = std::min(m_limits.connect, total);
        // Remembered so a timeout while connecting names the connect limit only when that limit
        // was the shorter one. In the example above it names the total instead.
        m_connectLimitBinds = stage == Stage::Connecting && m_limits.connect <= total;
        // The wait for the answer's head has a limit of its own besides the
        // one for each receive.
        DWORD headLimit = static_cast<DWORD>(ms(total));
        // WinHTTP's order is resolve, connect, send, receive. Each wait is at least 1 ms.
        return winHttp().setTimeouts(request, ms(connect), ms(connect), ms(total), ms(total)) &&
               winHttp().setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headLimit, sizeof headLimit);
    }

    Answer& failed(Answer& answer, Stage stage) const
    {
        // Read first, before the reset below or any other call can change the thread's last error.
        const DWORD error = GetLastError();
        answer = Answer{};
        switch (error) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            answer.error = "name not resolved";
            break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            answer.error = "connection refused";
            break;
        case ERROR_WINHTTP_TIMEOUT:
            // The connect limit is named only for a timeout while connecting, and only when that
            // limit was the one in force.
            answer.error = stage == Stage::Connecting && m_connectLimitBinds
                               ? "no connection within " + inWords(m_limits.connect)
                               : "no complete answer within " + inWords(m_limits.total);
            break;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        // Some WinHTTP versions (Wine's among them) pass the socket's own
        // error on for a connection reset or aborted under them.
        case WSAECONNRESET:
        case WSAECONNABORTED:
            // Once the status line has come, a broken connection means a cut-off answer. Before
            // it, the connection closed with no answer at all.
            answer.error = stage == Stage::Reading ? "connection broken before the answer was complete"
                                                   : "connection closed without an answer";
            break;
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            answer.error = m_secure ? "not an HTTPS address" : "not a plain HTTP address";
            break;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            answer.error = "the service's certificate was not accepted (WinHTTP error " + std::to_string(error) + ")";
            break;
        default:
            answer.error = "WinHTTP error " + std::to_string(error);
            break;
        }
        return answer;
    }

    Answer& tooLarge(Answer& answer) const
    {
        // A body over the limit drops the whole answer, so nothing of it is kept.
        answer = Answer{};
        answer.error = "body over " + inWords(m_limits.maxBodyBytes);
        return answer;
    }

    // Borrowed: the session is owned by the Internet in WinHttpClient::fetch, which outlives this
    // Fetch.
    HINTERNET m_session;
    RequestLimits m_limits;
    // Set once, when the Fetch is made, so the total limit counts from the first request of the
    // chain.
    steady_clock::time_point m_start;
    bool m_secure;
    bool m_connectLimitBinds = false;
};

// No user agent. The automatic proxy needs Windows 8.1; before it, the
// machine's WinHTTP proxy.
HINTERNET openSession()
{
    // If the automatic-proxy session cannot be opened, a session with the default proxy is tried
    // instead.
    const HINTERNET session = winHttp().open(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                             WINHTTP_NO_PROXY_BYPASS, 0);
    return session ? session
                   : winHttp().open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
}

}  // namespace

WinHttpClient::WinHttpClient(RequestLimits limits) : m_limits(limits) {}

HttpResponse WinHttpClient::get(const std::string& url)
{
    PeerValidity unused;
    return fetch(url, false, unused);
}

HttpResponse WinHttpClient::getVerified(const std::string& url, PeerValidity& peer)
{
    return fetch(url, url.rfind("https://", 0) == 0, peer);
}

HttpResponse WinHttpClient::fetch(const std::string& url, bool secure, PeerValidity& peer)
{
    // Reset first, so every failure below leaves `peer` unverified with zero validity.
    peer = PeerValidity{};
    HttpResponse response;
    if (!winHttp().loaded()) {
        response.error = "WinHTTP could not be loaded";
        return response;
    }
    // A new session for each call, so no connection or state carries over from one call to the
    // next.
    const Internet session(openSession());
    if (!session) {
        response.error = "WinHTTP error " + std::to_string(GetLastError());
        return response;
    }
    Fetch fetch(session.get(), m_limits, secure);
    std::string current = url;
    // With kMaxRedirects at 5, five Location answers are followed. A sixth, seen when redirects is
    // 5, fails.
    for (int redirects = 0;; ++redirects) {
        Answer answer = fetch.get(current);
        if (!answer.error.empty()) {
            response.error = std::move(answer.error);
            return response;
        }
        if (!answer.location.empty()) {
            if (redirects == kMaxRedirects) {
                response.error = "more than " + std::to_string(kMaxRedirects) + " redirects";
                return response;
            }
            // Resolved against the address that gave the Location, not against the first URL.
            current = resolved(current, answer.location);
            continue;
        }
        // Only the final answer fills `peer`. The validity of a redirect's connection is never
        // returned.
        peer.verified = answer.verified;
        peer.validFrom = answer.validFrom;
        peer.validUntil = answer.validUntil;
        response.status = answer.status;
        response.body = std::move(answer.body);
        response.date = std::move(answer.date);
        response.age = std::move(answer.age);
        return response;
    }
}

}  // namespace netclock
