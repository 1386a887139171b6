#include "http/winhttp_http_client.h"

#include "http/winhttp_parallel_client.h"
#include "support/http_client_contract.h"
#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace netclock {
namespace {

using test::HttpClientContract;

test::HttpClientFactory winHttpClients()
{
    return {
        "WinHTTP",
        [] { return std::make_unique<WinHttpClient>(); },
        [](const RequestLimits& limits) { return std::make_unique<WinHttpClient>(limits); },
    };
}

// Every case of the contract, for this client. Its proxy is the system's
// (the registry's Internet settings), which a test cannot set without
// changing them for every program of the user; none is set under Wine.
INSTANTIATE_TEST_SUITE_P(WinHttp, HttpClientContract, ::testing::Values(winHttpClients()));

// Each server answers only once all of them have been asked, or after
// five seconds: a client that asks one after the other gets "alone".
TEST(WinHttpParallelClient, AsksEveryServiceAtOnceAndAnswersInOrder)
{
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable arrived;
    int asked = 0;
    const auto together = [&](const test::RecordedRequest&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++asked;
        arrived.notify_all();
        const bool all = arrived.wait_for(lock, 5s, [&] { return asked == 3; });
        return test::ScriptedResponse::ok(all ? "together" : "alone");
    };
    test::LocalHttpServer a;
    test::LocalHttpServer b;
    test::LocalHttpServer c;
    test::RefusingPort refusing;
    for (test::LocalHttpServer* server : {&a, &b, &c}) {
        ASSERT_NE(0, server->port());
        server->setHandler(together);
    }
    ASSERT_NE(0, refusing.port());
    WinHttpParallelClient client;

    const std::vector<TimedResponse> answers =
        client.getAll({a.url("/?1"), refusing.url("/?2"), b.url("/?3"), c.url("/now?x"),
                       "https://127.0.0.1:" + std::to_string(refusing.port()) + "/"});

    ASSERT_EQ(5u, answers.size());
    for (const std::size_t i : {0u, 2u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ("together", answers[i].response.body);
        EXPECT_EQ(200, answers[i].response.status);
        EXPECT_GT(answers[i].arrivedAfterNs, 0);
        EXPECT_FALSE(answers[i].verified);
    }
    EXPECT_EQ("connection refused", answers[1].response.error);
    // An HTTPS peer that never answered is no verified one.
    EXPECT_EQ("connection refused", answers[4].response.error);
    EXPECT_FALSE(answers[4].verified);
    ASSERT_EQ(1u, c.requests().size());
    EXPECT_EQ("/now?x", c.requests()[0].target);
}

}  // namespace
}  // namespace netclock
