#include "timepage/time_page_server.h"

#include "timepage/http_reply.h"
#include "timepage/http_request.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace netclock {

struct TimePageServer::Connection {
    enum class Phase { Reading, Writing, Lingering };

    int fd = -1;
    Phase phase = Phase::Reading;
    bool watchingWrite = false;  // its epoll interest: EPOLLOUT, else EPOLLIN
    bool closeAfterWrite = false;
    int served = 0;
    std::string in;   // the start of a request not complete yet, or requests sent ahead; at most maxHeadBytes
    std::string out;  // what is left to send of a reply the socket did not take at once
    std::size_t sent = 0;
    std::size_t drained = 0;
    Clock::time_point accepted;
    Clock::time_point requestStart;  // when the server became ready for the next request
    Clock::time_point since;         // the last progress: accepted, a reply started or ended
    Clock::time_point deadline;
    int heapIndex = -1;
    bool silent = true;  // has not sent a byte since it was accepted
    int list = -1;       // the progress list it is in
    int older = -1;      // its neighbours there
    int newer = -1;
    Address* address = nullptr;
    int sameAddressOlder = -1;  // its neighbours among its address's connections
    int sameAddressNewer = -1;
};

namespace {

constexpr int kAcceptBatch = 128;  // accepted before the connections already held are served again
constexpr int kEvents = 256;

int millisecondsUntil(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now)
{
    if (deadline <= now)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(ms, 60000));
}

void releaseIfEmpty(std::string& s)
{
    if (s.empty() && s.capacity() > 15)
        std::string().swap(s);
}

}  // namespace

std::size_t TimePageServer::AddressHash::operator()(const AddressKey& key) const
{
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, key.data(), 8);
    std::memcpy(&b, key.data() + 8, 8);
    return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2)));
}

TimePageServer::TimePageServer(ServerLimits limits) : m_limits(limits)
{
    m_scratch.resize(m_limits.maxHeadBytes);
}

TimePageServer::~TimePageServer()
{
    for (Connection& c : m_byFd)
        if (c.fd >= 0)
            ::close(c.fd);
    for (const Waiting& w : m_waiting)
        ::close(w.fd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_epollFd >= 0)
        ::close(m_epollFd);
}

std::string TimePageServer::listen(const std::string& address, int port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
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
    // Accepted connections inherit it: a reply sent right behind another
    // one on a kept connection does not wait for the client's ACK.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, m_limits.listenBacklog) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        return reason;
    }
    useListener(fd);
    return {};
}

std::string TimePageServer::adopt(int fd)
{
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    std::string refused;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        refused = std::string("not a socket: ") + std::strerror(errno);
    else if (length = sizeof listening; type != SOCK_STREAM ||
             ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0)
        refused = "not a listening stream socket";
    else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
             (bound.ss_family != AF_INET && bound.ss_family != AF_INET6))
        refused = "not an IPv4 or IPv6 socket";
    else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        refused = std::strerror(errno);
    if (!refused.empty()) {
        ::close(fd);
        return refused;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    useListener(fd);
    return {};
}

void TimePageServer::useListener(int fd)
{
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    char text[INET6_ADDRSTRLEN] = "";
    if (bound.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
        m_port = ntohs(v6->sin6_port);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    } else {
        const auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
        m_port = ntohs(v4->sin_port);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    }
    m_address = text;
    if (m_listenFd >= 0) {
        setAccepting(false);
        ::close(m_listenFd);
    }
    m_listenFd = fd;
}

