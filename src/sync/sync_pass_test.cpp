/*
 * Tests SyncPass against fakes. LoggingHttp and LoggingClock wrap the fake HTTP client and clock
 * and add each call to one shared `events` list. The fake window writes to the same list, so one
 * vector shows the order of steps across network, clock and window. The fixture builds the object
 * graph in member order: a request over the logging HTTP client, an extraction over the fake
 * files, and a pass over both with the logging clock and the window. The tests cover each run
 * kind's order of steps, what a full pass reports and shows, and that the clock is set from the
 * network box's text.
 */
#include "sync/sync_pass.h"

#include "fakes/fake_clock.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_random_source.h"
#include "fakes/fake_window.h"
#include "nettime/time_line_extraction.h"
#include "nettime/time_page_request.h"
#include "support/gbk.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

using test::gbk;

// Passes the fakes' effects into one list of events, so that tests see the
// order of the steps across the network, the clock and the window.
class LoggingHttp final : public HttpClient {
public:
    // Holds references only, so `inner` and `events` must outlive the wrapper; the fixture
    // declares both before it.
    LoggingHttp(HttpClient& inner, std::vector<std::string>& events) : m_inner(inner), m_events(events) {}
    std::string get(const std::string& url) override
    {
        // Logged before the inner call, so a fetch is listed whatever the fake returns.
        m_events.push_back("fetch");
        return m_inner.get(url);
    }

private:
    HttpClient& m_inner;
    std::vector<std::string>& m_events;
};

class LoggingClock final : public SystemClock {
public:
    LoggingClock(SystemClock& inner, std::vector<std::string>& events) : m_inner(inner), m_events(events) {}
    DateTime now() const override
    {
        // Allowed in a const method because the reference member's target is not itself const.
        m_events.push_back("read clock");
        return m_inner.now();
    }
    bool set(DateTime local) override
    {
        // Logged whether or not the inner clock accepts the time, so a refused set still appears
        // in the order.
        m_events.push_back("set clock");
        return m_inner.set(local);
    }

private:
    SystemClock& m_inner;
    std::vector<std::string>& m_events;
};

// A GBK page with the date and the time on separate lines, split by a break tag; the readable-page
// cases expect kPageTime from it.
const std::string kTimePage = gbk("<html>\r\n<head><title>Time</title></head>\r\n<body>\r\n"
                                  "<p>2012年3月4日<br />12:34:56<br /></p>\r\n</body>\r\n</html>\r\n");
const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});
// Four minutes fifty-six seconds behind kPageTime, so a clock that took the page's time shows as a
// change in the local box.
const DateTime kLocalTime = fromCivil({2012, 3, 4, 12, 30, 0});

class SyncPassTest : public ::testing::Test {
protected:
    // Every test starts with the fake clock at kLocalTime; the table test resets it again on each
    // case.
    SyncPassTest() { clock.current = kLocalTime; }

    // Joins the fetch and set texts with CRLF, the shape runFull's report has in these tests.
    std::string report(const char* first, const char* second) { return std::string(first) + "\r\n" + second; }

    // Declared before the members that hold a reference to it, since members are built in
    // declaration order; `pass` comes last because it refers to request, extraction, loggingClock
    // and window.
    std::vector<std::string> events;
    test::FakeHttpClient http;
    LoggingHttp loggingHttp{http, events};
    test::FakeRandomSource random;
    test::FakeFileSystem files;
    test::FakeClock clock;
    LoggingClock loggingClock{clock, events};
    test::FakeWindow window{events};
    TimePageRequest request{loggingHttp, random, "time.test"};
    TimeLineExtraction extraction{files, "/opt/netclock/log"};
    SyncPass pass{request, extraction, loggingClock, window};
};

// Get reads the clock and shows it before fetching. Calibrate fetches, shows the network time,
// reads the box back, sets the clock, then reads the clock to show the result. Full reads the
// network box twice before setting.
TEST_F(SyncPassTest, EachKindRunsItsStepsInItsOrder)
{
    http.body = kTimePage;
    pass.runGet();
    EXPECT_EQ((std::vector<std::string>{"read clock", "write local box", "fetch", "write network box"}), events);

    // Cleared between kinds because the fixture's list keeps growing across passes.
    events.clear();
    pass.runCalibrate();
    EXPECT_EQ((std::vector<std::string>{"fetch", "write network box", "read network box", "set clock", "read clock",
                                        "write local box"}),
              events);

    events.clear();
    pass.runFull();
    EXPECT_EQ((std::vector<std::string>{"fetch", "write network box", "read network box", "read network box",
                                        "set clock", "read clock", "write local box"}),
              events);
}

