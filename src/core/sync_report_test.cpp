/*
 * Tests that formatSyncReport writes a SyncOutcome as key=value lines and that parseSyncReport
 * reads each such report back to an equal outcome. Further tests check that a reason holding line
 * breaks cannot forge a network_time line, that parsing skips unknown keys and CRLF endings yet
 * rejects incomplete or malformed reports, and that isoLocalTime writes "none" for the sentinel
 * and values past kMaxDateTime.
 */
#include "core/sync_report.h"

#include <gtest/gtest.h>

namespace netclock {
namespace {

// A fixed local time whose report form is 2012-03-04T12:34:56, shared by most cases below.
const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});

TEST(SyncReport, WrittenAsDocumentedAndReadBack)
{
    // Found right and left alone: the window shows it as a clock set.
    SyncOutcome inStep{"time.test", kPageTime, true, ""};
    // The four-value initialiser does not set clockInStep, so it is set here; with it, the same
    // set outcome reports clock=in-step instead of clock=set.
    inStep.clockInStep = true;
    struct Case {
        const char* name;
        SyncOutcome outcome;
        ClockAction action;
        std::string report;
    };
    const Case cases[] = {
        {"set", {"time.test", kPageTime, true, ""}, ClockAction::Set,
         "host=time.test\nnetwork_time=2012-03-04T12:34:56\nclock=set\n"},
        {"in step", inStep, ClockAction::Set, "host=time.test\nnetwork_time=2012-03-04T12:34:56\nclock=in-step\n"},
        {"refused", {"[::1]:8080", kPageTime, false, "no right to set the clock (CAP_SYS_TIME)"}, ClockAction::Set,
         "host=[::1]:8080\nnetwork_time=2012-03-04T12:34:56\nclock=not-set\n"
         "reason=no right to set the clock (CAP_SYS_TIME)\n"},
        {"no time", {"time.test", kSentinelDate, false, "no answer from the time service"}, ClockAction::Set,
         "host=time.test\nnetwork_time=none\nclock=not-set\nreason=no answer from the time service\n"},
        {"read only", {"time.test", fromCivil({100, 1, 2, 0, 0, 1}), false, ""}, ClockAction::Untouched,
         "host=time.test\nnetwork_time=0100-01-02T00:00:01\nclock=untouched\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.report, formatSyncReport(c.outcome, c.action));
        // The action is not part of what parsing gives back, so the read-only report returns as an
        // outcome with clockSet false.
        EXPECT_EQ(c.outcome, parseSyncReport(c.report));
    }
}

TEST(SyncReport, AReasonStaysOnItsLine)
{
    const SyncOutcome outcome{"time.test", kSentinelDate, false, "first\nnetwork_time=2001-02-03T04:05:06\r"};
    const std::string report = formatSyncReport(outcome, ClockAction::Set);
    // Had the line feed in the reason been written as it stands, the report would hold a second
    // line starting network_time=2001 after the real one.
    EXPECT_EQ(std::string::npos, report.find("\nnetwork_time=2001"));
    const std::optional<SyncOutcome> read = parseSyncReport(report);
    ASSERT_TRUE(read);
    // Reading back keeps the real, absent time rather than the forged one.
    EXPECT_EQ(kSentinelDate, read->networkTime);
}

TEST(SyncReport, ReadsWhatWritersMayAddAndRefusesWhatItCannotRead)
{
    // Unknown keys and CRLF line ends are passed over, so a report from a writer that adds keys
    // still parses.
    const std::optional<SyncOutcome> extended =
        parseSyncReport("host=t\r\noffset=0.25\r\nnetwork_time=2012-03-04T12:34:56\r\nclock=set\r\nmethod=step\r\n");
    ASSERT_TRUE(extended);
    EXPECT_EQ(kPageTime, extended->networkTime);
    EXPECT_TRUE(extended->clockSet);

    const char* const unreadable[] = {
        "",
        "clock=set\n",                                                   // no time
        "network_time=2012-03-04T12:34:56\n",                           // no clock
        "network_time=2012-03-04 12:34:56\nclock=set\n",                 // not the form
        "network_time=2012-02-30T12:34:56\nclock=set\n",                 // no such day
        "network_time=0100-01-01T00:00:00\nclock=not-set\n",             // the sentinel is written "none"
        "network_time=2012-03-04T12:34:56\nclock=maybe\n",
        "network_time=+012-03-04T12:34:56\nclock=set\n",
        "the clock was set\n",
    };
    for (const char* report : unreadable) {
        SCOPED_TRACE(report);
        EXPECT_FALSE(parseSyncReport(report).has_value());
    }
}

TEST(SyncReport, IsoLocalTimeCoversTheRange)
{
    struct Case {
        DateTime value;
        const char* text;
    };
    const Case cases[] = {
        {fromCivil({9999, 12, 31, 0, 0, 0}), "9999-12-31T00:00:00"},
        {fromCivil({1899, 12, 30, 0, 0, 0}), "1899-12-30T00:00:00"},
        {kSentinelDate, "none"},
        {kMaxDateTime + 0.5, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.text, isoLocalTime(c.value));
    }
    EXPECT_EQ(kMaxDateTime, dateTimeFromIsoLocal("9999-12-31T00:00:00"));
    // One second past kMaxDateTime is out of range and reads as the sentinel date.
    EXPECT_EQ(kSentinelDate, dateTimeFromIsoLocal("9999-12-31T00:00:01"));
}

}  // namespace
}  // namespace netclock
