/*
 * Serves clients from one poll() loop in run(), which must follow a successful listen(). Each pass
 * expires connections past their deadline, erases closed ones, and polls the stop descriptor, the
 * listening socket and every connection. It then hands ready connections to advance() or
 * onReadable() and accepts new ones. A Connection goes from Reading to Writing, then back to
 * Reading for a kept-alive request or to Lingering before it closes, and each phase change resets
 * its deadline.
 */
#include "timepage/time_page_server.h"

#include "timepage/http_reply.h"
#include "timepage/http_request.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace netclock {

// Per-client state. The deadline is measured against requestTimeout while Reading, writeTimeout
// while Writing and lingerTimeout while Lingering.
struct TimePageServer::Connection {
    enum class Phase { Reading, Writing, Lingering };

    // Set to -1 once closed; run() erases such entries at the top of its next pass.
    int fd = -1;
    Phase phase = Phase::Reading;
    std::string in;   // received, not yet answered; never more than maxHeadBytes
    std::string out;  // the reply being sent
    // Bytes of out already sent, so flush() resumes where a blocked send() stopped.
    std::size_t sent = 0;
    bool closeAfterWrite = false;
    // Replies fully sent on this connection, compared with maxRequestsPerConnection.
    int served = 0;
    // Bytes read and thrown away while Lingering, bounded by lingerMaxBytes.
    std::size_t drained = 0;
    Clock::time_point deadline;
};

namespace {

struct Moment {
    std::tm local{};
    std::tm utc{};
};

// Local and UTC time come from the same time_t, so both describe the same second.
Moment currentMoment()
{
    Moment moment;
    const std::time_t now = std::time(nullptr);
    // tzset() each time, so that a change of the host's time zone shows
    // without a restart; localtime_r() alone need not look again.
    tzset();
    localtime_r(&now, &moment.local);
    gmtime_r(&now, &moment.utc);
    return moment;
}

// Rounds up, so poll() does not wake just before a deadline and find nothing due: 1.2 ms left
// gives 2. Longer waits are capped at 60000 ms, after which the loop simply recomputes.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now)
{
    if (deadline <= now)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(ms, 60000));
}

}  // namespace

TimePageServer::TimePageServer(ServerLimits limits) : m_limits(limits)
{
    // acceptConnections() never holds more than maxConnections, so its appends never reallocate.
    m_connections.reserve(m_limits.maxConnections);
}

TimePageServer::~TimePageServer()
{
    for (Connection& c : m_connections)
        closeConnection(c);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

std::string TimePageServer::listen(const std::string& address, int port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Tries the text as IPv4 first, then IPv6; a host name matches neither and is refused.
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        return "not a numeric IPv4 or IPv6 address";
    }

    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    const int on = 1;
    // Lets a restarted server bind while old connections sit in TIME_WAIT.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 64) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return reason;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    m_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // An earlier socket is replaced only once the new one listens, so a failed call leaves it in
    // place.
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = fd;
    return {};
}

bool TimePageServer::run(int stopFd)
{
    std::vector<pollfd> fds;
    for (;;) {
        Clock::time_point now = Clock::now();
        for (Connection& c : m_connections)
            if (c.fd >= 0 && c.deadline <= now)
                expire(c, now);
        // Erasing only here, before fds is built, keeps fds[i + 2] matched to m_connections[i] for
        // the whole pass.
        std::erase_if(m_connections, [](const Connection& c) { return c.fd < 0; });

        const bool room = m_connections.size() < m_limits.maxConnections;
        const bool paused = now < m_acceptPausedUntil;
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        // A negative descriptor makes poll() skip the entry: when full, new
        // connections wait in the kernel's listen queue.
        fds.push_back({room && !paused ? m_listenFd : -1, POLLIN, 0});
        Clock::time_point wake = Clock::time_point::max();
        for (const Connection& c : m_connections) {
            // Writing waits for room to send; Reading and Lingering wait for input.
            fds.push_back({c.fd, static_cast<short>(c.phase == Connection::Phase::Writing ? POLLOUT : POLLIN), 0});
            wake = std::min(wake, c.deadline);
        }
        // While accepting is paused with room left, wake when the pause ends so the listener is
        // polled again.
        if (room && paused)
            wake = std::min(wake, m_acceptPausedUntil);
        const int timeout = wake == Clock::time_point::max() ? -1 : millisecondsUntil(wake, now);

        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            // These errors retry the pass; a stop byte written meanwhile is seen by the next
            // poll().
            if (errno == EINTR || errno == EAGAIN || errno == ENOMEM)
                continue;
            return false;
        }
        // A stop request wins over any other pending work on this pass.
        if (fds[0].revents != 0)
            return true;

        now = Clock::now();
        // Connections accepted below have no entry in fds, so only the first count are matched
        // with revents.
        const std::size_t count = m_connections.size();  // accepting below appends
        for (std::size_t i = 0; i < count; ++i) {
            Connection& c = m_connections[i];
            if (fds[i + 2].revents == 0 || c.fd < 0)
                continue;
            if (c.phase == Connection::Phase::Writing)
                advance(c, now);
            else
                onReadable(c, now);
        }
        if (fds[1].revents != 0)
            acceptConnections(now);
    }
}

