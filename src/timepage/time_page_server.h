#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace netclock {

// How much one client can take of the server. Everything a client sends is
// held in a buffer of at most maxHeadBytes; bodies are never stored.
struct ServerLimits {
    std::size_t maxConnections = 64;    // beyond this, new connections wait in the listen queue
    std::size_t maxHeadBytes = 8192;    // request line and header fields together
    int maxRequestsPerConnection = 100;
    // From a connection's start, or the end of its previous reply, to the
    // end of the next request head. A client that dribbles bytes cannot
    // stretch it: it runs from the start, not from the last byte received.
    std::chrono::milliseconds requestTimeout{10000};
    std::chrono::milliseconds writeTimeout{10000};  // to send one reply
    // After the last reply the server stops sending and reads what the
    // client still sends, for at most this long and this many bytes, so
    // that closing does not reset the connection before the client has
    // read the reply.
    std::chrono::milliseconds lingerTimeout{2000};
    std::size_t lingerMaxBytes = 65536;
};

// The time page server: one thread, non-blocking sockets, one poll() loop.
// It answers every request itself (see replyTo() and errorReply()) and
// writes nothing to any log.
class TimePageServer {
public:
    explicit TimePageServer(ServerLimits limits = {});
    ~TimePageServer();
    TimePageServer(const TimePageServer&) = delete;
    TimePageServer& operator=(const TimePageServer&) = delete;

    // Binds a numeric IPv4 or IPv6 address and a port (0: the system picks
    // a free one) and starts listening. Returns an empty string on success,
    // else the system's reason, e.g. "Address already in use".
    std::string listen(const std::string& address, int port);

    // The port bound by listen().
    int port() const { return m_port; }

    // Serves until `stopFd` becomes readable (a byte written to it, or its
    // other end closed). Returns false only when poll() itself fails.
    bool run(int stopFd);

private:
    struct Connection;
    using Clock = std::chrono::steady_clock;

    void acceptConnections(Clock::time_point now);
    void onReadable(Connection& c, Clock::time_point now);
    void advance(Connection& c, Clock::time_point now);
    bool flush(Connection& c);
    void startReply(Connection& c, std::string bytes, bool closeAfter, Clock::time_point now);
    void expire(Connection& c, Clock::time_point now);
    static void closeConnection(Connection& c);

    ServerLimits m_limits;
    int m_listenFd = -1;
    int m_port = 0;
    Clock::time_point m_acceptPausedUntil{};
    std::vector<Connection> m_connections;
};

}  // namespace netclock
