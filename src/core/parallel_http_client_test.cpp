/*
 * Checks answerWithinCertificate() against a table: plain HTTP always counts, and an HTTPS answer
 * counts only when it is verified and its time lies in the window, both ends included.
 */
#include "core/parallel_http_client.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

TEST(ParallelHttpClient, AnHttpsAnswerCountsOnlyWithinItsCertificatesValidity)
{
    TimedResponse verified;
    verified.verified = true;
    verified.validFrom = 1'000;
    verified.validUntil = 2'000;
    const TimedResponse unverified;
    struct Case {
        const char* name;
        // References, so the two answers above serve every case.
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
        // A counting answer must leave `why` empty and each refusal must fill it; `why` starts
        // empty on every pass.
        EXPECT_EQ(c.counts, why.empty()) << why;
    }
}

}  // namespace
}  // namespace netclock
