// The metrics file: what Prometheus reads of a run, good or failed, and the
// last success that a failed run carries over from the file before it.
#include "core/metrics_text.h"

#include "core/agreement_report.h"

#include <gtest/gtest.h>

#include <map>

namespace netclock {
namespace {

// formatMetrics only compares this with kSentinelDate, so any other value counts as a network time
// that was read.
constexpr DateTime kSomeTime = 45000.5;                     // a network time that was read
// Printed with three decimals this is 1765000000.123, and read back it gives exactly this count,
// because its nanoseconds past the millisecond are zero.
constexpr std::int64_t kRunEnd = 1'765'000'000'123'000'000;  // Unix ns
// Ten thousand seconds before kRunEnd's whole second; it prints as 1764990000.000.
constexpr std::int64_t kEarlier = 1'764'990'000'000'000'000;

// The samples of a metrics text, "name{labels}" to value, and every
// metric family declared with HELP and TYPE before its samples; a line
// that is neither is recorded as broken.
struct Samples {
    // Each sample key (the text before the line's last space) mapped to the text after it.
    std::map<std::string, std::string> values;
    // Lines that fail the checks, plus a note when the text does not end in a line feed.
    std::vector<std::string> broken;
};

// Walks the text line by line and counts HELP and TYPE lines for each name. A sample is accepted
// only when its family has had exactly two such lines before it and its key is new. A TYPE line
// other than "name gauge" is broken. The key runs to the last space, so a label value holding a
// space would be split wrongly.
Samples samplesOf(const std::string& text)
{
    Samples samples;
    std::map<std::string, int> declared;  // HELP and TYPE lines seen
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // When the last line lacks its line feed, the text is marked broken and that line is not
        // read.
        if (end == std::string::npos) {
            samples.broken.push_back("no line feed at the end");
            break;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) {
            const std::string rest = line.substr(7);
            const std::string name = rest.substr(0, rest.find(' '));
            ++declared[name];
            if (line.rfind("# TYPE ", 0) == 0 && rest != name + " gauge")
                samples.broken.push_back(line);
            continue;
        }
        const std::size_t space = line.rfind(' ');
        const std::string key = line.substr(0, space);
        const std::string name = key.substr(0, key.find('{'));
        // declared[name] inserts a zero count for an undeclared name, which then fails the check
        // for 2.
        if (space == std::string::npos || declared[name] != 2 || samples.values.count(key))
            samples.broken.push_back(line);
        else
            samples.values[key] = line.substr(space + 1);
    }
    return samples;
}

// Compares the whole text of a good run with an offset: family order, HELP wording, decimals and
// all four clock states. With no agreement, services, needed and agreed are each 1.
TEST(MetricsText, AGoodPreciseRunInFull)
{
    SyncOutcome outcome("time.test", kSomeTime, true, "");
    outcome.offsetNs = -250'000'000;
    outcome.uncertaintyNs = 12'000'000;
    outcome.method = "slew";
    // The braces fill RunMetrics in member order: outcome, action, agreement, run end and last
    // success.
    const std::string text = formatMetrics({outcome, ClockAction::Set, nullptr, kRunEnd, kRunEnd});
    EXPECT_EQ("# HELP netclock_sync_last_run_timestamp_seconds Unix time at the end of the last run of "
              "netclock-sync, whatever came of it\n"
              "# TYPE netclock_sync_last_run_timestamp_seconds gauge\n"
              "netclock_sync_last_run_timestamp_seconds 1765000000.123\n"
              "# HELP netclock_sync_last_success_timestamp_seconds Unix time at the end of the last run of "
              "netclock-sync that set the clock or found it right\n"
              "# TYPE netclock_sync_last_success_timestamp_seconds gauge\n"
              "netclock_sync_last_success_timestamp_seconds 1765000000.123\n"
              "# HELP netclock_sync_offset_seconds seconds the network time is ahead of this clock (negative: "
              "behind it), with sign\n"
              "# TYPE netclock_sync_offset_seconds gauge\n"
              "netclock_sync_offset_seconds -0.250000000\n"
              "# HELP netclock_sync_uncertainty_seconds seconds the offset may be off at most\n"
              "# TYPE netclock_sync_uncertainty_seconds gauge\n"
              "netclock_sync_uncertainty_seconds 0.012000000\n"
              "# HELP netclock_sync_services how many time services were asked\n"
              "# TYPE netclock_sync_services gauge\n"
              "netclock_sync_services 1\n"
              "# HELP netclock_sync_needed how many had to agree\n"
              "# TYPE netclock_sync_needed gauge\n"
              "netclock_sync_needed 1\n"
              "# HELP netclock_sync_agreed how many of the services that agreed, separated by spaces\n"
              "# TYPE netclock_sync_agreed gauge\n"
              "netclock_sync_agreed 1\n"
              "# HELP netclock_sync_clock set | in-step | not-set | untouched (a pass that only reads); in-step: "
              "the clock already showed the network time, and was left alone\n"
              "# TYPE netclock_sync_clock gauge\n"
              "netclock_sync_clock{state=\"set\"} 1\n"
              "netclock_sync_clock{state=\"in-step\"} 0\n"
              "netclock_sync_clock{state=\"not-set\"} 0\n"
              "netclock_sync_clock{state=\"untouched\"} 0\n",
              text);
}

TEST(MetricsText, WhatEachKindOfRunExports)
{
    // Two of the three services must agree, and only a.test does. The agreed copy marks itself
    // agreed, lists c.test as agreeing and drops the last dissenter, so both cases have three
    // services.
    Agreement tooFew;
    tooFew.needed = 2;
    tooFew.agreeing = {"a.test"};
    tooFew.dissenting = {{"b.test", true, 3'600'000'000'000, "disagrees by +3600 s"}, {"c.test", false, 0, "timeout"}};
    Agreement agreed = tooFew;
    agreed.agreed = true;
    agreed.agreeing = {"a.test", "c.test"};
    agreed.dissenting.pop_back();

    SyncOutcome inStep("time.test", kSomeTime, true, "");
    inStep.clockInStep = true;
    SyncOutcome agreedOutcome("a.test c.test", kSomeTime, true, "");
    agreedOutcome.offsetNs = 1'500'000'000;
    agreedOutcome.uncertaintyNs = 400'000'000;
    // The time was read but the clock was not set, so the run is not-set with no success, and
    // agreed is still 1 without an agreement.
    const SyncOutcome refused("time.test", kSomeTime, false, "no right to set the clock (CAP_SYS_TIME)");
    const SyncOutcome unread("time.test", kSentinelDate, false, "connection refused");
    const SyncOutcome disagreed("a.test b.test c.test", kSentinelDate, false, "the time services do not agree");

    struct Case {
        const char* name;
        RunMetrics run;
        std::map<std::string, std::string> expected;  // samples; "" for one that must be absent
    };
    const Case cases[] = {
        {"in step", {inStep, ClockAction::Set, nullptr, kRunEnd, kRunEnd},
         {{"netclock_sync_clock{state=\"in-step\"}", "1"},
          {"netclock_sync_clock{state=\"set\"}", "0"},
          {"netclock_sync_offset_seconds", ""}}},
        {"refused, an earlier success kept", {refused, ClockAction::Set, nullptr, kRunEnd, kEarlier},
         {{"netclock_sync_last_success_timestamp_seconds", "1764990000.000"},
          {"netclock_sync_last_run_timestamp_seconds", "1765000000.123"},
          {"netclock_sync_clock{state=\"not-set\"}", "1"},
          {"netclock_sync_agreed", "1"}}},
        {"no time, never a success", {unread, ClockAction::Set, nullptr, kRunEnd, std::nullopt},
         {{"netclock_sync_last_success_timestamp_seconds", ""},
          {"netclock_sync_agreed", "0"},
          {"netclock_sync_clock{state=\"not-set\"}", "1"}}},
        {"several agreed", {agreedOutcome, ClockAction::Set, &agreed, kRunEnd, kRunEnd},
         {{"netclock_sync_services", "3"},
          {"netclock_sync_needed", "2"},
          {"netclock_sync_agreed", "2"},
          {"netclock_sync_offset_seconds", "1.500000000"},
          {"netclock_sync_uncertainty_seconds", "0.400000000"}}},
        {"too few agree", {disagreed, ClockAction::Set, &tooFew, kRunEnd, kEarlier},
         {{"netclock_sync_services", "3"},
          {"netclock_sync_agreed", "1"},
          {"netclock_sync_clock{state=\"not-set\"}", "1"},
          {"netclock_sync_last_success_timestamp_seconds", "1764990000.000"}}},
    };
    // Each case is formatted, checked for well-formed lines and a single clock state, compared
    // with its expected samples, and its last success is read back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = formatMetrics(c.run);
        const Samples samples = samplesOf(text);
        // Every case's text must also pass samplesOf with no broken lines.
        EXPECT_EQ(std::vector<std::string>{}, samples.broken) << text;
        int states = 0;
        // at() throws when a state sample is missing, which fails the case.
        for (const char* state : {"set", "in-step", "not-set", "untouched"})
            states += samples.values.at(std::string("netclock_sync_clock{state=\"") + state + "\"}") == "1";
        EXPECT_EQ(1, states) << "one state of the clock, and only one";
        for (const auto& [key, value] : c.expected) {
            const auto found = samples.values.find(key);
            if (value.empty())
                EXPECT_EQ(samples.values.end(), found) << key;
            else
                EXPECT_EQ(value, found == samples.values.end() ? "(absent)" : found->second) << key;
        }
        // What a later failed run carries over.
        EXPECT_EQ(c.run.lastSuccessUnixNs, lastSuccessIn(text));
    }
}

// Only the first line holding the name, one space and plain digits with an optional fraction gives
// a value. The cases also cover a last line without a line feed, other or longer names, and signs,
// exponents, letters or an extra field.
TEST(MetricsText, ALastSuccessIsReadBackOrNotAtAll)
{
    const std::string line = "netclock_sync_last_success_timestamp_seconds ";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::int64_t> lastSuccess;
    };
    const Case cases[] = {
        {"after other lines", "# HELP x y\nx 1\n" + line + "1764990000.5\n", 1'764'990'000'500'000'000},
        {"the last line, cut before its line feed", line + "1764990000", 1'764'990'000'000'000'000},
        {"none", "netclock_sync_last_run_timestamp_seconds 1764990000\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"not a number", line + "soon\n", std::nullopt},
        {"a number and more", line + "1764990000 12\n", std::nullopt},
        {"negative", line + "-5\n", std::nullopt},
        {"beyond the years it can hold", line + "1e30\n", std::nullopt},
        {"not finite", line + "NaN\n", std::nullopt},
        {"a longer name", "netclock_sync_last_success_timestamp_seconds_total 5\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lastSuccess, lastSuccessIn(c.text));
    }
}

}  // namespace
}  // namespace netclock
