#include "timepage/time_page_server.h"

#include "support/hostile_clients.h"
#include "support/loopback_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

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

    // The server stopped, and a new one started with `limits` (on another
    // port).
    void restart(ServerLimits limits)
    {
        stop();
        start(limits);
    }

    void TearDown() override { stop(); }

    void stop()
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

    // A well-behaved client beside an attack: a request on a connection of
    // its own every half second for `span`, each answered (the client waits
    // 5 s; an undisturbed request takes a millisecond). How long the slowest
    // took is printed, not asserted: a loaded machine makes it slower.
    void expectServedPromptlyFor(std::chrono::milliseconds span, const test::Attack& attack)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        std::chrono::duration<double> slowest{};
        int fetches = 0;
        while (std::chrono::steady_clock::now() < end) {
            const auto start = std::chrono::steady_clock::now();
            const auto reply = test::fetch(port(), kGet);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            ++fetches;
            ASSERT_TRUE(reply) << "request " << fetches << " was not answered within 5 s; the attack had made "
                               << attack.connects() << " connections";
            EXPECT_EQ(200, reply->status);
            slowest = std::max(slowest, took);
            std::this_thread::sleep_for(500ms);
        }
        std::printf("%d requests beside the attack, the slowest %.3f s; the attack: %d connections made, %d closed "
                    "by the server, %d replies\n",
                    fetches, slowest.count(), attack.connects(), attack.closedByServer(), attack.replies());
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
    auto other = client.readReply();
    ASSERT_TRUE(other);
    EXPECT_EQ(200, other->status);
    EXPECT_EQ("text/html; charset=GBK", other->header("content-type"));
    EXPECT_EQ(first->body.size(), other->body.size());
}

