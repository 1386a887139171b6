#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace netclock::test {

// One HTTP reply taken apart. Header names are lower-cased.
struct ParsedReply {
    std::string statusLine;
    int status = 0;
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& lowerName) const;  // empty when absent
    std::size_t count(const std::string& lowerName) const { return headers.count(lowerName); }
};

// Splits the bytes of one reply; nullopt when the head is incomplete or
// malformed. The body is whatever follows the head.
std::optional<ParsedReply> parseReply(std::string_view bytes);

// A plain TCP client for the server tests, on 127.0.0.1 or ::1, with
// 5-second receive and send time-outs so that a test never hangs on a socket.
class LoopbackClient {
public:
    // To `address`; from `from` (an IPv4 loopback address) when given.
    explicit LoopbackClient(int port, const char* address = "127.0.0.1", const char* from = nullptr);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool send(std::string_view bytes);

    // Reads one reply: its head, then Content-Length bytes of body unless
    // `toHead` (HEAD replies carry the length but no body).
    std::optional<ParsedReply> readReply(bool toHead = false);

    // Reads until the server closes the connection in order (true), or a
    // reset, the time-out or another error ends the wait (false). What was
    // read is in `rest`.
    bool readUntilClosed(std::string& rest);

    // True when nothing arrives within `milliseconds` and the connection is
    // still open: the server has not answered yet.
    bool silentFor(int milliseconds);

    void close();

private:
    int m_fd = -1;
    std::string m_buffer;  // received, not yet handed out
};

// One request on a fresh connection; the reply, or nullopt.
std::optional<ParsedReply> fetch(int port, std::string_view request, bool toHead = false);

}  // namespace netclock::test