bool TimePageServer::run(int stopFd)
{
    if (m_epollFd < 0) {
        m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epollFd < 0)
            return false;
    }
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stopFd;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, stopFd, &stop) != 0)
        return false;

    epoll_event events[kEvents];
    for (;;) {
        Clock::time_point now = Clock::now();
        while (!m_heap.empty() && m_byFd[m_heap.front()].deadline <= now)
            expire(m_byFd[m_heap.front()], now);
        admitWaiting(now);

        // New connections are taken as long as they come: only once a
        // connection is accepted can its address be known, and with it
        // whether it may take a place from an address holding more.
        Clock::time_point wake = m_heap.empty() ? Clock::time_point::max() : m_byFd[m_heap.front()].deadline;
        if (!m_waiting.empty()) {
            wake = std::min(wake, m_waiting.front().until);
            // Unless the idlest connection may not give way to the one
            // waiting longest.
            const int oldest = m_lists[kSpoken].oldest;
            if (oldest >= 0 && m_byFd[oldest].since + m_limits.evictAfter > now)
                wake = std::min(wake, m_byFd[oldest].since + m_limits.evictAfter);
        }
        bool accept = m_listenFd >= 0;
        if (now < m_acceptPausedUntil) {
            accept = false;
            wake = std::min(wake, m_acceptPausedUntil);
        }
        setAccepting(accept);
        const int timeout = wake == Clock::time_point::max() ? -1 : millisecondsUntil(wake, now);

        const int n = ::epoll_wait(m_epollFd, events, kEvents, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, stopFd, nullptr);
            return false;
        }
        now = Clock::now();
        bool listenerReady = false;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stopFd) {
                ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, stopFd, nullptr);
                return true;
            }
            if (fd == m_listenFd)
                listenerReady = true;
            else
                onEvent(fd, now);
        }
        if (listenerReady)
            acceptConnections(now);
    }
}

void TimePageServer::setAccepting(bool on)
{
    if (on == m_accepting || m_epollFd < 0)
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_listenFd;
    if (::epoll_ctl(m_epollFd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, m_listenFd, &event) == 0)
        m_accepting = on;
}

// The connection to close when a new one from `key` needs its place: the
// oldest of those that have not sent a byte, else the one that has gone
// longest without progress, if that was evictAfter ago; either only if its
// address holds as many places as the newcomer's would with it, or is the
// same. -1 when there is none.
int TimePageServer::victim(Clock::time_point now, const AddressKey& key) const
{
    const auto held = m_addresses.find(key);
    const std::size_t count = held == m_addresses.end() ? 0 : held->second.count;
    const auto fair = [&](int fd) {
        const Address* address = m_byFd[fd].address;
        return address->first == key || address->second.count >= count + 1;
    };
    if (const int silent = m_lists[kSilent].oldest; silent >= 0 && fair(silent))
        return silent;
    const int oldest = m_lists[kSpoken].oldest;
    if (oldest >= 0 && m_byFd[oldest].since + m_limits.evictAfter <= now && fair(oldest))
        return oldest;
    return -1;
}

int TimePageServer::fairShareVictim(const AddressKey& key) const
{
    if (m_byCount.empty())
        return -1;
    const auto& [most, address] = *m_byCount.rbegin();
    const auto held = m_addresses.find(key);
    const std::size_t count = held == m_addresses.end() ? 0 : held->second.count;
    return count + 1 < most ? address->second.oldest : -1;
}

// Frees a place when all are taken.
bool TimePageServer::makeRoom(Clock::time_point now, const AddressKey& key)
{
    if (m_open < m_limits.maxConnections)
        return true;
    const int fd = victim(now, key);
    if (fd < 0)
        return false;
    closeConnection(m_byFd[fd]);
    return true;
}

void TimePageServer::acceptConnections(Clock::time_point now)
{
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            // Out of descriptors or memory: the listening socket stays
            // readable, so wait a little instead of spinning on it.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_acceptPausedUntil = now + std::chrono::milliseconds(100);
            return;
        }

        AddressKey key{};
        if (peer.ss_family == AF_INET) {
            key[10] = key[11] = 0xff;
            std::memcpy(key.data() + 12, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, 4);
        } else if (peer.ss_family == AF_INET6) {
            const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
            std::memcpy(key.data(), &a, 16);
            if (!IN6_IS_ADDR_V4MAPPED(&a))
                std::fill(key.begin() + 8, key.end(), 0);
        }
        if (const auto held = m_addresses.find(key);
            held != m_addresses.end() && held->second.count >= m_limits.maxConnectionsPerAddress) {
            ::close(fd);
            continue;
        }
        // Those already waiting come first to a place freed by age; a
        // place taken from the address holding most goes to the newcomer
        // whose address holds fewer.
        bool placed = m_open < m_limits.maxConnections;
        if (!placed && m_waiting.empty())
            placed = makeRoom(now, key);
        if (!placed) {
            if (const int taken = fairShareVictim(key); taken >= 0) {
                closeConnection(m_byFd[taken]);
                placed = true;
            }
        }
        if (placed) {
            place(fd, key, now);
        } else if (m_waiting.size() < m_limits.waitingConnections) {
            m_waiting.push_back({fd, key, now + m_limits.idleTimeout});
        } else {
            ::close(fd);
        }
    }
}

