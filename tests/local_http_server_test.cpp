// The loopback test server itself: other tests lean on it staying
// responsive and ending cleanly whatever its clients do.
#include "http/curl_http_client.h"
#include "support/local_http_server.h"
#include "support/loopback_client.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;
using test::RecordedRequest;
using test::ScriptedResponse;

TEST(LocalHttpServer, IdleAndStalledConnectionsHoldUpNeitherOthersNorShutdown)
{
    auto server = std::make_unique<LocalHttpServer>();
    ASSERT_NE(0, server->port());
    server->setHandler([](const RecordedRequest& request) {
        return request.target == "/stall" ? ScriptedResponse::withFault(ScriptedResponse::Fault::Stall)
                                          : ScriptedResponse::ok("answer");
    });

    // Each sends what it is told and then just sits.
    test::LoopbackClient silent(server->port());  // connects and never sends a request
    test::LoopbackClient halfRequest(server->port());
    test::LoopbackClient stalled(server->port());
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(halfRequest.send("GET / HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(stalled.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n"));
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
