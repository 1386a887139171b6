#include "core/parallel_http_client.h"

#include "fakes/fake_http_client.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

TEST(OneAtATimeHttpClient, AsksEachInTurnAndTimesEachFromTheStart)
{
    test::FakeHttpClient http;
    http.body = "page";
    std::int64_t now = 5'000;
    // Every reading of the elapsed clock is 100 ns after the one before.
    OneAtATimeHttpClient client(http, [&now] { return now += 100; });

    const std::vector<TimedResponse> answers =
        client.getAll({"http://a.example/?1", "https://b.example/", "http://c.example/?2"});

    EXPECT_EQ((std::vector<std::string>{"http://a.example/?1", "http://c.example/?2"}), http.requestedUrls);
    ASSERT_EQ(3u, answers.size());
    EXPECT_EQ("page", answers[0].response.body);
    EXPECT_EQ("HTTPS is not supported on this system", answers[1].response.error);
    EXPECT_FALSE(answers[1].verified);
    EXPECT_EQ("page", answers[2].response.body);
    EXPECT_EQ(100, answers[0].arrivedAfterNs);
    EXPECT_EQ(200, answers[1].arrivedAfterNs);
    EXPECT_EQ(300, answers[2].arrivedAfterNs);
}

TEST(ParallelHttpClient, AnHttpsAnswerCountsOnlyWithinItsCertificatesValidity)
{
    TimedResponse verified;
    verified.verified = true;
    verified.validFrom = 1'000;
    verified.validUntil = 2'000;
    const TimedResponse unverified;
    struct Case {
        const char* name;
        const TimedResponse& answer;
        bool https;
        std::int64_t answered;
        bool counts;
    };
    const Case cases[] = {
        {"plain HTTP is not asked for a certificate", unverified, false, 0, true},
        {"inside", verified, true, 1'500, true},
        {"on the first second", verified, true, 1'000, true},
        {"on the last second", verified, true, 2'000, true},
        {"before it", verified, true, 999, false},
        {"after it", verified, true, 2'001, false},
        {"not verified", unverified, true, 1'500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(c.counts, answerWithinCertificate(c.answer, c.https, c.answered, &why));
        EXPECT_EQ(c.counts, why.empty()) << why;
    }
}

}  // namespace
}  // namespace netclock
