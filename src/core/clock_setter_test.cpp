#include "core/clock_setter.h"

#include "fakes/fake_clock.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_random_source.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/http_client.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using test::gbk;

const std::string kTimePage = gbk("<html>\r\n<p>2012年3月4日<br />12:34:56<br /></p>\r\n</html>\r\n");
const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});
constexpr std::int64_t kSecond = 1'000'000'000;

// Answers with `body`, and lets `took` pass on the clock's monotonic
// reading (and as much on its real-time reading) while it does.
class TimedHttp final : public HttpClient {
public:
    explicit TimedHttp(test::FakeClock& clock) : m_clock(clock) {}
    HttpResponse get(const std::string& url) override
    {
        urls.push_back(url);
        m_clock.reading.monotonicNs += took;
        m_clock.reading.realtimeNs += took;
        if (!error.empty())
            return {{}, 0, error, {}};
        return {body, status, {}, {}};
    }
    std::string body;
    int status = 200;
    std::string error;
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
    TimePageRequest request{http, random, "time.test:8080"};
    TimeLineExtraction extraction{files};
    ClockSetter setter{request, extraction, clock};
};

TEST_F(ClockSetterTest, ReadAndSetSetsTheClockToTheTimeJustFetched)
{
    const std::string noTimeLine = "<html>Service Unavailable</html>";
    const std::string unreadable = gbk("<p>2012年2月30日<br />12:34:56<br />\r\n");
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string error;
        bool clockAllows;
        std::int64_t took;
        SyncOutcome outcome;
        bool setCalled;
    };
    constexpr std::int64_t kQuick = kSecond / 100;
    const Case cases[] = {
        {"readable page", kTimePage, 200, "", true, kQuick, {"time.test:8080", kPageTime, true, ""}, true},
        {"readable page with an error status", kTimePage, 500, "", true, kQuick,
         {"time.test:8080", kPageTime, true, ""}, true},
        {"clock refuses", kTimePage, 200, "", false, kQuick,
         {"time.test:8080", kPageTime, false, "refused by the test clock"}, true},
        // Without a time the clock is still asked, and refuses the
        // sentinel date itself; the reason is why there is no time.
        {"no response", "", 0, "connection refused", true, kQuick,
         {"time.test:8080", kSentinelDate, false, "connection refused"}, true},
        {"empty page", "", 200, "", true, kQuick, {"time.test:8080", kSentinelDate, false, "the page is empty"}, true},
        {"page without a time line", noTimeLine, 200, "", true, kQuick,
         {"time.test:8080", kSentinelDate, false, "no line holding \xE5\xB9\xB4"}, true},
        {"not found", noTimeLine, 404, "", true, kQuick,
         {"time.test:8080", kSentinelDate, false, "HTTP status 404; no line holding \xE5\xB9\xB4"}, true},
        {"no such day", unreadable, 200, "", true, kQuick,
         {"time.test:8080", kSentinelDate, false, "no readable date and time in the line holding \xE5\xB9\xB4"},
         true},
        {"answer right at the limit", kTimePage, 200, "", true, ClockSetter::kLongestAnswerNs,
         {"time.test:8080", kPageTime, true, ""}, true},
        {"answer too late to set the clock by", kTimePage, 200, "", true,
         ClockSetter::kLongestAnswerNs + kSecond / 10,
         {"time.test:8080", kPageTime, false, "the answer took 5.1 s, too long to set the clock by"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.body = c.body;
        http.status = c.status;
        http.error = c.error;
        http.took = c.took;
        clock.setSucceeds = c.clockAllows;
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
    EXPECT_TRUE(clock.setCalls.empty());
    EXPECT_EQ(2u, http.urls.size());
}

}  // namespace
}  // namespace netclock