TEST_F(SyncPassTest, FullPassReportsWhatHappened)
{
    // One row per situation: page body, whether the fake clock accepts a set, and the expected
    // report, network box and clock afterwards.
    struct Case {
        const char* name;
        std::string body;
        bool clockAllows;
        std::string report;
        Text networkBox;
        DateTime clockAfter;
    };
    const Case cases[] = {
        {"readable page, clock change allowed", kTimePage, true, report(kReportFetchOk, kReportSetOk),
         dateTimeToText(kPageTime), kPageTime},
        {"readable page, clock change refused", kTimePage, false, report(kReportFetchOk, kReportSetFailed),
         dateTimeToText(kPageTime), kLocalTime},
        {"time service unreachable", "", true, report(kReportFetchFailed, kReportSetFailed),
         dateTimeToText(kSentinelDate), kLocalTime},
        {"page without a time line", gbk("<html><body>Service Unavailable</body></html>"), true,
         report(kReportFetchFailed, kReportSetFailed), dateTimeToText(kSentinelDate), kLocalTime},
    };
    // The fixture is shared across rows, so each row resets body, clock time, set result and
    // recorded set calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.body = c.body;
        clock.current = kLocalTime;
        clock.setSucceeds = c.clockAllows;
        clock.setCalls.clear();

        EXPECT_EQ(c.report, pass.runFull());
        EXPECT_EQ(c.networkBox, window.networkBox);
        // The clock is asked even when no time was read: it refuses the
        // sentinel date itself.
        ASSERT_EQ(1u, clock.setCalls.size());
        // The clock gets whatever the network box's text parses to; in the failed rows that is the
        // sentinel date.
        EXPECT_EQ(dateTimeFromText(c.networkBox), clock.setCalls.front());
        // The local box shows the clock after the try: kPageTime when the set was allowed, else
        // still kLocalTime.
        EXPECT_EQ(dateTimeToText(c.clockAfter), window.localBox);
    }
}

TEST_F(SyncPassTest, ReportTextsAreTheFixedGbkTexts)
{
    // Pins each report constant to its exact GBK bytes, so any change in wording or encoding fails
    // here.
    EXPECT_EQ(gbk("取网络时间成功"), kReportFetchOk);
    EXPECT_EQ(gbk("取网络时间出错"), kReportFetchFailed);
    EXPECT_EQ(gbk("设置成功"), kReportSetOk);
    EXPECT_EQ(gbk("更改本机时间出错，请用管理员帐号或者让杀毒软件允许调整"), kReportSetFailed);
}

TEST_F(SyncPassTest, GetPassShowsBothTimesAndNeverSetsTheClock)
{
    // Two get passes, the second with an empty body; the boxes keep the last pass's values, so the
    // network box ends on the sentinel and the local box on the untouched kLocalTime.
    for (const std::string& body : {kTimePage, std::string()}) {
        http.body = body;
        pass.runGet();
    }
    EXPECT_TRUE(clock.setCalls.empty());
    EXPECT_EQ(dateTimeToText(kLocalTime), window.localBox);
    EXPECT_EQ(dateTimeToText(kSentinelDate), window.networkBox);
}

TEST_F(SyncPassTest, CalibratePassSetsTheClockEvenAfterAFailedFetch)
{
    http.body = kTimePage;
    pass.runCalibrate();
    http.body.clear();
    pass.runCalibrate();
    ASSERT_EQ(2u, clock.setCalls.size());
    EXPECT_EQ(kPageTime, clock.setCalls[0]);
    // The second pass still asks the clock, with the sentinel date the failed fetch left in the
    // network box.
    EXPECT_TRUE(isSentinelDate(clock.setCalls[1]));
    // The clock took the page's time on the first pass and refused the
    // sentinel date on the second: the box shows the clock after each try.
    EXPECT_EQ(dateTimeToText(kPageTime), window.localBox);
}

TEST_F(SyncPassTest, TheClockGetsWhatTheNetworkBoxShows)
{
    // A box that shows another text than it was given: what is checked and
    // set is the box's text, never the value the page gave.
    http.body = kTimePage;
    // Overrides the text the fake box shows; the clock must then get 2001-02-03 04:05:06, not the
    // page's 2012 time.
    window.showInNetworkBox = gbk("2001年2月3日 4:05:06");
    EXPECT_EQ(report(kReportFetchOk, kReportSetOk), pass.runFull());
    ASSERT_EQ(1u, clock.setCalls.size());
    EXPECT_EQ(fromCivil({2001, 2, 3, 4, 5, 6}), clock.setCalls.front());

    // With a box text that gives no usable time, the pass reports a failed fetch and a failed set,
    // although the page itself was readable.
    window.showInNetworkBox = gbk("100年1月1日");
    EXPECT_EQ(report(kReportFetchFailed, kReportSetFailed), pass.runFull());
}

}  // namespace
}  // namespace netclock
