/*
 * HTTP testing over loopback TCP. LoopbackClient opens a blocking socket with send and receive
 * time-outs, and send() writes a request whole. readReply() gathers bytes into m_buffer until
 * parseReply() can split one head and its Content-Length body off the front. Bytes past that reply
 * stay buffered for the next readReply(), readUntilClosed() or silentFor() call, so pipelined
 * replies are read in order. fetch() runs the whole exchange on a fresh connection to 127.0.0.1.
 */
#include "support/loopback_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>

namespace netclock::test {

// The multimap keeps every value of a repeated name; this hands back one of them, and count() says
// how many there are.
std::string ParsedReply::header(const std::string& lowerName) const
{
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::optional<ParsedReply> parseReply(std::string_view bytes)
{
    // The head runs to the blank line, so without one the head is incomplete.
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    ParsedReply reply;
    // `head` keeps the CRLF after the last header line, so every line in it, the status line
    // included, ends in CRLF and the loop below always finds one.
    std::string_view head = bytes.substr(0, end + 2);
    reply.body = std::string(bytes.substr(end + 4));

    std::size_t lineEnd = head.find("\r\n");
    reply.statusLine = std::string(head.substr(0, lineEnd));
    // "HTTP/1.1 " is nine characters and the code takes the next three, so a status line needs at
    // least 12: "HTTP/1.1 204 No Content" gives 204.
    if (reply.statusLine.rfind("HTTP/1.1 ", 0) != 0 || reply.statusLine.size() < 12)
        return std::nullopt;
    reply.status = std::stoi(reply.statusLine.substr(9, 3));
    head.remove_prefix(lineEnd + 2);
    while (!head.empty()) {
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        // A header line without ": " makes the whole reply malformed; the name is lower-cased for
        // lookups and the value is kept as sent.
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos)
            return std::nullopt;
        std::string name(line.substr(0, colon));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers.emplace(name, std::string(line.substr(colon + 2)));
        head.remove_prefix(lineEnd + 2);
    }
    return reply;
}

LoopbackClient::LoopbackClient(int port, const char* address, const char* from)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // The address is tried as IPv4, then as IPv6; one that is neither leaves m_fd at -1, so
    // connected() is false.
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        return;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // With these time-outs a stalled recv() or send() fails after five seconds, and the loops
    // below report that as failure.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Port zero lets the system pick the local port, so only the source address is fixed; a `from`
    // that does not parse or cannot be bound closes the socket.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (from != nullptr &&
        (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
         ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)) {
        ::close(fd);
        return;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return;
    }
    // m_fd is set only after connect() succeeds, so close() and the destructor never see a
    // half-made socket.
    m_fd = fd;
}

LoopbackClient::~LoopbackClient()
{
    close();
}

void LoopbackClient::close()
{
    // Calling it again does nothing, as m_fd is -1 after the first call.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool LoopbackClient::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process; a short write loops on the rest.
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<ParsedReply> LoopbackClient::readReply(bool toHead)
{
    char buffer[4096];
    for (;;) {
        // The head is parsed with its blank line but no body, and the body is filled in below.
        // Example: with the blank line at 100 and Content-Length 5, the code needs 109 buffered
        // bytes and takes exactly 109.
        if (const std::size_t end = m_buffer.find("\r\n\r\n"); end != std::string::npos) {
            std::optional<ParsedReply> head = parseReply(std::string_view(m_buffer).substr(0, end + 4));
            if (!head)
                return std::nullopt;
            // A missing Content-Length counts as no body; with toHead the length is ignored.
            const std::size_t length = toHead ? 0 : std::stoul(head->header("content-length").empty()
                                                                   ? "0"
                                                                   : head->header("content-length"));
            if (m_buffer.size() >= end + 4 + length) {
                head->body = m_buffer.substr(end + 4, length);
                m_buffer.erase(0, end + 4 + length);
                return head;
            }
        }
        // Reached only while no whole reply is buffered; end of stream, a time-out or an error
        // first gives nullopt.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(buffer, static_cast<std::size_t>(n));
    }
}

bool LoopbackClient::readUntilClosed(std::string& rest)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // `rest` also gets what readReply() left buffered. The string is cleared because its
            // contents after the move are unspecified. Only recv() returning 0, an orderly end,
            // gives true.
            rest = std::move(m_buffer);
            m_buffer.clear();
            return n == 0;
        }
        m_buffer.append(buffer, static_cast<std::size_t>(n));
    }
}

bool LoopbackClient::silentFor(int milliseconds)
{
    pollfd entry{m_fd, POLLIN, 0};
    // Bytes already buffered count as an answer, and a peer that closed makes poll() report the
    // socket readable, so both give false.
    return m_buffer.empty() && ::poll(&entry, 1, milliseconds) == 0;
}

std::optional<ParsedReply> fetch(int port, std::string_view request, bool toHead)
{
    LoopbackClient client(port);
    if (!client.connected() || !client.send(request))
        return std::nullopt;
    return client.readReply(toHead);
}

}  // namespace netclock::test