// Gives the places that have freed up, or may be taken by age, to the
// connections waiting longest, and closes those that waited too long.
void TimePageServer::admitWaiting(Clock::time_point now)
{
    while (!m_waiting.empty()) {
        const Waiting next = m_waiting.front();
        const auto held = m_addresses.find(next.key);
        if (next.until <= now ||
            (held != m_addresses.end() && held->second.count >= m_limits.maxConnectionsPerAddress)) {
            m_waiting.pop_front();
            ::close(next.fd);
            continue;
        }
        if (!makeRoom(now, next.key))
            return;
        m_waiting.pop_front();
        place(next.fd, next.key, now);
    }
}

bool TimePageServer::place(int fd, const AddressKey& key, Clock::time_point now)
{
    Address& address = *m_addresses.try_emplace(key).first;
    if (address.second.count >= m_limits.maxConnectionsPerAddress) {
        ::close(fd);
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        if (address.second.count == 0)
            m_addresses.erase(key);
        ::close(fd);
        return false;
    }
    if (static_cast<std::size_t>(fd) >= m_byFd.size())
        m_byFd.resize(static_cast<std::size_t>(fd) + 1);
    Connection& c = m_byFd[fd];
    c = Connection{};
    c.fd = fd;
    c.accepted = now;
    c.address = &address;
    c.sameAddressOlder = address.second.newest;
    if (address.second.newest >= 0)
        m_byFd[address.second.newest].sameAddressNewer = fd;
    else
        address.second.oldest = fd;
    address.second.newest = fd;
    setCount(address, address.second.count + 1);
    ++m_open;
    startWaiting(c, now);
    // The request often has arrived with the connection.
    onReadable(c, now);
    return true;
}

void TimePageServer::setCount(Address& address, std::size_t count)
{
    if (address.second.count > 0) {
        auto node = m_byCount.extract({address.second.count, &address});
        if (count > 0) {
            node.value().first = count;
            m_byCount.insert(std::move(node));
        }
    } else if (count > 0) {
        m_byCount.insert({count, &address});
    }
    address.second.count = count;
}

void TimePageServer::onEvent(int fd, Clock::time_point now)
{
    if (fd < 0 || static_cast<std::size_t>(fd) >= m_byFd.size() || m_byFd[fd].fd < 0)
        return;
    Connection& c = m_byFd[fd];
    if (c.phase == Connection::Phase::Writing)
        flushPending(c, now);
    else
        onReadable(c, now);
}

