#include "core/clock_setter.h"

#include "fakes/fake_clock.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_random_source.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "core/http_client.h"
#include "core/sync_report.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using test::gbk;

const std::string kTimePage = gbk("<html>\r\n<p>2012年3月4日<br />12:34:56<br /></p>\r\n</html>\r\n");
const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});
constexpr std::int64_t kSecond = 1'000'000'000;

// Answers with `body`, and lets `took` pass on the clock's boot-time
// reading (and as much on its real-time reading) while it does.
class TimedHttp final : public HttpClient {
public:
    explicit TimedHttp(test::FakeClock& clock) : m_clock(clock) {}
    HttpResponse get(const std::string& url) override
    {
        urls.push_back(url);
        m_clock.reading.boottimeNs += took;
        m_clock.reading.realtimeNs += took;
        if (!error.empty())
            return {{}, 0, error, {}, {}};
        return {body, status, {}, {}, {}};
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
    const std::int64_t page = *clock.momentOf(kPageTime) * kSecond;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.body = c.body;
        http.status = c.status;
        http.error = c.error;
        http.took = c.took;
        clock.setSucceeds = c.clockAllows;
        clock.setCalls.clear();
        clock.setAsOf.clear();
        // The answer arrives with this clock 2 s behind the start of the
        // page's second: the offset is that plus half the span of the
        // second and the round trip, within that half.
        clock.reading.realtimeNs = page - 2 * kSecond - c.took;
        SyncOutcome expected = c.outcome;
        if (!isSentinelDate(expected.networkTime)) {
            expected.offsetNs = 2 * kSecond + (kSecond + c.took) / 2;
            expected.uncertaintyNs = (kSecond + c.took) / 2;
            expected.method = c.setCalled ? "step" : "";
        }

        EXPECT_EQ(expected, setter.readAndSet());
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

// The page names a whole second, made between the request and the answer:
// a clock that already lies between the start of that second and its end
// plus the round trip shows the network time as well as the page can tell
// it, and is left alone; one outside is set to the start of the second.
// The system is told the clock is synchronised only when it now is.
TEST_F(ClockSetterTest, ARightClockIsLeftAlone)
{
    const std::int64_t page = *clock.momentOf(kPageTime) * kSecond;
    const std::int64_t took = kSecond / 100;
    struct Case {
        const char* name;
        std::int64_t atArrival;  // the clock when the answer arrived, from the start of the page's second
        bool inStep;
        std::int64_t offset;  // what the pass reports
    };
    // The span from the start of the second to its end plus the round trip
    // is 1.01 s: the offset is its middle less where the clock was, and
    // may be off by half of it, 0.505 s, in a read and in a set alike.
    const Case cases[] = {
        {"a millisecond behind the page's second", -kSecond / 1000, false, 506'000'000},
        {"at the start of the page's second", 0, true, 505'000'000},
        {"in the middle of it", kSecond / 2, true, 5'000'000},
        {"at its end plus the round trip", kSecond + took, true, -505'000'000},
        {"a millisecond past that", kSecond + took + kSecond / 1000, false, -506'000'000},
        {"an hour ahead", 3600 * kSecond, false, -3'599'495'000'000},
    };
    http.body = kTimePage;
    http.took = took;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.reading.realtimeNs = page + c.atArrival - took;
        const SyncOutcome read = setter.read();
        EXPECT_EQ(c.offset, read.offsetNs);
        EXPECT_EQ(505'000'000, read.uncertaintyNs);
        EXPECT_EQ("", read.method);

        clock.reading.realtimeNs = page + c.atArrival - took;
        clock.setCalls.clear();
        clock.synchronisedReports.clear();
        const SyncOutcome outcome = setter.readAndSet();
        EXPECT_EQ(kPageTime, outcome.networkTime);
        EXPECT_TRUE(outcome.clockSet) << outcome.reason;
        EXPECT_EQ(c.inStep, outcome.clockInStep);
        EXPECT_EQ(c.offset, outcome.offsetNs);
        EXPECT_EQ(505'000'000, outcome.uncertaintyNs);
        EXPECT_EQ(c.inStep ? "" : "step", outcome.method);
        EXPECT_EQ(c.inStep ? 0u : 1u, clock.setCalls.size());
        const std::vector<std::pair<std::int64_t, std::int64_t>> told{{kSecond + took, (kSecond + took) / 2}};
        EXPECT_EQ(told, clock.synchronisedReports);
    }

    clock.setSucceeds = false;
    clock.synchronisedReports.clear();
    EXPECT_FALSE(setter.readAndSet().clockSet);
    EXPECT_TRUE(clock.synchronisedReports.empty()) << "a clock not set is not synchronised";
}

// The clock is claimed before the request and released after the clock
// call, so that no other run measures while this one has measured but not
// yet set; a claim that cannot be had leaves the clock alone. Reading only
// claims nothing.
TEST_F(ClockSetterTest, TheClaimSpansTheRequestAndTheClockCall)
{
    std::vector<std::string> events;
    test::FakeClock recorded(events);
    TimedHttp timed(recorded);
    timed.body = kTimePage;
    int claimsDuringRequest = -1;
    recorded.onRead = [&](int read) {
        if (read == 2)  // the answer's arrival
            claimsDuringRequest = recorded.claims;
    };
    TimePageRequest timedRequest(timed, random, "time.test:8080");
    ClockSetter claiming(timedRequest, extraction, recorded);

    EXPECT_TRUE(claiming.readAndSet().clockSet);
    EXPECT_EQ(1, claimsDuringRequest);
    EXPECT_EQ((std::vector<std::string>{"claim clock", "set clock", "report synchronised", "release clock"}), events);
    EXPECT_EQ(0, recorded.claims);

    events.clear();
    recorded.claimSucceeds = false;
    const SyncOutcome refused = claiming.readAndSet();
    EXPECT_EQ(kPageTime, refused.networkTime) << "the time is read all the same";
    EXPECT_FALSE(refused.clockSet);
    EXPECT_EQ(recorded.claimRefusal, refused.reason);
    EXPECT_EQ(std::vector<std::string>{"claim clock"}, events);

    events.clear();
    recorded.claimSucceeds = true;
    claiming.read();
    EXPECT_TRUE(events.empty());
}

// Between the answer and the clock call nothing may have moved the clock,
// and no long while may have passed: elapsed time is boot time, which a
// suspend does not stop. Each of these leaves the clock alone.
TEST_F(ClockSetterTest, AClockMovedOrAPassHeldUpIsNotSet)
{
    http.body = kTimePage;
    struct Case {
        const char* name;
        std::int64_t took;       // request to answer, both clocks
        std::int64_t heldUp;     // answer to clock call, both clocks
        std::int64_t steppedBy;  // the real-time clock alone, between answer and clock call
        std::string reason;
    };
    const Case cases[] = {
        {"a suspend of an hour while the answer was on its way", 3600 * kSecond, 0, 0,
         "the answer took 3600.0 s, too long to set the clock by"},
        {"stopped for 6 s after the answer", kSecond / 100, 6 * kSecond, 0,
         "6.0 s passed between the answer and the clock call, too long to set the clock by"},
        {"stepped 10 s by another program meanwhile", kSecond / 100, 0, 10 * kSecond,
         "the clock was changed by something else during the pass"},
        {"stepped back 0.1 s meanwhile", kSecond / 100, 0, -kSecond / 10,
         "the clock was changed by something else during the pass"},
        {"slewed by a few milliseconds: set", kSecond / 100, kSecond, 2'000'000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.took = c.took;
        clock.setCalls.clear();
        const int readsBefore = clock.reads;
        clock.onRead = [&](int read) {
            if (read == readsBefore + 3) {  // right before the clock call
                clock.reading.boottimeNs += c.heldUp;
                clock.reading.realtimeNs += c.heldUp + c.steppedBy;
            }
        };
        const SyncOutcome outcome = setter.readAndSet();
        EXPECT_EQ(c.reason, outcome.reason);
        EXPECT_EQ(c.reason.empty(), outcome.clockSet);
        EXPECT_EQ(c.reason.empty() ? 1u : 0u, clock.setCalls.size());
    }
}

// max_step: a change larger than that either way is refused, for whatever
// reason the clock is that far off.
TEST_F(ClockSetterTest, MaxStepBoundsTheChange)
{
    ClockSetter bounded(request, extraction, clock, 60 * kSecond);
    http.body = kTimePage;
    const std::int64_t page = *clock.momentOf(kPageTime) * kSecond;
    for (const std::int64_t off : {-59 * kSecond, 59 * kSecond, -61 * kSecond, 3600 * kSecond}) {
        SCOPED_TRACE(off);
        clock.setCalls.clear();
        clock.reading.realtimeNs = page - off - http.took;
        const SyncOutcome outcome = bounded.readAndSet();
        const bool within = off < 60 * kSecond && off > -60 * kSecond;
        EXPECT_EQ(within, outcome.clockSet);
        EXPECT_EQ(within ? 1u : 0u, clock.setCalls.size());
        if (!within) {
            EXPECT_EQ("the clock is off by " + signedSeconds(off, 1) + " s, more than max_step (60.0 s) allows",
                      outcome.reason);
        }
    }
}

// A page may name any year from 100 to 9999; the clock holds 1970 to 2262.
// Outside, the time is refused with its reason before any arithmetic on
// it (the sanitizers' build runs this table).
TEST_F(ClockSetterTest, TimesTheClockCannotHoldAreRefused)
{
    const char* const before = "the time lies before 1970, which the clock cannot hold";
    const char* const after = "the time lies after 2262, which the clock cannot hold";
    struct Case {
        const char* page;
        std::string reason;
    };
    const Case cases[] = {
        {"<p>1601年1月1日<br />00:00:00<br />", before}, {"<p>1677年9月21日<br />00:12:44<br />", before},
        {"<p>1969年12月31日<br />23:59:59<br />", before}, {"<p>2262年4月12日<br />00:00:00<br />", after},
        {"<p>9999年12月31日<br />00:00:00<br />", after},  {"<p>2262年4月11日<br />00:00:00<br />", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        http.body = gbk(c.page);
        clock.setCalls.clear();
        const SyncOutcome outcome = setter.readAndSet();
        EXPECT_FALSE(isSentinelDate(outcome.networkTime));
        EXPECT_EQ(c.reason, outcome.reason);
        EXPECT_EQ(c.reason.empty() ? 1u : 0u, clock.setCalls.size());
    }
}

}  // namespace
}  // namespace netclock
