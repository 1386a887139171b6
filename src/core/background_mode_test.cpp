/*
 * Drives BackgroundMode through a real SyncPass, ClockSetter, page request and line extraction,
 * with faked HTTP, clock, window and report box. The window and the box append to a shared
 * `events` list, so the tests check the order of hiding, box writes, the timer and reports. The
 * last test swaps in an asynchronous network clock to show that a tick arriving mid-pass is held
 * until the pass reports.
 */
#include "core/background_mode.h"

#include "fakes/fake_clock.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_http_client.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_random_source.h"
#include "fakes/fake_report_box.h"
#include "fakes/fake_window.h"
#include "core/time_line_extraction.h"
#include "core/time_page_request.h"
#include "support/gbk.h"
#include "core/clock_setter.h"
#include "core/sync_pass.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace netclock {
namespace {

using test::gbk;

// A page whose date and time lines the extraction reads, so a fetch of it succeeds.
const std::string kTimePage = gbk("<p>2012年3月4日<br />12:34:56<br /></p>\n");

class BackgroundModeTest : public ::testing::Test {
protected:
    // Joins two report lines with CRLF, the way a pass's report is laid out.
    std::string report(const char* first, const char* second) { return std::string(first) + "\r\n" + second; }

    std::vector<std::string> events;
    // Starts as the switch alone, so tick() runs unless a test replaces the list.
    std::vector<Text> arguments{kBackgroundSwitch};
    test::FakeHttpClient http;
    test::FakeRandomSource random;
    test::FakeFileSystem files;
    test::FakeClock clock;
    test::FakeWindow window{events};
    test::FakeReportBox reports{events};
    TimePageRequest request{http, random, "time.test"};
    TimeLineExtraction extraction{files};
    ClockSetter setter{request, extraction, clock};
    test::ImmediateNetworkClock network{setter};
    // Members are built in declaration order and each holds references to those above it, so
    // reordering these lines would hand out references to unbuilt objects.
    SyncPass pass{network, clock, window};
    BackgroundMode background{arguments, pass, window, reports};
};

TEST_F(BackgroundModeTest, StartUpSyncsThenStartsTheTimerThenReportsWithTheNotice)
{
    http.body = kTimePage;
    background.startUp();

    EXPECT_EQ(1u, http.requestedUrls.size());
    // 30 × 60 × 1000 ms, kTickPeriodMs.
    EXPECT_EQ(1800000, window.timerPeriod);
    // The timer runs before the box is shown: the 30 minutes count from the
    // end of the pass, not from the user's click.
    const auto period = std::find(events.begin(), events.end(), "timer period 1800000");
    const auto box = std::find(events.begin(), events.end(), "report box");
    ASSERT_NE(events.end(), period);
    EXPECT_LT(period, box);
    EXPECT_EQ(std::find(events.begin(), events.end(), "hide window"), events.end()) << "start-up does not hide";

    ASSERT_EQ(1u, reports.shown.size());
    EXPECT_EQ(gbk("本程序将在后台每30分钟同步一次时间\r\n取网络时间成功\r\n设置成功"), reports.shown.front());
    EXPECT_EQ(gbk("本程序将在后台每30分钟同步一次时间\r\n"), kStartUpNotice);
}

TEST_F(BackgroundModeTest, StartUpWithTheServiceDownStillStartsTheTimer)
{
    // http.body is left empty, so the fetch fails. The timer is still started, and the notice
    // precedes the fetch-failed and set-failed lines.
    background.startUp();
    EXPECT_EQ(1800000, window.timerPeriod);
    ASSERT_EQ(1u, reports.shown.size());
    EXPECT_EQ(kStartUpNotice + report(kReportFetchFailed, kReportSetFailed), reports.shown.front());
}

TEST_F(BackgroundModeTest, TickHidesTheWindowSyncsAndReportsAlone)
{
    http.body = kTimePage;
    // The page is fetched, but the fake clock refuses the set, so the report pairs fetch-ok with
    // set-failed.
    clock.setSucceeds = false;
    window.visible = true;
    background.tick();

    EXPECT_EQ((std::vector<std::string>{"hide window", "write network box", "read network box", "write local box",
                                        "report box"}),
              events);
    EXPECT_FALSE(window.visible);
    ASSERT_EQ(1u, reports.shown.size());
    EXPECT_EQ(report(kReportFetchOk, kReportSetFailed), reports.shown.front());
    // A period of 0 means setTimerPeriod was never called during the tick.
    EXPECT_EQ(0, window.timerPeriod) << "a tick leaves the timer alone";
}

TEST_F(BackgroundModeTest, TickRunsOnlyWhileTheFirstArgumentIsTheSwitch)
{
    struct Case {
        const char* name;
        std::vector<Text> arguments;
        bool runs;
    };
    const Case cases[] = {
        {"switch alone", {"-autosettime"}, true},
        {"switch and more", {"-autosettime", "-x", "y"}, true},
        {"capital letters", {"-AutoSetTime"}, false},
        {"all capitals", {"-AUTOSETTIME"}, false},
        {"trailing blank", {"-autosettime "}, false},
        {"no dash", {"autosettime"}, false},
        {"switch second", {"-x", "-autosettime"}, false},
        {"no argument", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // BackgroundMode holds this vector by reference, so assigning to it changes what the next
        // tick() reads.
        arguments = c.arguments;
        events.clear();
        http.requestedUrls.clear();
        reports.shown.clear();
        background.tick();
        EXPECT_EQ(c.runs ? 1u : 0u, http.requestedUrls.size());
        EXPECT_EQ(c.runs ? 1u : 0u, reports.shown.size());
        if (!c.runs) {
            // A rejected tick returns before hiding the window or starting a pass, so no event is
            // recorded.
            EXPECT_TRUE(events.empty()) << "a tick without the switch does nothing at all";
        }
    }
}

TEST(BackgroundMode, ATickDuringAPassWaitsForItsEnd)
{
    std::vector<std::string> events;
    const std::vector<Text> arguments{kBackgroundSwitch};
    test::FakeAsyncNetworkClock network{events};
    // The network clock holds each call until answer(), which keeps the first pass running while
    // the second tick arrives.
    network.answerAtOnce = false;
    network.outcome = {"time.test", fromCivil({2012, 3, 4, 12, 34, 56}), true, ""};
    test::FakeClock clock;
    test::FakeWindow window{events};
    test::FakeReportBox reports{events};
    SyncPass pass{network, clock, window};
    BackgroundMode background{arguments, pass, window, reports};

    background.tick();
    background.tick();  // falls due while the first pass waits for its answer
    EXPECT_EQ(1, network.calls) << "never two passes at once";
    EXPECT_TRUE(reports.shown.empty());

    // Ending the first pass makes reportAndGoOn run the waiting tick, which starts the second pass
    // before the first report box is shown.
    network.answer();
    EXPECT_EQ(2, network.calls) << "the waiting tick runs once the pass has ended";
    ASSERT_EQ(1u, reports.shown.size());
    network.answer();
    ASSERT_EQ(2u, reports.shown.size());
    EXPECT_EQ(gbk("取网络时间成功\r\n设置成功"), reports.shown.back());
    EXPECT_FALSE(network.waiting());
}

}  // namespace
}  // namespace netclock