void TimePageServer::onReadable(Connection& c, Clock::time_point now)
{
    char* buffer = m_scratch.data();
    if (c.phase == Connection::Phase::Lingering) {
        const ssize_t n = ::recv(c.fd, buffer, m_scratch.size(), 0);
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
    const ssize_t n = ::recv(c.fd, buffer, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0)
        return closeConnection(c);
    if (!c.in.empty()) {
        c.in.append(buffer, static_cast<std::size_t>(n));
        return serve(c, now);
    }
    // A request begins. Most often all of it has come in this one read:
    // it is answered from the buffer, and only what is left is kept.
    c.silent = false;
    touch(c, now);
    const std::string_view received(buffer, static_cast<std::size_t>(n));
    const std::size_t used = answerRequests(c, received, now);
    if (c.fd >= 0 && used < received.size()) {
        c.in.assign(received.substr(used));
        if (c.phase == Connection::Phase::Reading)
            setDeadline(c, c.requestStart + m_limits.requestTimeout);
    }
}

// Answers the requests waiting in `c.in` and keeps what is left.
void TimePageServer::serve(Connection& c, Clock::time_point now)
{
    const std::size_t used = answerRequests(c, c.in, now);
    if (c.fd < 0)
        return;
    c.in.erase(0, std::min(used, c.in.size()));
    releaseIfEmpty(c.in);
    // A request has begun: its head must be complete in time.
    if (c.phase == Connection::Phase::Reading && !c.in.empty())
        setDeadline(c, c.requestStart + m_limits.requestTimeout);
}

// Answers the requests at the start of `data`, one after another, as long
// as the replies can be sent without blocking; gives how many bytes they
// took. `data` stays untouched; the connection may be closed on return.
std::size_t TimePageServer::answerRequests(Connection& c, std::string_view data, Clock::time_point now)
{
    std::size_t used = 0;
    while (c.fd >= 0 && c.phase == Connection::Phase::Reading) {
        const RequestScan scan = scanRequest(data.substr(used), m_limits.maxHeadBytes);
        if (scan.state == ScanState::Incomplete)
            break;
        if (scan.state == ScanState::Invalid) {
            used = data.size();
            answer(c, errorReply(scan.errorStatus, currentMoment().utc).bytes, true, now);
            break;
        }
        used += scan.headLength;
        const HttpRequest& request = scan.request;
        const bool keepAlive = request.keepAlive && c.served + 1 < m_limits.maxRequestsPerConnection &&
                               now - c.accepted < m_limits.keepAliveFor;
        const bool close = !keepAlive || request.hasBody;
        if (close)
            used = data.size();  // a body, or requests sent ahead, are never read
        if (request.method == "GET" || request.method == "HEAD") {
            answer(c, pageReply(request.method == "HEAD", close), close, now);
        } else {
            HttpRequest last = request;
            last.keepAlive = keepAlive;
            const Moment& moment = currentMoment();
            answer(c, replyTo(last, moment.local, moment.utc).bytes, close, now);
        }
    }
    return used;
}

// Sends a reply; what the socket does not take at once is kept and sent as
// it drains.
void TimePageServer::answer(Connection& c, const std::string& bytes, bool closeAfter, Clock::time_point now)
{
    c.closeAfterWrite = closeAfter;
    ssize_t n;
    do
        n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return closeConnection(c);
    const std::size_t sent = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (sent < bytes.size()) {
        c.out.assign(bytes, sent);
        c.sent = 0;
        c.phase = Connection::Phase::Writing;
        touch(c, now);
        setDeadline(c, now + m_limits.writeTimeout);
        watch(c, true);
        return;
    }
    finishReply(c, now);
}

void TimePageServer::flushPending(Connection& c, Clock::time_point now)
{
    while (c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                closeConnection(c);
            return;
        }
        c.sent += static_cast<std::size_t>(n);
    }
    c.out.clear();
    releaseIfEmpty(c.out);
    finishReply(c, now);
    if (c.fd >= 0 && c.phase == Connection::Phase::Reading && !c.in.empty())
        serve(c, now);
}

void TimePageServer::finishReply(Connection& c, Clock::time_point now)
{
    ++c.served;
    if (c.closeAfterWrite) {
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Connection::Phase::Lingering;
        touch(c, now);
        setDeadline(c, now + m_limits.lingerTimeout);
        watch(c, false);
        return;
    }
    startWaiting(c, now);
}

// Ready for the next request on `c`.
void TimePageServer::startWaiting(Connection& c, Clock::time_point now)
{
    c.phase = Connection::Phase::Reading;
    c.requestStart = now;
    touch(c, now);
    setDeadline(c, now + std::min(m_limits.idleTimeout, m_limits.requestTimeout));
    watch(c, false);
}

void TimePageServer::watch(Connection& c, bool forWriting)
{
    if (c.watchingWrite == forWriting)
        return;
    epoll_event event{};
    event.events = forWriting ? EPOLLOUT : EPOLLIN;
    event.data.fd = c.fd;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, c.fd, &event);
    c.watchingWrite = forWriting;
}

void TimePageServer::expire(Connection& c, Clock::time_point now)
{
    // A client that started a request and did not finish it in time is
    // told so; an idle connection is simply closed.
    if (c.phase == Connection::Phase::Reading && !c.in.empty()) {
        c.in.clear();
        releaseIfEmpty(c.in);
        answer(c, errorReply(408, currentMoment().utc).bytes, true, now);
        return;
    }
    closeConnection(c);
}

void TimePageServer::closeConnection(Connection& c)
{
    if (c.fd < 0)
        return;
    heapRemove(c);
    unlink(c);
    if (Address* address = c.address; address != nullptr) {
        if (c.sameAddressOlder >= 0)
            m_byFd[c.sameAddressOlder].sameAddressNewer = c.sameAddressNewer;
        else
            address->second.oldest = c.sameAddressNewer;
        if (c.sameAddressNewer >= 0)
            m_byFd[c.sameAddressNewer].sameAddressOlder = c.sameAddressOlder;
        else
            address->second.newest = c.sameAddressOlder;
        setCount(*address, address->second.count - 1);
        if (address->second.count == 0) {
            const AddressKey key = address->first;
            m_addresses.erase(key);
        }
    }
    // Closing the descriptor also takes it out of the epoll set.
    ::close(c.fd);
    --m_open;
    c = Connection{};
}

