/*
 * Tests netclock-sync's command line and its reports. A table of argument lists checks which
 * action and format each list parses to and the exact refusal text for each rejected one. Fake
 * network clocks hand runSyncAction scripted outcomes so the text line, the key=value lines,
 * standard error and the exit code can each be checked against the same outcome. An AgreeingSetter
 * over three scripted time services checks how a pass over several services names who agreed and
 * who did not, in all three formats.
 */
#include "sync_tool/sync_tool.h"

#include "core/agreeing_setter.h"
#include "core/parallel_http_client.h"
#include "core/time_line_extraction.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_network_clock.h"
#include "fakes/fake_random_source.h"
#include "support/time_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace netclock {
namespace {

using Action = SyncToolOptions::Action;
using Format = SyncToolOptions::Format;

// The network time that every outcome which read a time reports; the text line prints it as
// 2012-03-04 12:34:56.
const DateTime kPageTime = fromCivil({2012, 3, 4, 12, 34, 56});

// Each case gives an argument list, then the action and format it must parse to, then the refusal
// text; an empty error means the list must be accepted.
TEST(SyncToolOptions, AcceptsItsOptionsAndNothingElse)
{
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        Format format;
        std::string error;
    };
    // A conflict is refused by naming the option that came second: '--precise' after
    // '--no-precise', '--settings' after '-q', '-q' after '--check=FILE'.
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
        {{"--format=json", "-q"}, Action::Query, Format::Json, ""},
        {{"--format=xml"}, Action::Sync, Format::Text, "unknown format 'xml': text, kv or json"},
        {{"--format"}, Action::Sync, Format::Text, "--format needs a value: text, kv or json"},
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
        {{"--metrics-file", "/run/n.prom"}, Action::Sync, Format::Text, ""},
        {{"--metrics-file=n.prom", "--format=kv"}, Action::Sync, Format::KeyValue, ""},
        {{"--metrics-file"}, Action::Sync, Format::Text, "--metrics-file needs a file name"},
        {{"--metrics-file="}, Action::Sync, Format::Text, "--metrics-file needs a file name"},
        {{"--metrics-file=a", "--metrics-file=b"}, Action::Sync, Format::Text, "--metrics-file given twice"},
        {{"--metrics-file=a", "-q"}, Action::Query, Format::Text,
         "--metrics-file goes with a sync alone, not with -q, --settings, --check, --help or --version"},
        {{"--check", "--metrics-file=a"}, Action::Check, Format::Text,
         "--metrics-file goes with a sync alone, not with -q, --settings, --check, --help or --version"},
        {{"-autosettime"}, Action::Sync, Format::Text, "unknown option '-autosettime'"},
        {{"--host=evil.example"}, Action::Sync, Format::Text, "unknown option '--host=evil.example'"},
        {{"2001-02-03T04:05:06"}, Action::Sync, Format::Text, "unexpected argument '2001-02-03T04:05:06'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::string why;
        // The same `why` string collects the refusal, so an accepted list must leave it empty.
        const std::optional<SyncToolOptions> parsed = parseSyncToolOptions(c.arguments, &why);
        EXPECT_EQ(c.error, why);
        // Action and format are compared only when parsing succeeded, so the values written in
        // refused rows are never checked.
        EXPECT_EQ(c.error.empty(), parsed.has_value());
        if (parsed) {
            EXPECT_EQ(c.action, parsed->action);
            EXPECT_EQ(c.format, parsed->format);
        }
    }
}

TEST(SyncToolOptions, TakesTheFileToCheck)
{
    // A bare --check leaves checkFile empty even when another option follows it, so "--format=kv"
    // is not taken as the file to check.
    EXPECT_EQ(std::nullopt, parseSyncToolOptions({"--check"})->checkFile);
    EXPECT_EQ(std::nullopt, parseSyncToolOptions({"--check", "--format=kv"})->checkFile);
    EXPECT_EQ("/tmp/new.conf", parseSyncToolOptions({"--check", "/tmp/new.conf"})->checkFile);
    EXPECT_EQ("/tmp/new.conf", parseSyncToolOptions({"--check=/tmp/new.conf"})->checkFile);
    // Both spellings of --metrics-file, separate value and "=value", land in metricsFile
    // unchanged.
    EXPECT_EQ("/run/n.prom", parseSyncToolOptions({"--metrics-file", "/run/n.prom"})->metricsFile);
    EXPECT_EQ("n.prom", parseSyncToolOptions({"--metrics-file=n.prom"})->metricsFile);
}