void TimePageServer::acceptConnections(Clock::time_point now)
{
    // Takes pending connections while there is room; an empty queue fails with EAGAIN and ends the
    // loop through the return below.
    while (m_connections.size() < m_limits.maxConnections) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern one failed connection only, so the next may still be taken.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            // Out of descriptors or memory: the listening socket stays
            // readable, so wait a little instead of spinning on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_acceptPausedUntil = now + std::chrono::milliseconds(100);
            return;
        }
        Connection& c = m_connections.emplace_back();
        c.fd = fd;
        // The request clock starts at accept, so a silent client is expired after requestTimeout.
        c.deadline = now + m_limits.requestTimeout;
    }
}

void TimePageServer::onReadable(Connection& c, Clock::time_point now)
{
    char buffer[4096];
    // After the final reply input is read only to be thrown away; end of stream, an error or more
    // than lingerMaxBytes closes the socket.
    if (c.phase == Connection::Phase::Lingering) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0)
            return closeConnection(c);
        c.drained += static_cast<std::size_t>(n);
        if (c.drained > m_limits.lingerMaxBytes)
            closeConnection(c);
        return;
    }

    // A Reading connection always has room: a full buffer is answered at once.
    const std::size_t room = m_limits.maxHeadBytes - std::min(c.in.size(), m_limits.maxHeadBytes);
    // Caps the read at the room left in the head buffer: with 8000 bytes held and maxHeadBytes
    // 8192, at most 192 are read.
    const ssize_t n = ::recv(c.fd, buffer, std::min(room, sizeof buffer), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // Zero means the client closed its side; any other error drops the connection.
    if (n <= 0)
        return closeConnection(c);
    c.in.append(buffer, static_cast<std::size_t>(n));
    advance(c, now);
}

// Answers the requests waiting in `c.in`, one after another, as long as the
// replies can be sent without blocking.
void TimePageServer::advance(Connection& c, Clock::time_point now)
{
    for (;;) {
        if (c.phase == Connection::Phase::Reading) {
            // Incomplete waits for more bytes; Invalid clears the buffer and answers with the
            // scan's error status, then closes.
            const RequestScan scan = scanRequest(c.in, m_limits.maxHeadBytes);
            if (scan.state == ScanState::Incomplete)
                return;
            const Moment moment = currentMoment();
            if (scan.state == ScanState::Invalid) {
                c.in.clear();
                startReply(c, errorReply(scan.errorStatus, moment.utc).bytes, true, now);
            } else {
                HttpRequest request = scan.request;
                // With maxRequestsPerConnection 3, served is 2 when the third request arrives, and
                // 2 + 1 >= 3, so that reply closes the connection.
                if (c.served + 1 >= m_limits.maxRequestsPerConnection)
                    request.keepAlive = false;
                HttpReply reply = replyTo(request, moment.local, moment.utc);
                // Only the head is removed; when the reply closes the connection, anything left,
                // such as a body, is dropped too.
                c.in.erase(0, scan.headLength);
                if (reply.closeConnection)
                    c.in.clear();
                startReply(c, std::move(reply.bytes), reply.closeConnection, now);
            }
        }
        // A reply that would block stays in Writing; run() then polls for POLLOUT and calls
        // advance() again to resume it.
        if (c.phase != Connection::Phase::Writing || !flush(c))
            return;

        ++c.served;
        if (c.closeAfterWrite) {
            ::shutdown(c.fd, SHUT_WR);
            c.phase = Connection::Phase::Lingering;
            c.deadline = now + m_limits.lingerTimeout;
            return;
        }
        // Back to Reading with a fresh request deadline; the loop then answers any pipelined
        // request already in c.in.
        c.phase = Connection::Phase::Reading;
        c.deadline = now + m_limits.requestTimeout;
    }
}

void TimePageServer::startReply(Connection& c, std::string bytes, bool closeAfter, Clock::time_point now)
{
    c.out = std::move(bytes);
    c.sent = 0;
    c.closeAfterWrite = closeAfter;
    c.phase = Connection::Phase::Writing;
    c.deadline = now + m_limits.writeTimeout;
}

// True when the whole reply is out; false when the socket would block or
// the connection has failed (and is closed).
bool TimePageServer::flush(Connection& c)
{
    while (c.sent < c.out.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE.
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                closeConnection(c);
            return false;
        }
        c.sent += static_cast<std::size_t>(n);
    }
    c.out.clear();
    return true;
}

void TimePageServer::expire(Connection& c, Clock::time_point now)
{
    // A client that started a request and did not finish it in time is
    // told so; an idle kept-alive connection is simply closed.
    if (c.phase == Connection::Phase::Reading && !c.in.empty()) {
        c.in.clear();
        startReply(c, errorReply(408, currentMoment().utc).bytes, true, now);
        // advance() sends the 408 at once if the socket allows and then lingers; what it cannot
        // send waits for POLLOUT under writeTimeout.
        advance(c, now);
        return;
    }
    // Expired writes and linger periods also end here.
    closeConnection(c);
}

void TimePageServer::closeConnection(Connection& c)
{
    // A second call does nothing, since fd is already -1.
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
}

}  // namespace netclock
