#include "sync_tool/sync_tool.h"

#include "fakes/fake_network_clock.h"

#include <gtest/gtest.h>

#include <sstream>

namespace netclock {
namespace {

using Action = SyncToolOptions::Action;
using Format = SyncToolOptions::Format;

const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});

TEST(SyncToolOptions, AcceptsItsOptionsAndNothingElse)
{
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        Format format;
        std::string error;
    };
    const Case cases[] = {
        {{}, Action::Sync, Format::Text, ""},
        {{"-q"}, Action::Query, Format::Text, ""},
        {{"--query", "--format=kv"}, Action::Query, Format::KeyValue, ""},
        {{"--format", "kv"}, Action::Sync, Format::KeyValue, ""},
        {{"--format=text", "--settings"}, Action::Settings, Format::Text, ""},
        {{"-h"}, Action::Help, Format::Text, ""},
        {{"--precise", "-q"}, Action::Query, Format::Text, ""},
        {{"--no-precise", "--precise"}, Action::Sync, Format::Text,
         "'--precise' cannot go with another of --precise, --no-precise"},
        {{"--version"}, Action::Version, Format::Text, ""},
        {{"--format=json"}, Action::Sync, Format::Text, "unknown format 'json': text or kv"},
        {{"--format"}, Action::Sync, Format::Text, "--format needs a value: text or kv"},
        {{"--format=kv", "--format=kv"}, Action::Sync, Format::KeyValue, "--format given twice"},
        {{"-q", "--settings"}, Action::Query, Format::Text,
         "'--settings' cannot go with another of -q, --settings, --check, --help, --version"},
        {{"--check"}, Action::Check, Format::Text, ""},
        {{"--check", "--format=kv"}, Action::Check, Format::KeyValue, ""},
        {{"--check", "/tmp/new.conf"}, Action::Check, Format::Text, ""},
        {{"--check=/tmp/new.conf", "-q"}, Action::Check, Format::Text,
         "'-q' cannot go with another of -q, --settings, --check, --help, --version"},
        {{"--check="}, Action::Check, Format::Text, "--check=FILE needs a file name"},
        {{"--settings", "/tmp/new.conf"}, Action::Settings, Format::Text, "unexpected argument '/tmp/new.conf'"},
        {{"-autosettime"}, Action::Sync, Format::Text, "unknown option '-autosettime'"},
        {{"--host=evil.example"}, Action::Sync, Format::Text, "unknown option '--host=evil.example'"},
        {{"2001-02-03T04:05:06"}, Action::Sync, Format::Text, "unexpected argument '2001-02-03T04:05:06'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ParsedSyncToolOptions parsed = parseSyncToolOptions(c.arguments);
        EXPECT_EQ(c.error, parsed.error);
        if (c.error.empty()) {
            EXPECT_EQ(c.action, parsed.options.action);
            EXPECT_EQ(c.format, parsed.options.format);
        }
    }
}

TEST(SyncToolOptions, TakesTheFileToCheck)
{
    EXPECT_EQ(std::nullopt, parseSyncToolOptions({"--check"}).options.checkFile);
    EXPECT_EQ(std::nullopt, parseSyncToolOptions({"--check", "--format=kv"}).options.checkFile);
    EXPECT_EQ("/tmp/new.conf", parseSyncToolOptions({"--check", "/tmp/new.conf"}).options.checkFile);
    EXPECT_EQ("/tmp/new.conf", parseSyncToolOptions({"--check=/tmp/new.conf"}).options.checkFile);
}

