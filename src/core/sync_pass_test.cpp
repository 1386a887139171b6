/*
 * Tests SyncPass with fakes that append each step they take to one shared `events` list, so the
 * order of reads and writes across clock, network and window can be checked. The fixture's pass
 * has no busy indicator, and its network fake answers within the call unless told to wait, so most
 * passes end before their run method returns. Cases cover the order of steps, the report lines,
 * that a get pass never sets the clock, that the check reads the box back, and that only one pass
 * runs at once.
 */
#include "core/sync_pass.h"

#include "fakes/fake_clock.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_window.h"
#include "support/gbk.h"
#include "core/busy_indicator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace netclock {
namespace {

using test::gbk;

// Minutes apart, so a box showing the wrong one of the two is caught.
const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});
const DateTime kLocalTime = fromCivil({2012, 3, 4, 12, 30, 0});

SyncOutcome outcome(DateTime networkTime, bool clockSet)
{
    // A refused set carries a reason, and a successful one carries none.
    return {"time.test", networkTime, clockSet, clockSet ? "" : "refused"};
}

class SyncPassTest : public ::testing::Test {
protected:
    SyncPassTest()
    {
        clock.current = kLocalTime;
        network.outcome = outcome(kPageTime, true);
    }

    // Joined with CR LF, the same break the pass puts between its two lines.
    std::string report(const char* first, const char* second) { return std::string(first) + "\r\n" + second; }

    std::vector<std::string> events;
    test::FakeAsyncNetworkClock network{events};
    test::FakeClock clock{events};
    test::FakeWindow window{events};
    SyncPass pass{network, clock, window};
};

// Empty when the pass was refused or has not yet ended.
Text runFull(SyncPass& pass)
{
    Text report;
    pass.runFull([&report](const Text& r) { report = r; });
    return report;
}

TEST_F(SyncPassTest, EachKindRunsItsStepsInItsOrder)
{
    pass.runGet();
    EXPECT_EQ((std::vector<std::string>{"read clock", "write local box", "read network time", "write network box"}),
              events);

    events.clear();
    pass.runCalibrate();
    EXPECT_EQ((std::vector<std::string>{"read network time and set clock", "write network box", "read clock",
                                        "write local box"}),
              events);

    events.clear();
    runFull(pass);
    // The full pass reads the network box back between writing it and reading the clock.
    EXPECT_EQ((std::vector<std::string>{"read network time and set clock", "write network box", "read network box",
                                        "read clock", "write local box"}),
              events);
}

TEST_F(SyncPassTest, FullPassReportsWhatHappened)
{
    struct Case {
        const char* name;
        SyncOutcome outcome;
        std::string report;
        Text networkBox;
    };
    const Case cases[] = {
        {"readable page, clock set", outcome(kPageTime, true), report(kReportFetchOk, kReportSetOk),
         dateTimeToText(kPageTime)},
        {"readable page, clock change refused", outcome(kPageTime, false), report(kReportFetchOk, kReportSetFailed),
         dateTimeToText(kPageTime)},
        {"no network time", outcome(kSentinelDate, false), report(kReportFetchFailed, kReportSetFailed),
         dateTimeToText(kSentinelDate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        network.outcome = c.outcome;
        EXPECT_EQ(c.report, runFull(pass));
        EXPECT_EQ(c.networkBox, window.networkBox);
        EXPECT_EQ(dateTimeToText(kLocalTime), window.localBox);
    }
}

TEST_F(SyncPassTest, ReportTextsAreTheFixedGbkTexts)
{
    EXPECT_EQ(gbk("取网络时间成功"), kReportFetchOk);
    EXPECT_EQ(gbk("取网络时间出错"), kReportFetchFailed);
    EXPECT_EQ(gbk("设置成功"), kReportSetOk);
    EXPECT_EQ(gbk("更改本机时间出错，请用管理员帐号或者让杀毒软件允许调整"), kReportSetFailed);
}

TEST_F(SyncPassTest, GetPassShowsBothTimesAndNeverSetsTheClock)
{
    // The last get fetches only the sentinel date, and the network box shows it afterwards.
    for (const DateTime networkTime : {kPageTime, kSentinelDate}) {
        network.outcome = outcome(networkTime, false);
        pass.runGet();
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), "read network time and set clock"), 0);
    EXPECT_TRUE(clock.setCalls.empty());
    EXPECT_EQ(dateTimeToText(kLocalTime), window.localBox);
    EXPECT_EQ(dateTimeToText(kSentinelDate), window.networkBox);
}

TEST_F(SyncPassTest, TheFirstLineFollowsWhatTheNetworkBoxShows)
{
    // A box that shows another text than it was given: the check reads the
    // box, never the value it was handed.
    window.showInNetworkBox = gbk("100年1月1日");
    EXPECT_EQ(report(kReportFetchFailed, kReportSetOk), runFull(pass));
    // The reverse: the box shows a readable date while the outcome holds the sentinel, and the
    // first line says the fetch succeeded.
    window.showInNetworkBox = gbk("2001年2月3日 4:05:06");
    network.outcome = outcome(kSentinelDate, false);
    EXPECT_EQ(report(kReportFetchOk, kReportSetFailed), runFull(pass));
}

// Records what the window shows while busy.
class RecordingBusy final : public BusyIndicator {
public:
    explicit RecordingBusy(std::vector<std::string>& events) : m_events(events) {}
    void setBusy(bool busy) override { m_events.push_back(busy ? "busy" : "not busy"); }

private:
    std::vector<std::string>& m_events;
};

TEST_F(SyncPassTest, OnePassAtATimeAndBusyUntilItEnds)
{
    RecordingBusy busy{events};
    SyncPass busyPass{network, clock, window, &busy};
    // The answer now waits for `network.answer()`, which keeps the first pass running.
    network.answerAtOnce = false;
    bool calibrated = false;
    Text report;

    ASSERT_TRUE(busyPass.runCalibrate([&calibrated] { calibrated = true; }));
    EXPECT_TRUE(busyPass.running());
    // While it waits for the answer, no other pass starts and the boxes
    // stay as they were.
    EXPECT_FALSE(busyPass.runGet());
    EXPECT_FALSE(busyPass.runFull([&report](const Text& r) { report = r; }));
    // Both refused passes left the network untouched.
    EXPECT_EQ(1, network.calls);
    EXPECT_EQ((std::vector<std::string>{"busy"}), events);
    EXPECT_EQ("", window.networkBox);

    network.answer();
    EXPECT_TRUE(calibrated);
    EXPECT_FALSE(busyPass.running());
    // `not busy` comes before the box writes, since the callback clears busy before the calibrate
    // pass writes its boxes.
    EXPECT_EQ((std::vector<std::string>{"busy", "read network time and set clock", "not busy", "write network box",
                                        "read clock", "write local box"}),
              events);
    EXPECT_EQ("", report) << "the refused full pass never ran";
    EXPECT_TRUE(busyPass.runGet()) << "the next pass starts once the first has ended";
}

}  // namespace
}  // namespace netclock
