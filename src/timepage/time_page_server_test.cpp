#include "timepage/time_page_server.h"

#include "timepage/loopback_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace netclock {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGet = "GET /?1234 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A server on a free loopback port, run on its own thread with limits a
// test can wait out.
class ServerFixture : public testing::Test {
protected:
    void start(ServerLimits limits)
    {
        m_server = std::make_unique<TimePageServer>(limits);
        ASSERT_EQ("", m_server->listen("127.0.0.1", 0));
        ASSERT_GT(m_server->port(), 0);
        ASSERT_EQ(0, ::pipe2(m_stop, O_CLOEXEC));
        m_thread = std::thread([this] { m_runResult = m_server->run(m_stop[0]); });
    }

    void TearDown() override
    {
        if (!m_thread.joinable())
            return;
        const char byte = 0;
        EXPECT_EQ(1, ::write(m_stop[1], &byte, 1));
        m_thread.join();
        EXPECT_TRUE(m_runResult);
        ::close(m_stop[0]);
        ::close(m_stop[1]);
    }

    int port() const { return m_server->port(); }

    // The server still serves a fresh connection.
    void expectServing()
    {
        const auto reply = test::fetch(port(), kGet);
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->status);
    }

private:
    std::unique_ptr<TimePageServer> m_server;
    std::thread m_thread;
    int m_stop[2] = {-1, -1};
    bool m_runResult = false;
};

TEST_F(ServerFixture, KeepsTheConnectionForFurtherAndPipelinedRequests)
{
    start({});
    test::LoopbackClient client(port());
    ASSERT_TRUE(client.send(kGet));
    auto first = client.readReply();
    ASSERT_TRUE(first);
    EXPECT_EQ(200, first->status);

    // Two requests in one write come back as two replies, in order.
    ASSERT_TRUE(client.send(std::string("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n") + "GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto head = client.readReply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(200, head->status);
    EXPECT_EQ("", head->body);
    auto missing = client.readReply();
    ASSERT_TRUE(missing);
    EXPECT_EQ(404, missing->status);
}

TEST_F(ServerFixture, ClosesAfterTheLastRequestAllowedOnOneConnection)
{
    ServerLimits limits;
    limits.maxRequestsPerConnection = 3;
    start(limits);
    test::LoopbackClient client(port());
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.send(kGet));
        const auto reply = client.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->status);
        EXPECT_EQ(i == 3 ? "close" : "", reply->header("connection"));
    }
    std::string rest;
    EXPECT_TRUE(client.readUntilClosed(rest));
    EXPECT_EQ("", rest);
}

// A client that sends its head a byte at a time cannot keep the connection:
// the time-out runs from the start of the request, not from the last byte.
TEST_F(ServerFixture, TimesOutASlowRequestWith408AndCloses)
{
    ServerLimits limits;
    limits.requestTimeout = 300ms;
    start(limits);
    test::LoopbackClient client(port());
    const std::string partial = "GET /?1 HTTP/1.1\r\nHost: h\r\nX-Slow: ";
    bool closed = false;
    std::string received;
    // Ten times the time-out at most; the server should cut it off long before.
    for (int i = 0; i < 30 && !closed; ++i) {
        client.send(partial.substr(i % partial.size(), 1));
        closed = !client.silentFor(100);
    }
    ASSERT_TRUE(closed) << "the server let the dribbling client keep its connection";
    ASSERT_TRUE(client.readUntilClosed(received));
    const auto reply = test::parseReply(received);
    ASSERT_TRUE(reply);
    EXPECT_EQ(408, reply->status);
    expectServing();
}

TEST_F(ServerFixture, AnIdleKeptConnectionIsClosedSilently)
{
    ServerLimits limits;
    limits.requestTimeout = 200ms;
    start(limits);
    test::LoopbackClient client(port());
    ASSERT_TRUE(client.send(kGet));
    ASSERT_TRUE(client.readReply());
    std::string rest;
    EXPECT_TRUE(client.readUntilClosed(rest));
    EXPECT_EQ("", rest);
}

TEST_F(ServerFixture, HoldsNewConnectionsBackWhileAllPlacesAreTaken)
{
    ServerLimits limits;
    limits.maxConnections = 2;
    start(limits);
    auto first = std::make_unique<test::LoopbackClient>(port());
    test::LoopbackClient second(port());
    ASSERT_TRUE(first->connected() && second.connected());
    // Make sure the server has taken both before the third one comes.
    ASSERT_TRUE(first->send(kGet) && first->readReply());
    ASSERT_TRUE(second.send(kGet) && second.readReply());

    test::LoopbackClient third(port());  // connects: the kernel queues it
    ASSERT_TRUE(third.connected());
    ASSERT_TRUE(third.send(kGet));
    EXPECT_TRUE(third.silentFor(300)) << "a third connection was served beside two open ones";

    first.reset();  // frees a place
    const auto reply = third.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(200, reply->status);
}

// After a reply to a request whose body it does not read, the server must
// not reset the connection under the client: the reply arrives whole.
TEST_F(ServerFixture, AClientSendingABodyStillReceivesTheWholeReply)
{
    ServerLimits limits;
    limits.lingerTimeout = 500ms;
    start(limits);
    test::LoopbackClient client(port());
    const std::string body(30000, 'x');
    ASSERT_TRUE(client.send("POST /?1 HTTP/1.1\r\nHost: h\r\nContent-Length: 30000\r\n\r\n" + body));
    std::string received;
    ASSERT_TRUE(client.readUntilClosed(received));
    const auto reply = test::parseReply(received);
    ASSERT_TRUE(reply);
    EXPECT_EQ(405, reply->status);
    EXPECT_EQ("405 Method Not Allowed\r\n", reply->body);
    expectServing();
}

TEST_F(ServerFixture, ClosesALingeringClientThatKeepsSending)
{
    ServerLimits limits;
    limits.lingerMaxBytes = 10000;
    limits.lingerTimeout = 60s;  // only the byte bound can end it within the test
    start(limits);
    test::LoopbackClient client(port());
    ASSERT_TRUE(client.send("BREW / HTTP/1.1\r\nHost: h\r\n\r\n"));
    bool refused = false;
    // The server drains at most lingerMaxBytes after its reply, then closes;
    // the client's writes then fail. 64 MiB is more than the socket buffers
    // on both ends can hold, so a server that drained without end would
    // take it all and the writes would never fail.
    const std::string chunk(16384, 'y');
    int error = 0;
    for (int i = 0; i < 4096 && !refused; ++i) {
        refused = !client.send(chunk);
        error = errno;
    }
    ASSERT_TRUE(refused);
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << std::strerror(error);
    expectServing();
}

}  // namespace
}  // namespace netclock