TEST(SyncTool, ReportsEachOutcomeAndExitsWithItsCode)
{
    SyncOutcome inStep{"time.test", kPageTime, true, ""};
    inStep.clockInStep = true;
    struct Case {
        const char* name;
        Action action;
        SyncOutcome outcome;
        int exitCode;
        std::string line;    // on standard output: the result, when a time was read
        std::string errors;  // on standard error: why something failed
        std::string clock;   // the kv report's clock=
    };
    const Case cases[] = {
        {"set", Action::Sync, {"time.test", kPageTime, true, ""}, kExitSynced,
         "network time 2012-03-04 12:34:56 from time.test; the clock was set\n", "", "set"},
        {"already right", Action::Sync, inStep, kExitSynced,
         "network time 2012-03-04 12:34:56 from time.test; the clock was already right\n", "", "in-step"},
        {"refused", Action::Sync, {"time.test", kPageTime, false, "no right to set the clock (CAP_SYS_TIME)"},
         kExitClockNotSet, "network time 2012-03-04 12:34:56 from time.test; the clock was not set\n",
         "netclock-sync: no right to set the clock (CAP_SYS_TIME)\n", "not-set"},
        {"no time", Action::Sync, {"time.test", kSentinelDate, false, "no answer from the time service"},
         kExitNoNetworkTime, "",
         "netclock-sync: no network time from time.test; the clock was not set: no answer from the time service\n",
         "not-set"},
        {"query", Action::Query, {"time.test", kPageTime, false, ""}, kExitSynced,
         "network time 2012-03-04 12:34:56 from time.test\n", "", "untouched"},
        {"query, no time", Action::Query, {"time.test", kSentinelDate, false, "no date and time in the page"},
         kExitNoNetworkTime, "", "netclock-sync: no network time from time.test: no date and time in the page\n",
         "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Format format : {Format::Text, Format::KeyValue}) {
            std::vector<std::string> events;
            test::FakeNetworkClock network(events);
            network.outcome = c.outcome;
            std::ostringstream out;
            std::ostringstream errors;
            EXPECT_EQ(c.exitCode, runSyncAction({c.action, format, std::nullopt}, network, out, errors));
            EXPECT_EQ(std::vector<std::string>{c.action == Action::Sync ? "read network time and set clock"
                                                                        : "read network time"},
                      events);
            EXPECT_EQ(c.errors, errors.str());
            if (format == Format::Text) {
                EXPECT_EQ(c.line, out.str());
            } else {
                EXPECT_NE(std::string::npos, out.str().find("\nclock=" + c.clock + "\n")) << out.str();
                EXPECT_NE(std::string::npos, out.str().find("host=time.test\n"));
                EXPECT_EQ(!c.outcome.reason.empty(), out.str().find("reason=" + c.outcome.reason) != std::string::npos);
            }
        }
    }
}

TEST(SyncTool, APreciseRunReportsItsOffset)
{
    SyncOutcome outcome{"time.test", kPageTime, true, ""};
    outcome.offsetNs = -412'345'678;
    outcome.uncertaintyNs = 15'625'000;
    outcome.method = "slew";
    outcome.requests = 6;
    outcome.source = "time line";
    std::vector<std::string> events;
    test::FakeNetworkClock network(events);
    network.outcome = outcome;
    std::ostringstream text;
    std::ostringstream errors;
    EXPECT_EQ(kExitSynced, runSyncAction({Action::Sync, Format::Text, true}, network, text, errors));
    EXPECT_EQ("offset -0.412 s (within 0.016 s) from time.test by its time line, 6 requests; the clock was slewed\n",
              text.str());
    std::ostringstream kv;
    runSyncAction({Action::Sync, Format::KeyValue, true}, network, kv, errors);
    EXPECT_NE(std::string::npos, kv.str().find("offset=-0.412346\nuncertainty=0.015625\nmethod=slew\nrequests=6\n"
                                               "source=time line\n"))
        << kv.str();
    EXPECT_EQ("", errors.str());

    // Left alone before the clock was asked: no method, and the line says
    // neither stepped nor slewed; why, on stderr.
    outcome.uncertaintyNs = 3'500'000'000;
    outcome.method.clear();
    outcome.clockSet = false;
    outcome.reason = "the answers leave the time uncertain by 3.500 s, too much to set the clock by";
    network.outcome = outcome;
    std::ostringstream leftAlone;
    EXPECT_EQ(kExitClockNotSet, runSyncAction({Action::Sync, Format::Text, true}, network, leftAlone, errors));
    EXPECT_EQ("offset -0.412 s (within 3.500 s) from time.test by its time line, 6 requests; the clock was not "
              "moved\n",
              leftAlone.str());
    EXPECT_EQ("netclock-sync: the answers leave the time uncertain by 3.500 s, too much to set the clock by\n",
              errors.str());
}

TEST(SyncTool, PrintsItsSettings)
{
    const Settings settings{"time.test", "search.test", "[::1]:8080"};
    std::ostringstream kv;
    printSettings({Action::Settings, Format::KeyValue, std::nullopt}, settings, "/etc/netclock/netclock.conf", kv);
    EXPECT_EQ("time_host=time.test\nsearch_host=search.test\ncalendar_host=[::1]:8080\nprecise=no\n"
              "step_threshold=0.5\nmax_step=none\n",
              kv.str());
    std::ostringstream text;
    printSettings({Action::Settings, Format::Text, std::nullopt}, settings, "/etc/netclock/netclock.conf", text);
    EXPECT_EQ("# /etc/netclock/netclock.conf\ntime_host = time.test\nsearch_host = search.test\n"
              "calendar_host = [::1]:8080\nprecise = no\nstep_threshold = 0.5\nmax_step = none\n",
              text.str());
}

}  // namespace
}  // namespace netclock
