// The loopback test server itself: other tests lean on it staying
// responsive and ending cleanly whatever its clients do.
#include "http/curl_http_client.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netclock {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;
using test::RecordedRequest;
using test::ScriptedResponse;

// A raw client connection that sends what it is told and then just sits.
class IdleClient {
public:
    IdleClient(int port, const std::string& bytes)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                      && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    ~IdleClient() { ::close(m_fd); }
    bool connected() const { return m_connected; }

private:
    int m_fd = -1;
    bool m_connected = false;
};

TEST(LocalHttpServer, IdleAndStalledConnectionsHoldUpNeitherOthersNorShutdown)
{
    auto server = std::make_unique<LocalHttpServer>();
    ASSERT_NE(0, server->port());
    server->setHandler([](const RecordedRequest& request) {
        return request.target == "/stall" ? ScriptedResponse::withFault(ScriptedResponse::Fault::Stall)
                                          : ScriptedResponse::ok("answer");
    });

    IdleClient silent(server->port(), "");  // connects and never sends a request
    IdleClient halfRequest(server->port(), "GET / HTTP/1.1\r\nHost: x\r\n");
    IdleClient stalled(server->port(), "GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(silent.connected() && halfRequest.connected() && stalled.connected());
    ASSERT_TRUE(server->waitForRequests(1, 5s));

    CurlHttpClient http;
    EXPECT_EQ("answer", http.get(server->url("/?1")).body);

    // The three clients are still connected while the server goes away.
    server.reset();
}

TEST(LocalHttpServer, ServesManyRequestsInOrder)
{
    LocalHttpServer server;
    ASSERT_NE(0, server.port());
    server.setHandler([](const RecordedRequest& request) { return ScriptedResponse::ok("page " + request.target); });
    CurlHttpClient http;

    constexpr int kRequests = 500;
    for (int i = 1; i <= kRequests; ++i)
        ASSERT_EQ("page /?" + std::to_string(i), http.get(server.url("/?" + std::to_string(i))).body);

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(static_cast<std::size_t>(kRequests), requests.size());
    EXPECT_EQ("/?1", requests.front().target);
    EXPECT_EQ("/?500", requests.back().target);
    EXPECT_TRUE(server.waitForRequests(kRequests, 5s));
}

}  // namespace
}  // namespace netclock
