/*
 * Drives ClockSetter through a fake HTTP client that advances a fake clock by a chosen time per
 * request, so the answer's delay and the reading the clock is set as of can both be checked. One
 * table runs readAndSet over good, empty, timeless and late answers and over a refusing clock. A
 * second test runs read and checks that the clock is never set.
 */
#include "sync/clock_setter.h"

#include "fakes/fake_clock.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_random_source.h"
#include "nettime/time_line_extraction.h"
#include "nettime/time_page_request.h"
#include "platform/http_client.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using test::gbk;

// A page in GBK whose date and time are kPageTime; the extraction is expected to yield exactly
// that value.
const std::string kTimePage = gbk("<html>\r\n<p>2012年3月4日<br />12:34:56<br /></p>\r\n</html>\r\n");
const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});
constexpr std::int64_t kSecond = 1'000'000'000;

// Answers with `body`, and lets `took` pass on the clock's monotonic
// reading (and as much on its real-time reading) while it does.
class TimedHttp final : public HttpClient {
public:
    explicit TimedHttp(test::FakeClock& clock) : m_clock(clock) {}
    std::string get(const std::string& url) override
    {
        urls.push_back(url);
        // Moving both readings by `took` makes the setter's before and after readings differ by
        // exactly `took`.
        m_clock.reading.monotonicNs += took;
        m_clock.reading.realtimeNs += took;
        return body;
    }
    std::string body;
    // The default delay is 10 ms, far below the limit.
    std::int64_t took = kSecond / 100;
    std::vector<std::string> urls;

private:
    test::FakeClock& m_clock;
};

class ClockSetterTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    TimedHttp http{clock};
    test::FakeRandomSource random;
    test::FakeFileSystem files;
    // The outcome's host echoes this host string.
    TimePageRequest request{http, random, "time.test:8080"};
    TimeLineExtraction extraction{files};
    ClockSetter setter{request, extraction, clock};
};

TEST_F(ClockSetterTest, ReadAndSetSetsTheClockToTheTimeJustFetched)
{
    struct Case {
        const char* name;
        std::string body;
        bool clockAllows;
        std::int64_t took;
        SyncOutcome outcome;
        bool setCalled;
    };
    // The late case adds 0.1 s to kLongestAnswerNs, which prints as 5.1 s, and set is never
    // called; at exactly the limit it still is. Failed reads still call set, with kSentinelDate.
    const Case cases[] = {
        {"readable page", kTimePage, true, kSecond / 100, {"time.test:8080", kPageTime, true, ""}, true},
        {"clock refuses", kTimePage, false, kSecond / 100,
         {"time.test:8080", kPageTime, false, "refused by the test clock"}, true},
        // The clock refuses the sentinel date itself.
        {"no answer", "", true, kSecond / 100, {"time.test:8080", kSentinelDate, false, "no answer from the time service"},
         true},
        {"page without a time", "<html>Service Unavailable</html>", true, kSecond / 100,
         {"time.test:8080", kSentinelDate, false, "no date and time in the page"}, true},
        {"answer right at the limit", kTimePage, true, ClockSetter::kLongestAnswerNs,
         {"time.test:8080", kPageTime, true, ""}, true},
        {"answer too late to set the clock by", kTimePage, true, ClockSetter::kLongestAnswerNs + kSecond / 10,
         {"time.test:8080", kPageTime, false, "the answer took 5.1 s, too long to set the clock by"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.body = c.body;
        http.took = c.took;
        clock.setSucceeds = c.clockAllows;
        // The clock's records are cleared per case so that the count checks this case alone; the
        // URL list is not cleared, so it counts all six requests.
        clock.setCalls.clear();
        clock.setAsOf.clear();

        EXPECT_EQ(c.outcome, setter.readAndSet());
        ASSERT_EQ(c.setCalled ? 1u : 0u, clock.setCalls.size());
        if (c.setCalled) {
            EXPECT_EQ(c.outcome.networkTime, clock.setCalls.front());
            // As of the moment the answer arrived, not when the request left.
            EXPECT_EQ(clock.reading, clock.setAsOf.front());
        }
    }
    EXPECT_EQ(std::size(cases), http.urls.size()) << "one request per call";
}

TEST_F(ClockSetterTest, ReadNeverSetsTheClock)
{
    for (const std::string& body : {kTimePage, std::string()}) {
        http.body = body;
        const SyncOutcome outcome = setter.read();
        EXPECT_FALSE(outcome.clockSet);
        EXPECT_EQ(body.empty() ? kSentinelDate : kPageTime, outcome.networkTime);
    }
    // Two reads make two requests and no call to set.
    EXPECT_TRUE(clock.setCalls.empty());
    EXPECT_EQ(2u, http.urls.size());
}

}  // namespace
}  // namespace netclock
