/*
 * Runs one batch of five URLs through a ParallelHttpClient against three loopback servers and a
 * refusing port. It then checks each answer by its position in the batch.
 */
#include "support/parallel_client_contract.h"

#include "support/local_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace netclock::test {

void expectEveryServiceAskedAtOnce(ParallelHttpClient& client)
{
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable arrived;
    int asked = 0;
    // The three handlers share one counter and condition variable, so each blocks until all three
    // requests are in. A client asking one URL at a time would get "alone", "alone", then
    // "together": the first two each wait five seconds in vain before the third raises the count
    // to 3.
    const auto together = [&](const RecordedRequest&) {
        std::unique_lock<std::mutex> lock(mutex);
        ++asked;
        arrived.notify_all();
        const bool all = arrived.wait_for(lock, 5s, [&] { return asked == 3; });
        return ScriptedResponse::ok(all ? "together" : "alone");
    };
    LocalHttpServer a;
    LocalHttpServer b;
    LocalHttpServer c;
    RefusingPort refusing;
    for (LocalHttpServer* server : {&a, &b, &c}) {
        ASSERT_NE(0, server->port());
        server->setHandler(together);
    }
    ASSERT_NE(0, refusing.port());

    // Positions 1 and 4 go to the refusing port, position 4 over HTTPS; the rest reach a, b and c.
    const std::vector<TimedResponse> answers =
        client.getAll({a.url("/?1"), refusing.url("/?2"), b.url("/?3"), c.url("/now?x"),
                       "https://127.0.0.1:" + std::to_string(refusing.port()) + "/"});

    ASSERT_EQ(5u, answers.size());
    for (const std::size_t i : {0u, 2u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ("together", answers[i].response.body);
        EXPECT_EQ(200, answers[i].response.status);
        EXPECT_GT(answers[i].arrivedAfterNs, 0);
        EXPECT_FALSE(answers[i].verified);  // plain HTTP
    }
    EXPECT_EQ("connection refused", answers[1].response.error);
    EXPECT_EQ("connection refused", answers[4].response.error);
    EXPECT_FALSE(answers[4].verified);
    ASSERT_EQ(1u, c.requests().size());
    EXPECT_EQ("/now?x", c.requests()[0].target);
}

}  // namespace netclock::test