// A plain pass's outcome that read a time: the offset that one page's whole
// second tells, within half the second and the round trip, and a step when
// the clock was (or was to be) moved.
SyncOutcome plainPass(SyncOutcome outcome, std::int64_t offsetNs, const char* method)
{
    // 505 ms is the half second that one whole second on a page can be off by, plus 5 ms of round
    // trip; it prints as "within 0.505 s".
    outcome.offsetNs = offsetNs;
    outcome.uncertaintyNs = 505'000'000;
    outcome.method = method;
    return outcome;
}

TEST(SyncTool, ReportsEachOutcomeAndExitsWithItsCode)
{
    // The clock was in step, so the text says "already right", the kv report says clock=in-step,
    // and, with the method left empty, no method= line is written.
    SyncOutcome inStep = plainPass({"time.test", kPageTime, true, ""}, 250'000'000, "");
    inStep.clockInStep = true;
    struct Case {
        const char* name;
        Action action;
        SyncOutcome outcome;
        int exitCode;
        std::string line;    // on standard output: the result, when a time was read
        std::string errors;  // on standard error: why something failed
        std::string clock;   // the kv report's clock=
        std::string offset;  // the kv report's lines from offset=, when a time was read
    };
    // The "set" offset of 3'600'505'000'000 ns prints as +3600.505 s in text and +3600.505000 in
    // kv; the two rows built on kSentinelDate read no time, so they print no text line and no
    // offset lines.
    const Case cases[] = {
        {"set", Action::Sync, plainPass({"time.test", kPageTime, true, ""}, 3'600'505'000'000, "step"), kExitSynced,
         "network time 2012-03-04 12:34:56 from time.test, offset +3600.505 s (within 0.505 s); the clock was set\n",
         "", "set", "offset=+3600.505000\nuncertainty=0.505000\nmethod=step\nrequests=1\n"},
        {"already right", Action::Sync, inStep, kExitSynced,
         "network time 2012-03-04 12:34:56 from time.test, offset +0.250 s (within 0.505 s); the clock was already "
         "right\n",
         "", "in-step", "offset=+0.250000\nuncertainty=0.505000\nrequests=1\n"},
        {"refused", Action::Sync,
         plainPass({"time.test", kPageTime, false, "no right to set the clock (CAP_SYS_TIME)"}, -2'495'000'000, "step"),
         kExitClockNotSet,
         "network time 2012-03-04 12:34:56 from time.test, offset -2.495 s (within 0.505 s); the clock was not set\n",
         "netclock-sync: no right to set the clock (CAP_SYS_TIME)\n", "not-set",
         "offset=-2.495000\nuncertainty=0.505000\nmethod=step\nrequests=1\n"},
        {"no time", Action::Sync, {"time.test", kSentinelDate, false, "no answer from the time service"},
         kExitNoNetworkTime, "",
         "netclock-sync: no network time from time.test; the clock was not set: no answer from the time service\n",
         "not-set", ""},
        {"query", Action::Query, plainPass({"time.test", kPageTime, false, ""}, -505'000'000, ""), kExitSynced,
         "network time 2012-03-04 12:34:56 from time.test, offset -0.505 s (within 0.505 s)\n", "", "untouched",
         "offset=-0.505000\nuncertainty=0.505000\nrequests=1\n"},
        {"query, no time", Action::Query, {"time.test", kSentinelDate, false, "no date and time in the page"},
         kExitNoNetworkTime, "", "netclock-sync: no network time from time.test: no date and time in the page\n",
         "untouched", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs once per format, each run with a fresh fake, so a report in one format
        // cannot leak into the other.
        for (const Format format : {Format::Text, Format::KeyValue}) {
            std::vector<std::string> events;
            test::FakeNetworkClock network(events);
            network.outcome = c.outcome;
            std::string out;
            std::string errors;
            // precise is left empty, so neither --precise nor --no-precise was given.
            EXPECT_EQ(c.exitCode, runSyncAction({c.action, format, std::nullopt}, network, out, errors));
            // The fake records exactly one call per run: a Sync must ask to read and set, a Query
            // only to read.
            EXPECT_EQ(std::vector<std::string>{c.action == Action::Sync ? "read network time and set clock"
                                                                        : "read network time"},
                      events);
            EXPECT_EQ(c.errors, errors);
            if (format == Format::Text) {
                EXPECT_EQ(c.line, out);
            } else {
                // Looking for the clock= value between two newlines also proves it is not the
                // report's first line.
                EXPECT_NE(std::string::npos, out.find("\nclock=" + c.clock + "\n")) << out;
                EXPECT_NE(std::string::npos, out.find("host=time.test\n"));
                // A reason= line must appear exactly when the outcome carries a reason.
                EXPECT_EQ(!c.outcome.reason.empty(), out.find("reason=" + c.outcome.reason) != std::string::npos);
                // The offset lines end the report of a plain pass: no source.
                const std::size_t offset = out.find("offset=");
                // Everything from offset= to the end must match, so a plain pass ends with
                // requests=1 and prints no source= line.
                EXPECT_EQ(c.offset, offset == std::string::npos ? "" : out.substr(offset));
            }
        }
    }
}

// A run with a source and a request count prints a different text line, naming the source, the
// number of requests and the method used.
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
    std::string text;
    std::string errors;
    // -412'345'678 ns prints as -0.412 s in text (three places) but as -0.412346 in kv (six
    // places); 15'625'000 ns prints as 0.016 s and 0.015625 respectively.
    EXPECT_EQ(kExitSynced, runSyncAction({Action::Sync, Format::Text, true}, network, text, errors));
    EXPECT_EQ("offset -0.412 s (within 0.016 s) from time.test by its time line, 6 requests; the clock was slewed\n",
              text);
    std::string kv;
    // The kv run reuses the same fake and the same `errors`, so the empty check below covers both
    // runs.
    runSyncAction({Action::Sync, Format::KeyValue, true}, network, kv, errors);
    EXPECT_NE(std::string::npos, kv.find("offset=-0.412346\nuncertainty=0.015625\nmethod=slew\nrequests=6\n"
                                               "source=time line\n"))
        << kv;
    EXPECT_EQ("", errors);

    // Left alone before the clock was asked: no method, and the line says
    // neither stepped nor slewed; why, on stderr.
    outcome.uncertaintyNs = 3'500'000'000;
    outcome.method.clear();
    outcome.clockSet = false;
    outcome.reason = "the answers leave the time uncertain by 3.500 s, too much to set the clock by";
    network.outcome = outcome;
    std::string leftAlone;
    EXPECT_EQ(kExitClockNotSet, runSyncAction({Action::Sync, Format::Text, true}, network, leftAlone, errors));
    EXPECT_EQ("offset -0.412 s (within 3.500 s) from time.test by its time line, 6 requests; the clock was not "
              "moved\n",
              leftAlone);
    EXPECT_EQ("netclock-sync: the answers leave the time uncertain by 3.500 s, too much to set the clock by\n",
              errors);
}

// Three services whose pages name the whole seconds given, each in after
// 100 ms.
class ScriptedServices final : public ParallelHttpClient {
public:
    // The whole second each page names, taken in the order of the URLs; at() throws if fewer
    // seconds than URLs are given.
    std::vector<std::int64_t> seconds;

    std::vector<TimedResponse> getAll(const std::vector<std::string>& urls) override
    {
        std::vector<TimedResponse> answers;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            TimedResponse answer;
            // Every answer arrives 100 ms after its request, with status 200 and a page built from
            // the civil time of its second.
            answer.arrivedAfterNs = 100'000'000;
            CivilDateTime civil;
            civilOfSecondsSince1970(seconds.at(i), civil);
            answer.response = {test::shortTimePage(civil), 200, {}, {}};
            answers.push_back(answer);
        }
        return answers;
    }
};

