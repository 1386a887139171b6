/*
 * Runs the clients of an AttackPlan on a thread that the constructor starts and the destructor
 * stops and joins. run opens one non-blocking loopback connection per client, then polls all of
 * them in rounds of at most 20 ms. In each round it reads and counts replies and sends the request
 * to clients that are due. It also reopens connections the server closed when `reconnect` is set.
 * The counters are atomics, so the test thread can read them through the accessors while run
 * updates them.
 */
#include "support/hostile_clients.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netclock::test {
namespace {

using Clock = std::chrono::steady_clock;

// HTTP/1.1 keeps the connection open by default, so the same request can be sent again and again
// on one connection.
constexpr std::string_view kRequest = "GET /?4321 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Client {
    int fd = -1;
    Clock::time_point nextRequest;
    // Only the last 16 bytes are kept between reads; see the counting loop in run.
    std::string received;  // the tail of what came, to count replies split across reads
};

// A non-blocking connection from `address` (host order) to the port.
int connectFrom(std::uint32_t address, int port)
{
    // SOCK_NONBLOCK makes connect return at once with EINPROGRESS instead of waiting for the
    // handshake.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(address);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connect fixes the source address, which is what lets each client come from
    // the loopback address the plan gives it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// The thread starts in the initialiser list, so m_thread must stay the last member declared; all
// the counters and m_plan are then already initialised when run starts.
Attack::Attack(AttackPlan plan) : m_plan(plan), m_thread([this] { run(); }) {}

Attack::~Attack()
{
    // run checks m_stop after every poll, which waits at most 20 ms, so join returns soon after.
    m_stop = true;
    m_thread.join();
}

void Attack::run()
{
    std::vector<Client> clients(static_cast<std::size_t>(m_plan.clients));
    const bool sends = m_plan.requestEvery.count() > 0;
    auto connect = [&](std::size_t i) {
        Client& c = clients[i];
        std::uint32_t from = (127u << 24) | (1u << 16) | (m_plan.oneAddress ? 1u : static_cast<std::uint32_t>(i) + 1);
        if (m_plan.addresses > 0)
            from = (127u << 24) | (2u + static_cast<std::uint32_t>(i % static_cast<std::size_t>(m_plan.addresses)));
        c.fd = connectFrom(from, m_plan.port);
        // nextRequest is set to now, so a sending client sends its first request as soon as the
        // socket is writable.
        c.nextRequest = Clock::now();
        c.received.clear();
        // A failed connect leaves fd at -1; the main loop retries it each round only when
        // reconnect is set.
        if (c.fd >= 0) {
            ++m_connects;
            ++m_open;
        }
    };
    auto lose = [&](Client& c) {
        ::close(c.fd);
        c.fd = -1;
        ++m_closed;
        --m_open;
    };
    for (std::size_t i = 0; i < clients.size(); ++i)
        connect(i);

    std::vector<pollfd> fds(clients.size());
    char buffer[4096];
    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const Client& c = clients[i];
            const bool due = sends && c.fd >= 0 && c.nextRequest <= now;
            // poll ignores entries with a negative fd. POLLOUT is asked for only when a request is
            // due, so an idle writable socket does not wake poll every round.
            fds[i] = {c.fd, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0};
        }
        // An interrupted poll just starts the next round; any other poll error ends the run.
        if (::poll(fds.data(), fds.size(), 20) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            if (c.fd < 0) {
                if (m_plan.reconnect)
                    connect(i);
                continue;
            }
            const short revents = fds[i].revents;
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                // recv returning 0 means the server closed the connection. EAGAIN, EWOULDBLOCK and
                // EINTR only mean there is no data now, so the connection is kept.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    lose(c);
                    if (m_plan.reconnect)
                        connect(i);
                    continue;
                }
                if (n > 0) {
                    c.received.append(buffer, static_cast<std::size_t>(n));
                    // Each status line prefix is counted once, and the text is erased through its
                    // end so it is not counted again.
                    for (std::size_t at; (at = c.received.find("HTTP/1.1 ")) != std::string::npos;) {
                        ++m_replies;
                        c.received.erase(0, at + 9);
                    }
                    // Keeping the last 16 bytes, more than the 8 a partial "HTTP/1.1 " can span,
                    // lets a prefix split across two reads still be found.
                    if (c.received.size() > 16)
                        c.received.erase(0, c.received.size() - 16);
                }
            }
            // Adding the interval to nextRequest, rather than to now, keeps requests on a fixed
            // schedule. A short send leaves nextRequest unchanged, so the request is due again in
            // the next round.
            if ((revents & POLLOUT) != 0 && c.nextRequest <= Clock::now()) {
                const ssize_t n = ::send(c.fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
                if (n == static_cast<ssize_t>(kRequest.size()))
                    c.nextRequest += m_plan.requestEvery;
            }
        }
    }
    // Connections still open at stop are closed here without being counted as closed by the
    // server.
    for (Client& c : clients)
        if (c.fd >= 0)
            ::close(c.fd);
}

}  // namespace netclock::test
