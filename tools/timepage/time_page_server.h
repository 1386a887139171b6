#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace netclock {

// How much one client can take of the server. Everything a client sends is
// held in a buffer of at most maxHeadBytes; bodies are never stored.
struct ServerLimits {
    // Connections held at once. When all places are taken, a new
    // connection takes the place of one that has not sent a byte since it
    // was accepted, or else of the one that has gone longest without
    // progress (accepted, a request begun, a reply started or finished),
    // if that was at least evictAfter ago (either only from an address
    // holding as many places as the newcomer's would), or else of the
    // longest held connection of the address holding most places, if the
    // newcomer's address holds at least two fewer. Otherwise it waits, unread, among
    // at most waitingConnections others for a place to free up, for at
    // most idleTimeout; beyond those it is closed at once.
    std::size_t maxConnections = 4096;
    // Connections one client address may hold at once (an IPv6 address
    // counts with its whole /64); more from it are closed at once.
    std::size_t maxConnectionsPerAddress = 2048;
    std::size_t waitingConnections = 64;
    std::chrono::milliseconds evictAfter{1000};
    // Connections waiting to be accepted. The kernel caps the queue at
    // net.core.somaxconn (4096 on Linux since 5.4, 128 before).
    int listenBacklog = 4096;
    std::size_t maxHeadBytes = 8192;  // request line and header fields together
    // Keep-alive is a courtesy, not a lease: a connection is answered
    // `Connection: close` on its last allowed request, or on the first one
    // that ends keepAliveFor or later after it was accepted.
    int maxRequestsPerConnection = 100;
    std::chrono::milliseconds keepAliveFor{10000};
    // From a connection's start, or the end of its previous reply, to the
    // end of the next request head. A client that dribbles bytes cannot
    // stretch it: it runs from the start, not from the last byte received.
    std::chrono::milliseconds requestTimeout{10000};
    // From the same start to the first byte of that request: how long an
    // idle connection, new or kept alive after a reply, is kept waiting.
    // The shorter of this and requestTimeout applies.
    std::chrono::milliseconds idleTimeout{5000};
    std::chrono::milliseconds writeTimeout{10000};  // to send one reply
    // After the last reply the server stops sending and reads what the
    // client still sends, for at most this long and this many bytes, so
    // that closing does not reset the connection before the client has
    // read the reply.
    std::chrono::milliseconds lingerTimeout{2000};
    std::size_t lingerMaxBytes = 65536;
};

// The time page server: one thread, non-blocking sockets, one epoll loop.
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

    // Serves on `fd`, a listening TCP socket made by another (a service
    // manager's socket unit); the server owns it from here on, also when
    // it refuses it. Returns an empty string on success, else why not.
    std::string adopt(int fd);

    // The port bound by listen(), or of the adopted socket.
    int port() const { return m_port; }
    // Its address, numeric: "127.0.0.1", "::".
    const std::string& address() const { return m_address; }

    // Serves until `stopFd` becomes readable (a byte written to it, or its
    // other end closed). Returns false only when the event loop itself
    // fails.
    bool run(int stopFd);

private:
    using Clock = std::chrono::steady_clock;
    // A client address as counted against maxConnectionsPerAddress: IPv4
    // as an IPv4-mapped IPv6 address, IPv6 cut to its /64.
    using AddressKey = std::array<std::uint8_t, 16>;
    struct AddressHash {
        std::size_t operator()(const AddressKey& key) const;
    };
    // What one address holds: how many places, and its connections in the
    // order they were accepted.
    struct AddressEntry {
        std::size_t count = 0;
        int oldest = -1;
        int newest = -1;
    };
    using Addresses = std::unordered_map<AddressKey, AddressEntry, AddressHash>;
    using Address = Addresses::value_type;
    struct Connection;
    // Accepted, but given no place yet.
    struct Waiting {
        int fd = -1;
        AddressKey key{};
        Clock::time_point until;
    };

    void acceptConnections(Clock::time_point now);
    int victim(Clock::time_point now, const AddressKey& key) const;
    // The place a newcomer from `key` may take from the address holding
    // most; -1 when there is none.
    int fairShareVictim(const AddressKey& key) const;
    // Frees a place for a newcomer from `key` when all are taken; false
    // when none can be had now.
    bool makeRoom(Clock::time_point now, const AddressKey& key);
    void admitWaiting(Clock::time_point now);
    // Gives `fd` a place (one must be free); false when its address holds
    // its share already or the event loop refuses it (then it is closed).
    bool place(int fd, const AddressKey& key, Clock::time_point now);
    void setCount(Address& address, std::size_t count);
    void onEvent(int fd, Clock::time_point now);
    void onReadable(Connection& c, Clock::time_point now);
    void serve(Connection& c, Clock::time_point now);
    std::size_t answerRequests(Connection& c, std::string_view data, Clock::time_point now);
    void answer(Connection& c, const std::string& bytes, bool closeAfter, Clock::time_point now);
    void flushPending(Connection& c, Clock::time_point now);
    void finishReply(Connection& c, Clock::time_point now);
    void startWaiting(Connection& c, Clock::time_point now);
    void expire(Connection& c, Clock::time_point now);
    void closeConnection(Connection& c);
    void watch(Connection& c, bool forWriting);
    void setAccepting(bool on);
    // Takes `fd`, listening, as the listening socket; its address and port.
    void useListener(int fd);

    // The moment replies show, read once a second.
    struct Moment {
        std::time_t second = -1;
        std::tm local{};
        std::tm utc{};
    };
    const Moment& currentMoment();
    // The reply to GET (or HEAD) of the page at this moment, built once a
    // second for each of the four kinds.
    const std::string& pageReply(bool head, bool close);

    // Time-outs: a binary heap of descriptors ordered by deadline.
    void setDeadline(Connection& c, Clock::time_point deadline);
    void heapRemove(Connection& c);
    void heapUp(std::size_t index);
    void heapDown(std::size_t index);
    void heapSwap(std::size_t a, std::size_t b);
    // Progress: two lists of descriptors, those that have not sent a byte
    // yet and the others, each with the one that has gone longest without
    // progress first.
    struct ProgressList {
        int oldest = -1;
        int newest = -1;
    };
    static constexpr int kSpoken = 0;
    static constexpr int kSilent = 1;
    void touch(Connection& c, Clock::time_point now);
    void unlink(Connection& c);

    ServerLimits m_limits;
    int m_listenFd = -1;
    int m_port = 0;
    std::string m_address;
    int m_epollFd = -1;
    bool m_accepting = false;
    Clock::time_point m_acceptPausedUntil{};
    std::vector<Connection> m_byFd;  // indexed by descriptor
    std::size_t m_open = 0;
    std::vector<int> m_heap;
    ProgressList m_lists[2];
    Addresses m_addresses;
    // Every address holding a place, by how many it holds.
    std::set<std::pair<std::size_t, Address*>> m_byCount;
    std::deque<Waiting> m_waiting;  // in the order they came, so by `until`
    std::string m_scratch;  // what one read brings, before it is answered or kept

    Moment m_moment;
    std::array<std::string, 4> m_pageReplies;
};

}  // namespace netclock