const TimePageServer::Moment& TimePageServer::currentMoment()
{
    const std::time_t now = std::time(nullptr);
    if (now != m_moment.second) {
        m_moment.second = now;
        // tzset() each second, so that a change of the host's time zone
        // shows without a restart; localtime_r() alone need not look again.
        tzset();
        localtime_r(&now, &m_moment.local);
        gmtime_r(&now, &m_moment.utc);
        for (std::string& reply : m_pageReplies)
            reply.clear();
    }
    return m_moment;
}

const std::string& TimePageServer::pageReply(bool head, bool close)
{
    const Moment& moment = currentMoment();
    std::string& reply = m_pageReplies[(head ? 2 : 0) + (close ? 1 : 0)];
    if (reply.empty()) {
        HttpRequest request;
        request.method = head ? "HEAD" : "GET";
        request.target = "/";
        request.path = "/";
        request.keepAlive = !close;
        reply = replyTo(request, moment.local, moment.utc).bytes;
    }
    return reply;
}

// --- Time-outs ----------------------------------------------------------------

void TimePageServer::setDeadline(Connection& c, Clock::time_point deadline)
{
    const bool later = deadline > c.deadline;
    c.deadline = deadline;
    if (c.heapIndex < 0) {
        c.heapIndex = static_cast<int>(m_heap.size());
        m_heap.push_back(c.fd);
        heapUp(static_cast<std::size_t>(c.heapIndex));
    } else if (later) {
        heapDown(static_cast<std::size_t>(c.heapIndex));
    } else {
        heapUp(static_cast<std::size_t>(c.heapIndex));
    }
}

void TimePageServer::heapRemove(Connection& c)
{
    if (c.heapIndex < 0)
        return;
    const std::size_t index = static_cast<std::size_t>(c.heapIndex);
    const std::size_t last = m_heap.size() - 1;
    if (index != last) {
        heapSwap(index, last);
        m_heap.pop_back();
        heapDown(index);
        heapUp(index);
    } else {
        m_heap.pop_back();
    }
    c.heapIndex = -1;
}

void TimePageServer::heapUp(std::size_t index)
{
    while (index > 0) {
        const std::size_t parent = (index - 1) / 2;
        if (m_byFd[m_heap[parent]].deadline <= m_byFd[m_heap[index]].deadline)
            return;
        heapSwap(index, parent);
        index = parent;
    }
}

void TimePageServer::heapDown(std::size_t index)
{
    for (;;) {
        const std::size_t left = 2 * index + 1;
        if (left >= m_heap.size())
            return;
        std::size_t least = left;
        if (left + 1 < m_heap.size() && m_byFd[m_heap[left + 1]].deadline < m_byFd[m_heap[left]].deadline)
            least = left + 1;
        if (m_byFd[m_heap[index]].deadline <= m_byFd[m_heap[least]].deadline)
            return;
        heapSwap(index, least);
        index = least;
    }
}

void TimePageServer::heapSwap(std::size_t a, std::size_t b)
{
    std::swap(m_heap[a], m_heap[b]);
    m_byFd[m_heap[a]].heapIndex = static_cast<int>(a);
    m_byFd[m_heap[b]].heapIndex = static_cast<int>(b);
}

// --- Progress -----------------------------------------------------------------

void TimePageServer::touch(Connection& c, Clock::time_point now)
{
    c.since = now;
    ProgressList& list = m_lists[c.silent ? kSilent : kSpoken];
    if (list.newest == c.fd)
        return;
    unlink(c);
    c.list = c.silent ? kSilent : kSpoken;
    c.older = list.newest;
    c.newer = -1;
    if (list.newest >= 0)
        m_byFd[list.newest].newer = c.fd;
    list.newest = c.fd;
    if (list.oldest < 0)
        list.oldest = c.fd;
}

void TimePageServer::unlink(Connection& c)
{
    if (c.list < 0)
        return;
    ProgressList& list = m_lists[c.list];
    if (c.older >= 0)
        m_byFd[c.older].newer = c.newer;
    else
        list.oldest = c.newer;
    if (c.newer >= 0)
        m_byFd[c.newer].older = c.older;
    else
        list.newest = c.older;
    c.list = c.older = c.newer = -1;
}

}  // namespace netclock