// Keep-alive ends after so many requests, or on the first request once
// the connection is so old, whatever the client asks for.
TEST_F(ServerFixture, ClosesAfterTheLastRequestOrTheTimeAllowedOnOneConnection)
{
    struct Case {
        const char* name;
        int maxRequests;
        std::chrono::milliseconds keepAliveFor;
        std::chrono::milliseconds pause;  // between requests
        int closingRequest;
    };
    const Case kCases[] = {
        {"by requests", 3, 60s, 0ms, 3},
        // Requests at 0, 250 and 500 ms: the third comes past 400 ms.
        {"by time", 100, 400ms, 250ms, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ServerLimits limits;
        limits.maxRequestsPerConnection = c.maxRequests;
        limits.keepAliveFor = c.keepAliveFor;
        start(limits);
        test::LoopbackClient client(port());
        for (int i = 1; i <= c.closingRequest; ++i) {
            SCOPED_TRACE(i);
            if (i > 1)
                std::this_thread::sleep_for(c.pause);
            ASSERT_TRUE(client.send(kGet));
            const auto reply = client.readReply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(200, reply->status);
            EXPECT_EQ(i == c.closingRequest ? "close" : "", reply->header("connection"));
        }
        std::string rest;
        EXPECT_TRUE(client.readUntilClosed(rest));
        EXPECT_EQ("", rest);
        stop();
    }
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

// When all places are taken, a new connection gets the place of the one
// that has gone longest without progress, once that is evictAfter old.
TEST_F(ServerFixture, ANewConnectionTakesThePlaceOfTheOneIdleLongest)
{
    ServerLimits limits;
    limits.maxConnections = 2;
    limits.evictAfter = 200ms;
    start(limits);
    test::LoopbackClient first(port());
    ASSERT_TRUE(first.send(kGet) && first.readReply());
    test::LoopbackClient second(port());
    ASSERT_TRUE(second.send(kGet) && second.readReply());
    std::this_thread::sleep_for(300ms);

    test::LoopbackClient third(port());
    ASSERT_TRUE(third.send(kGet));
    const auto reply = third.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(200, reply->status);
    std::string rest;
    EXPECT_TRUE(first.readUntilClosed(rest)) << "the idlest connection was not the one closed";
    EXPECT_EQ("", rest);
    ASSERT_TRUE(second.send(kGet));
    const auto again = second.readReply();
    ASSERT_TRUE(again) << "a connection other than the idlest was closed";
    EXPECT_EQ(200, again->status);
}

// A connection that has not sent a byte gives way at once, however young:
// idle sockets cannot hold places that clients with requests need.
TEST_F(ServerFixture, AConnectionThatSentNothingGivesWayAtOnce)
{
    ServerLimits limits;
    limits.maxConnections = 2;
    limits.evictAfter = 60s;  // no place can be taken by age within the test
    start(limits);
    test::LoopbackClient speaking(port());
    ASSERT_TRUE(speaking.send(kGet) && speaking.readReply());
    test::LoopbackClient silent(port());
    ASSERT_TRUE(silent.connected());
    std::this_thread::sleep_for(200ms);  // the server takes it

    test::LoopbackClient newcomer(port());
    ASSERT_TRUE(newcomer.send(kGet));
    const auto reply = newcomer.readReply();
    ASSERT_TRUE(reply) << "the newcomer waited behind a connection that never spoke";
    EXPECT_EQ(200, reply->status);
    std::string rest;
    EXPECT_TRUE(silent.readUntilClosed(rest));
    EXPECT_EQ("", rest);
    EXPECT_TRUE(speaking.silentFor(100)) << "the connection in use was closed";
}

// Waiting for the first byte of a request is bounded by the idle time-out,
// on a new connection as between requests; a request once begun has the
// whole request time-out.
TEST_F(ServerFixture, WaitsForARequestOnlyAsLongAsTheIdleTimeOut)
{
    // A request time-out far beyond the client's 5 s wait: a connection
    // closed in order within that wait was closed by the idle time-out. No
    // clock is read, so a loaded machine, which only makes the close come
    // later, cannot fail it.
    ServerLimits limits;
    limits.idleTimeout = 300ms;
    limits.requestTimeout = 600s;
    start(limits);
    struct Case {
        const char* name;
        std::string sent;
        bool readReply;
    };
    const Case kCases[] = {
        {"a new connection", "", false},
        {"after a reply", kGet, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::LoopbackClient client(port());
        ASSERT_TRUE(client.send(c.sent));
        if (c.readReply) {
            ASSERT_TRUE(client.readReply());
        }
        std::string rest;
        EXPECT_TRUE(client.readUntilClosed(rest)) << "not closed at the idle time-out";
        EXPECT_EQ("", rest);
    }

    test::LoopbackClient begun(port());
    ASSERT_TRUE(begun.send("GET /?1 HTTP/1.1\r\nHost: h\r\n"));
    EXPECT_TRUE(begun.silentFor(1000)) << "a begun request was cut at the idle time-out";

    // The request time-out, once it comes, ends a begun request with 408.
    restart([&] {
        limits.requestTimeout = 1500ms;
        return limits;
    }());
    test::LoopbackClient late(port());
    ASSERT_TRUE(late.send("GET /?1 HTTP/1.1\r\nHost: h\r\n"));
    std::string received;
    ASSERT_TRUE(late.readUntilClosed(received));
    const auto reply = test::parseReply(received);
    ASSERT_TRUE(reply);
    EXPECT_EQ(408, reply->status);
}

// 70 connections from 70 addresses against 64 places, each sending a valid
// request every 9 s (and connecting again when closed), held every place
// until the server's 10 s request time-out, 100 requests on end.
TEST_F(ServerFixture, AKeepAliveDripCannotStarveOtherClients)
{
    ServerLimits limits;
    limits.maxConnections = 64;
    start(limits);
    test::AttackPlan plan;
    plan.port = port();
    plan.clients = 70;
    plan.requestEvery = 9s;
    test::Attack attack(plan);
    ASSERT_TRUE(attack.waitFor([](const test::Attack& a) { return a.replies() >= 64; }, 10s))
        << "the attack did not get going: " << attack.replies() << " replies";
    // Past one round of the drip, and the idle time-out that ends it.
    expectServedPromptlyFor(11s, attack);
    EXPECT_GE(attack.replies(), 64 + 64) << "the attackers were not served again";
}

// 130 sockets from 130 addresses against 64 places, connecting and sending
// nothing, and connecting again as soon as the server closes them.
TEST_F(ServerFixture, IdleReconnectingSocketsCannotStarveOtherClients)
{
    ServerLimits limits;
    limits.maxConnections = 64;
    start(limits);
    test::AttackPlan plan;
    plan.port = port();
    plan.clients = 130;
    test::Attack attack(plan);
    ASSERT_TRUE(attack.waitFor([](const test::Attack& a) { return a.connects() >= 130; }, 10s));
    std::this_thread::sleep_for(1500ms);  // the sockets in every place are older than evictAfter
    expectServedPromptlyFor(7s, attack);
    EXPECT_GT(attack.closedByServer(), 0);
}

// A full server whose places are all in use gives a newcomer the place
// held longest by the address holding most, when the newcomer's address
// holds fewer; one more from that address waits.
TEST_F(ServerFixture, ANewcomerTakesAPlaceFromTheAddressHoldingMost)
{
    ServerLimits limits;
    limits.maxConnections = 4;
    limits.maxConnectionsPerAddress = 4;
    limits.evictAfter = 60s;  // no place can be taken by age within the test
    start(limits);
    std::vector<std::unique_ptr<test::LoopbackClient>> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<test::LoopbackClient>(port(), "127.0.0.1", "127.0.0.2"));
        ASSERT_TRUE(holders.back()->send(kGet) && holders.back()->readReply());
    }
    test::LoopbackClient other(port(), "127.0.0.1", "127.0.0.3");
    ASSERT_TRUE(other.send(kGet) && other.readReply());

    test::LoopbackClient sameAsMost(port(), "127.0.0.1", "127.0.0.2");
    ASSERT_TRUE(sameAsMost.send(kGet));
    EXPECT_TRUE(sameAsMost.silentFor(300)) << "the address holding most took a place of another";

    test::LoopbackClient newcomer(port(), "127.0.0.1", "127.0.0.4");
    ASSERT_TRUE(newcomer.send(kGet));
    const auto reply = newcomer.readReply();
    ASSERT_TRUE(reply) << "the newcomer waited beside an address holding three of four places";
    EXPECT_EQ(200, reply->status);
    std::string rest;
    EXPECT_TRUE(holders[0]->readUntilClosed(rest)) << "the place held longest was not the one taken";
    EXPECT_EQ("", rest);
    for (std::size_t i = 1; i < holders.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(holders[i]->send(kGet));
        EXPECT_TRUE(holders[i]->readReply()) << "a connection other than the one held longest was closed";
    }
    ASSERT_TRUE(other.send(kGet));
    EXPECT_TRUE(other.readReply()) << "a place was taken from an address holding one";
}

// 4096 keep-alive connections from three addresses (under the share of
// one address, half the places), each sending a request every 0.8 s so
// that none is ever idle for a second, and connecting again when closed:
// every place is in use, by connections that are never idle long enough
// to give way by age.
TEST_F(ServerFixture, AFewAddressesKeepingEveryPlaceBusyCannotStarveOtherClients)
{
    constexpr int kHolders = 4096;
    // Both ends of every connection live in this process.
    rlimit files{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &files));
    const rlim_t wanted = 2 * kHolders + 512;
    if (files.rlim_cur < wanted) {
        if (files.rlim_max < wanted)
            GTEST_SKIP() << "needs " << wanted << " open files; the hard limit is " << files.rlim_max;
        files.rlim_cur = wanted;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &files));
    }
    start({});
    test::AttackPlan plan;
    plan.port = port();
    plan.clients = kHolders;
    plan.addresses = 3;
    plan.requestEvery = 800ms;
    test::Attack attack(plan);
    ASSERT_TRUE(attack.waitFor([](const test::Attack& a) { return a.replies() >= kHolders; }, 30s))
        << "the attack did not get going: " << attack.replies() << " replies";
    expectServedPromptlyFor(8s, attack);
    EXPECT_GE(attack.replies(), 2 * kHolders) << "the holders were not served again";
}

TEST_F(ServerFixture, OneAddressHoldsNoMorePlacesThanItsShare)
{
    ServerLimits limits;
    limits.maxConnections = 64;
    limits.maxConnectionsPerAddress = 8;
    start(limits);
    test::AttackPlan plan;
    plan.port = port();
    plan.clients = 20;
    plan.oneAddress = true;
    plan.reconnect = false;
    test::Attack attack(plan);
    ASSERT_TRUE(attack.waitFor([](const test::Attack& a) { return a.connects() == 20; }, 10s));
    // The server closes those above the share at once; the idle time-out
    // (5 s) has not ended any of the others yet.
    EXPECT_TRUE(attack.waitFor([](const test::Attack& a) { return a.open() == 8; }, 3s))
        << attack.open() << " connections from one address left open";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(8, attack.open());
    expectServing();  // from another address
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
