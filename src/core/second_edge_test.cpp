/*
 * Tests findSecondEdge against simulated time services. SimulatedService runs its own clock, a
 * known offset ahead of the boot-time clock, and moves a shared `now` forward through each wait
 * and round trip, so the search sees time pass without sleeping. The main test checks, across
 * offsets and across uneven or slow round trips, that the found offset holds the truth within its
 * uncertainty and within 20 ms, and that the request count, spacing and time limit hold.
 * ScriptedService replays fixed answers to reach the failure paths.
 */
#include "core/second_edge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace netclock {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;

// A service whose clock runs `offset` ahead of this machine's boot-time
// clock, reached with the given delays each way; the request numbered
// `slowRequest` (from 0) takes `slowExtra` longer on its way back.
class SimulatedService final : public EdgeProber {
public:
    std::int64_t offset = 0;
    std::int64_t there = kMs;
    std::int64_t back = kMs;
    int slowRequest = -1;
    std::int64_t slowExtra = 0;

    // Not on a whole second, so the search has to move its requests to reach the edge.
    std::int64_t now = 1'000 * kSecond + 123 * kMs;  // any start
    std::vector<EdgeProbe> probes;

    std::int64_t nowNs() override { return now; }

    EdgeProbe probeAt(std::int64_t atNs) override
    {
        // Waiting is simulated by jumping forward, and a time that has already passed sends at
        // once.
        now = std::max(now, atNs);
        EdgeProbe probe;
        probe.sentNs = now;
        const std::int64_t made = now + there;
        std::int64_t serviceTime = made + offset;
        // Rounds down for negative times too: -1 ns gives second -1, where plain division would
        // give 0.
        probe.serviceSecond = serviceTime >= 0 ? serviceTime / kSecond : (serviceTime - kSecond + 1) / kSecond;
        // The slow request's extra delay lies on the way back only, so its answer still names the
        // right second but its round trip is long.
        now = made + back + (static_cast<int>(probes.size()) == slowRequest ? slowExtra : 0);
        probe.receivedNs = now;
        probes.push_back(probe);
        return probe;
    }
};

TEST(SecondEdge, FindsTheServicesClockToAFewMilliseconds)
{
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t there;
        std::int64_t back;
        int slowRequest;
    };
    const std::int64_t base = 1'797'170'709 * kSecond - 1'000 * kSecond;  // service at 2026, boot time at 1000 s
    const Case cases[] = {
        {"service 0.3 s ahead of the second", base + 300 * kMs, kMs, kMs, -1},
        {"service 0.7 s ahead", base + 700 * kMs, kMs, kMs, -1},
        {"service 0.4 s behind", base - 400 * kMs, kMs, kMs, -1},
        {"on the second", base, kMs, kMs, -1},
        {"slow way there, quick way back", base + 250 * kMs, 9 * kMs, kMs, -1},
        {"quick way there, slow way back", base + 250 * kMs, kMs, 9 * kMs, -1},
        {"a 20 ms network", base + 610 * kMs, 10 * kMs, 10 * kMs, -1},
        {"one answer 300 ms late", base + 450 * kMs, kMs, kMs, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedService service;
        service.offset = c.offset;
        service.there = c.there;
        service.back = c.back;
        service.slowRequest = c.slowRequest;
        // With 1 ms each way the best round trip is 2 ms, so the slow limit is max(6 ms, 7 ms) = 7
        // ms and a 302 ms round trip is left out.
        service.slowExtra = 300 * kMs;
        const std::int64_t start = service.now;

        const EdgeSearchLimits limits;
        const SecondEdge edge = findSecondEdge(service, limits);

        ASSERT_TRUE(edge.found) << edge.failure;
        // What it found holds the truth, and is close to it.
        EXPECT_LE(std::llabs(edge.serviceMinusBoottimeNs - c.offset), edge.uncertaintyNs);
        EXPECT_LE(std::llabs(edge.serviceMinusBoottimeNs - c.offset), 20 * kMs);
        EXPECT_LE(edge.requests, limits.maxRequests);
        EXPECT_EQ(static_cast<int>(service.probes.size()), edge.requests);
        EXPECT_EQ(edge.requests - (c.slowRequest >= 0 ? 1 : 0), edge.used) << "the late answer is not used";
        // A second of slack covers the last request's wait and round trip after its limit check.
        EXPECT_LE(service.now - start, limits.timeLimitNs + kSecond);
        for (std::size_t i = 1; i < service.probes.size(); ++i)
            EXPECT_GE(service.probes[i].sentNs - service.probes[i - 1].receivedNs, limits.spacingNs);
    }
}

// One answer leaves a window one second plus the round trip wide, so half of it is at least 500
// ms.
TEST(SecondEdge, ASingleRequestTellsTheSecondOnly)
{
    SimulatedService service;
    service.offset = 5 * kSecond + 300 * kMs;
    EdgeSearchLimits limits;
    limits.maxRequests = 1;
    const SecondEdge edge = findSecondEdge(service, limits);
    ASSERT_TRUE(edge.found);
    EXPECT_GE(edge.uncertaintyNs, 500 * kMs);
    EXPECT_LE(std::llabs(edge.serviceMinusBoottimeNs - service.offset), edge.uncertaintyNs);
}

// A service that stops answering, or contradicts itself.
class ScriptedService final : public EdgeProber {
public:
    std::vector<EdgeProbe> answers;
    std::size_t next = 0;
    std::int64_t now = 0;
    std::int64_t nowNs() override { return now; }
    EdgeProbe probeAt(std::int64_t atNs) override
    {
        now = std::max(now, atNs) + kMs;
        return next < answers.size() ? answers[next++] : EdgeProbe{now - kMs, now, std::nullopt, "connection refused"};
    }
};

TEST(SecondEdge, NoAnswerOrAnswersThatCannotAllBeTrue)
{
    ScriptedService silent;
    const SecondEdge none = findSecondEdge(silent, {});
    EXPECT_FALSE(none.found);
    EXPECT_EQ("connection refused", none.failure);
    EXPECT_EQ(1, none.requests);

    // The service names second 100 twice, 2 s apart: no clock does that.
    ScriptedService jumping;
    // The first answer gives low = 100 s - 1 ms and high = 101 s; the second cuts high to 101 s -
    // 2 s = 99 s, below low.
    jumping.answers = {{0, kMs, 100, ""}, {2 * kSecond, 2 * kSecond + kMs, 100, ""}};
    const SecondEdge disagreeing = findSecondEdge(jumping, {});
    EXPECT_FALSE(disagreeing.found);
    EXPECT_EQ("the answers disagree about the time", disagreeing.failure);
}

}  // namespace
}  // namespace netclock