TEST(SyncTool, APassOverSeveralServicesNamesWhoAgreedAndWhoDidNot)
{
    // This clock reads 1000000000 s: two services say 1000000002 s, one an
    // hour later; with all three lying apart, nothing agrees.
    struct Case {
        const char* name;
        std::vector<std::int64_t> seconds;
        int exitCode;
        const char* text;
        const char* kvTail;
        const char* jsonPart;
    };
    const Case cases[] = {
        {"one liar of three", {1'000'000'002, 1'000'003'602, 1'000'000'002}, kExitSynced,
         "offset +2.450 s (within 0.550 s) from a.test b.test c.test by its time line, 3 requests; the clock was "
         "stepped; 2 of 3 services agreed (2 needed); b.test: disagrees by +3600 s\n",
         "offset=+2.450000\nuncertainty=0.550000\nmethod=step\nrequests=3\nsource=time line\nservices=3\nneeded=2\n"
         "agreed=a.test c.test\ndisagreed=b.test (disagrees by +3600 s)\n",
         "\"clock\":\"set\",\"reason\":null,\"offset\":2.450000,\"uncertainty\":0.550000,\"method\":\"step\","
         "\"services\":3,\"needed\":2,\"agreed\":[\"a.test\",\"c.test\"],\"disagreed\":[{\"service\":\"b.test\","
         "\"why\":\"disagrees by +3600 s\",\"by\":3600.000000}]}"},
        {"no two agree", {1'000'000'002, 1'000'003'602, 999'996'402}, kExitNoNetworkTime,
         "netclock-sync: no network time from a.test b.test c.test; the clock was not set: the time services do not "
         "agree; 0 of 3 services agreed (2 needed); a.test: disagrees by 0 s; b.test: disagrees by +3600 s; c.test: disagrees "
         "by -3600 s\n",
         "clock=not-set\nreason=the time services do not agree\nservices=3\nneeded=2\ndisagreed=a.test "
         "(disagrees by 0 s) | b.test (disagrees by +3600 s) | c.test (disagrees by -3600 s)\n",
         "\"network_time\":null,\"clock\":\"not-set\",\"reason\":\"the time services do not agree\","
         "\"offset\":null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Format format : {Format::Text, Format::KeyValue, Format::Json}) {
            test::FakeClock clock;
            // 1'000'000'000'000'000'000 ns is the 1000000000 s this clock reads, so a page naming
            // 1000000002 s is 2 s ahead.
            clock.reading.realtimeNs = 1'000'000'000'000'000'000;
            test::FakeFileSystem files;
            test::FakeRandomSource random;
            TimeLineExtraction extraction(files, TimeLineExtraction::ReadBack::FromMemory);
            ScriptedServices network;
            network.seconds = c.seconds;
            // 2 is the number of services that must agree, printed as "(2 needed)" and needed=2.
            AgreeingSetter setter(network, random, extraction, clock, {"a.test", "b.test", "c.test"}, 2, 500'000'000);
            std::string out;
            std::string errors;

            EXPECT_EQ(c.exitCode, runAgreeingAction({Action::Sync, format, std::nullopt}, setter, out, errors));

            const std::string report = out;
            // In text the line for a time that was read goes to standard output and the reason the
            // clock was not set goes to standard error, so their concatenation must equal the
            // expected text.
            if (format == Format::Text) {
                // The line on standard output when a time was read, and why
                // the clock was not set on standard error.
                EXPECT_EQ(c.text, report + errors);
            } else {
                const std::string part = format == Format::KeyValue ? c.kvTail : c.jsonPart;
                EXPECT_NE(std::string::npos, report.find(part)) << report;
            }
            // The clock is adjusted exactly once when the services agreed and never when they did
            // not.
            EXPECT_EQ(c.exitCode == kExitSynced ? 1u : 0u, clock.adjustments.size());
        }
    }
}

}  // namespace
}  // namespace netclock
