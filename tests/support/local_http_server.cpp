#include "support/local_http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace netclock::test {
namespace {

// The few calls whose form differs between POSIX sockets and Winsock.
#ifdef _WIN32
constexpr int kNoSignal = 0;  // Windows raises no signal for a closed peer
constexpr int kShutWrite = SD_SEND;

bool socketsReady()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

NativeSocket openSocket(bool nonBlocking)
{
    if (!socketsReady())
        return kNoSocket;
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    u_long on = nonBlocking ? 1 : 0;
    if (fd != INVALID_SOCKET && nonBlocking)
        ::ioctlsocket(fd, FIONBIO, &on);
    return fd == INVALID_SOCKET ? kNoSocket : static_cast<NativeSocket>(fd);
}

NativeSocket acceptSocket(NativeSocket listener)
{
    const SOCKET fd = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    u_long on = 1;
    if (fd != INVALID_SOCKET)
        ::ioctlsocket(fd, FIONBIO, &on);
    return fd == INVALID_SOCKET ? kNoSocket : static_cast<NativeSocket>(fd);
}

void closeSocket(NativeSocket fd)
{
    ::closesocket(static_cast<SOCKET>(fd));
}

int pollSockets(pollfd* fds, unsigned long count, int timeoutMs)
{
    return ::WSAPoll(fds, count, timeoutMs);
}

bool interrupted()
{
    return WSAGetLastError() == WSAEINTR;
}

bool wouldBlock()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

// Two connected sockets over loopback: Winsock has no socketpair().
bool socketPair(NativeSocket pair[2])
{
    const NativeSocket listener = openSocket(false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const SOCKET l = static_cast<SOCKET>(listener);
    bool ok = listener != kNoSocket && ::bind(l, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(l, 1) == 0 && ::getsockname(l, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    pair[1] = ok ? openSocket(false) : kNoSocket;
    ok = ok && pair[1] != kNoSocket &&
         ::connect(static_cast<SOCKET>(pair[1]), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    pair[0] = ok ? acceptSocket(listener) : kNoSocket;
    if (listener != kNoSocket)
        closeSocket(listener);
    return pair[0] != kNoSocket;
}
#else
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;

NativeSocket openSocket(bool nonBlocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    return fd < 0 ? kNoSocket : static_cast<NativeSocket>(fd);
}

NativeSocket acceptSocket(NativeSocket listener)
{
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd < 0 ? kNoSocket : static_cast<NativeSocket>(fd);
}

void closeSocket(NativeSocket fd)
{
    ::close(static_cast<int>(fd));
}

int pollSockets(pollfd* fds, unsigned long count, int timeoutMs)
{
    return ::poll(fds, count, timeoutMs);
}

bool interrupted()
{
    return errno == EINTR;
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

bool socketPair(NativeSocket pair[2])
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    pair[0] = static_cast<NativeSocket>(fds[0]);
    pair[1] = static_cast<NativeSocket>(fds[1]);
    return true;
}
#endif

// What both accept, in the type each wants.
auto native(NativeSocket fd)
{
#ifdef _WIN32
    return static_cast<SOCKET>(fd);
#else
    return static_cast<int>(fd);
#endif
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool setOption(NativeSocket fd, int level, int name, const void* value, int size)
{
    return ::setsockopt(native(fd), level, name, static_cast<const char*>(value), size) == 0;
}

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxRequestBodyBytes = 4 * 1024 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr int kLingerMs = 2000;

enum class Wait { Ready, Stopped, TimedOut };

// Waits for `events` on `fd`, or for the server to stop (its stop pipe
// socket becomes readable once the other end is closed).
Wait waitFor(NativeSocket fd, short events, NativeSocket stopFd, int timeoutMs = -1)
{
    pollfd fds[2] = {{native(fd), events, 0}, {native(stopFd), POLLIN, 0}};
    for (;;) {
        const int ready = pollSockets(fds, 2, timeoutMs);
        if (ready < 0 && interrupted())
            continue;
        if (ready < 0 || fds[1].revents != 0)
            return Wait::Stopped;
        return ready == 0 ? Wait::TimedOut : Wait::Ready;
    }
}

// Sends all of `data`; false when the peer went away or the server stops.
// `sent` counts the bytes handed to the kernel.
bool sendAll(NativeSocket fd, std::string_view data, NativeSocket stopFd, std::size_t& sent)
{
    while (!data.empty()) {
        const auto n = ::send(native(fd), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)),
                              kNoSignal);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && interrupted())
            continue;
        if (n < 0 && wouldBlock()) {
            if (waitFor(fd, POLLOUT, stopFd) != Wait::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool sendAll(NativeSocket fd, std::string_view data, NativeSocket stopFd)
{
    std::size_t ignored = 0;
    return sendAll(fd, data, stopFd, ignored);
}

// Appends what arrives to `into`; false at the end of the stream, on an
// error, or when the server stops.
bool receiveSome(NativeSocket fd, std::string& into, NativeSocket stopFd, int timeoutMs = -1)
{
    for (;;) {
        char buffer[16 * 1024];
        const auto n = ::recv(native(fd), buffer, sizeof buffer, 0);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && interrupted())
            continue;
        if (n < 0 && wouldBlock()) {
            if (waitFor(fd, POLLIN, stopFd, timeoutMs) != Wait::Ready)
                return false;
            continue;
        }
        return false;
    }
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Parses the request line and the header lines; false for anything that is
// not an HTTP request.
bool parseHead(std::string_view head, RecordedRequest& request)
{
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return false;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.version = requestLine.substr(lastSpace + 1);
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        request.headers.emplace_back(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return true;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool hasHeaderIn(const HeaderList& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& header) { return equalIgnoringCase(header.first, name); });
}

std::string responseHead(const ScriptedResponse& response, std::size_t bodyBytes, bool declareLength)
{
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (declareLength && !hasHeaderIn(response.headers, "Content-Length"))
        head += "Content-Length: " + std::to_string(bodyBytes) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// Closes after the answer without losing it: a close with unread input
// would reset the connection and could destroy the answer on its way.
void closeGracefully(NativeSocket fd, NativeSocket stopFd)
{
    ::shutdown(native(fd), kShutWrite);
    std::string discarded;
    while (receiveSome(fd, discarded, stopFd, kLingerMs))
        discarded.clear();
    closeSocket(fd);
}

void closeWithReset(NativeSocket fd)
{
    const linger abortive{1, 0};
    setOption(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    closeSocket(fd);
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const
{
    for (const auto& [headerName, value] : headers) {
        if (equalIgnoringCase(headerName, name))
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const
{
    return hasHeaderIn(headers, name);
}

ScriptedResponse ScriptedResponse::ok(std::string body, std::string contentType)
{
    return withStatus(200, std::move(body), std::move(contentType));
}

ScriptedResponse ScriptedResponse::withStatus(int status, std::string body, std::string contentType)
{
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", std::move(contentType)}};
    response.body = std::move(body);
    return response;
}

ScriptedResponse ScriptedResponse::redirectTo(std::string location, int status)
{
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

ScriptedResponse ScriptedResponse::withFault(Fault fault, std::string body)
{
    ScriptedResponse response = ok(std::move(body));
    response.fault = fault;
    return response;
}

ScriptedResponse ScriptedResponse::hugeBody(std::size_t bytes, bool declareLength)
{
    ScriptedResponse response = ok({}, "application/octet-stream");
    response.fault = Fault::HugeBody;
    response.hugeBytes = bytes;
    response.declareLength = declareLength;
    return response;
}

LocalHttpServer::LocalHttpServer() : LocalHttpServer(ScriptedResponse::ok({})) {}

LocalHttpServer::LocalHttpServer(ScriptedResponse response)
{
    setResponse(std::move(response));
    if (!socketPair(m_stop))
        return;
    m_listenFd = openSocket(true);
    if (m_listenFd == kNoSocket)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(native(m_listenFd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(native(m_listenFd), SOMAXCONN) != 0
        || ::getsockname(native(m_listenFd), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    // Closing one end makes the other readable for every thread that waits
    // on it.
    if (m_stop[1] != kNoSocket)
        closeSocket(m_stop[1]);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (Worker& worker : m_workers)
        worker.thread.join();
    if (m_listenFd != kNoSocket)
        closeSocket(m_listenFd);
    if (m_stop[0] != kNoSocket)
        closeSocket(m_stop[0]);
}

std::string LocalHttpServer::host() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string LocalHttpServer::url(std::string_view pathAndQuery) const
{
    return "http://" + host() + std::string(pathAndQuery);
}

void LocalHttpServer::setResponse(ScriptedResponse response)
{
    setHandler([response = std::move(response)](const RecordedRequest&) { return response; });
}

void LocalHttpServer::setHandler(Handler handler)
{
    const std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<RecordedRequest> LocalHttpServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

bool LocalHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_dealtWith >= count; });
}

void LocalHttpServer::setRecording(bool recording)
{
    const std::lock_guard lock(m_mutex);
    m_recording = recording;
}

bool LocalHttpServer::waitUntilIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_open == 0; });
}

void LocalHttpServer::acceptLoop()
{
    const NativeSocket stopFd = m_stop[0];
    while (waitFor(m_listenFd, POLLIN, stopFd) == Wait::Ready) {
        const NativeSocket fd = acceptSocket(m_listenFd);
        if (fd == kNoSocket)
            continue;
        ++m_connections;
        {
            const std::lock_guard lock(m_mutex);
            ++m_open;
        }
        // Join the threads of connections that are over, so a long run
        // does not pile them up.
        m_workers.remove_if([](Worker& worker) {
            if (!worker.finished->load())
                return false;
            worker.thread.join();
            return true;
        });
        auto finished = std::make_shared<std::atomic<bool>>(false);
        m_workers.push_back(Worker{std::thread([this, fd, finished] {
                                       serve(fd);
                                       {
                                           const std::lock_guard lock(m_mutex);
                                           --m_open;
                                       }
                                       m_changed.notify_all();
                                       finished->store(true);
                                   }),
                                   finished});
    }
}

void LocalHttpServer::serve(NativeSocket fd)
{
    const NativeSocket stopFd = m_stop[0];
    std::string received;
    std::size_t headEnd;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        if (received.size() > kMaxHeaderBytes || !receiveSome(fd, received, stopFd)) {
            closeSocket(fd);
            return;
        }
    }
    RecordedRequest request;
    if (!parseHead(std::string_view(received).substr(0, headEnd), request)) {
        closeWithReset(fd);
        return;
    }
    const std::size_t bodyBytes = std::min<std::size_t>(
        std::strtoull(request.header("Content-Length").c_str(), nullptr, 10), kMaxRequestBodyBytes);
    request.body = received.substr(headEnd + 4);
    while (request.body.size() < bodyBytes && receiveSome(fd, request.body, stopFd)) {
    }
    request.body.resize(std::min(request.body.size(), bodyBytes));

    Handler handler;
    std::size_t index;
    {
        const std::lock_guard lock(m_mutex);
        handler = m_handler;
        index = m_recording ? m_requests.size() : std::string::npos;
        if (m_recording)
            m_requests.push_back(request);
    }
    const ScriptedResponse response = handler(request);
    const bool withBody = request.method != "HEAD";
    std::size_t sent = 0;

    switch (response.fault) {
    case ScriptedResponse::Fault::None: {
        const bool whole = sendAll(fd, responseHead(response, response.body.size(), true), stopFd)
                           && (!withBody || sendAll(fd, response.body, stopFd, sent));
        finish(index, sent, !whole);
        closeGracefully(fd, stopFd);
        return;
    }
    case ScriptedResponse::Fault::CloseWithoutAnswer:
        finish(index, 0, false);
        closeSocket(fd);
        return;
    case ScriptedResponse::Fault::ResetMidBody: {
        const std::string body = response.body.empty() ? std::string(1000, 'x') : response.body;
        const bool sentHalf = sendAll(fd, responseHead(response, body.size(), true), stopFd)
                              && sendAll(fd, std::string_view(body).substr(0, body.size() / 2), stopFd, sent);
        finish(index, sent, !sentHalf);
        closeWithReset(fd);
        return;
    }
    case ScriptedResponse::Fault::Stall: {
        finish(index, 0, false);
        std::string discarded;
        while (receiveSome(fd, discarded, stopFd))
            discarded.clear();
        closeSocket(fd);
        return;
    }
    case ScriptedResponse::Fault::HugeBody: {
        // A small send buffer keeps what is in flight when the client gives
        // up small, so the count below tells how far the client read.
        const int sendBuffer = 64 * 1024;
        setOption(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        bool whole = sendAll(fd, responseHead(response, response.hugeBytes, response.declareLength), stopFd);
        const std::string chunk(kChunkBytes, 'x');
        while (whole && withBody && sent < response.hugeBytes)
            whole = sendAll(fd, std::string_view(chunk).substr(0, std::min(kChunkBytes, response.hugeBytes - sent)),
                            stopFd, sent);
        finish(index, sent, !whole);
        if (whole)
            closeGracefully(fd, stopFd);
        else
            closeSocket(fd);
        return;
    }
    }
}

void LocalHttpServer::finish(std::size_t index, std::size_t bodyBytesSent, bool peerClosedEarly)
{
    {
        const std::lock_guard lock(m_mutex);
        if (index < m_requests.size()) {
            m_requests[index].bodyBytesSent = bodyBytesSent;
            m_requests[index].peerClosedEarly = peerClosedEarly;
        }
        ++m_dealtWith;
    }
    m_changed.notify_all();
}

RefusingPort::RefusingPort()
{
    m_fd = openSocket(false);
    if (m_fd == kNoSocket)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(native(m_fd), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(native(m_fd), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    if (m_fd != kNoSocket)
        closeSocket(m_fd);
}

std::string RefusingPort::url(std::string_view pathAndQuery) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(pathAndQuery);
}

UnansweringPort::UnansweringPort()
{
    m_listener = openSocket(false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener == kNoSocket || ::bind(native(m_listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(native(m_listener), 0) != 0
        || ::getsockname(native(m_listener), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // The first filler takes the only place in the queue; the later ones
    // show that attempts are dropped once it is full.
    for (NativeSocket& filler : m_fillers) {
        filler = openSocket(true);
        if (filler != kNoSocket)
            ::connect(native(filler), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    pollfd first{native(m_fillers[0]), POLLOUT, 0};
    if (m_fillers[0] == kNoSocket || pollSockets(&first, 1, 2000) != 1)
        return;
    m_port = ntohs(address.sin_port);
}

UnansweringPort::~UnansweringPort()
{
    for (NativeSocket filler : m_fillers) {
        if (filler != kNoSocket)
            closeSocket(filler);
    }
    if (m_listener != kNoSocket)
        closeSocket(m_listener);
}

std::string UnansweringPort::url(std::string_view pathAndQuery) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(pathAndQuery);
}

}  // namespace netclock::test
