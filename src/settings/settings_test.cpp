/*
 * Checks parseSettings and its helpers against tables of cases. Each case gives a file's text,
 * read under the source name "f" over kDefaults, and the settings and problem messages that must
 * come out. The first table covers the line syntax and each single-valued key. The second covers
 * the time_service list together with servicesAsked and agreementNeeded. The last checks
 * isValidHost alone, matching only a part of its reason. Each loop tags failures with the case's
 * name through SCOPED_TRACE and starts a fresh problems list per case, so one case's messages
 * never reach the next.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace netclock {
namespace {

// Only the three hosts differ from a default-built Settings, so each expected value is kDefaults
// plus the fields that case's text sets; the "keeps its default" messages quote these hosts.
const Settings kDefaults{"time.default", "search.default", "calendar.default"};

TEST(Settings, ReadsAFileAndSaysWhatItCannotUse)
{
    // One file's text and what reading it must give: the whole Settings, compared with its
    // defaulted operator==, and the problems in the order of their lines.
    struct Case {
        const char* name;
        std::string text;
        Settings settings;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"empty file", "", kDefaults, {}},
        {"all keys, comments and blank lines",
         "# netclock\n\ntime_host = time.example.net\n  search_host=search.example.net:8080  \n"
         "\tcalendar_host\t=\t[2001:db8::1]:80\n",
         {"time.example.net", "search.example.net:8080", "[2001:db8::1]:80"},
         {}},
        {"CRLF lines and a byte-order mark", "\xEF\xBB\xBFtime_host = 127.0.0.1:8080\r\n",
         {"127.0.0.1:8080", "search.default", "calendar.default"}, {}},
        {"no last line feed", "time_host = t.example", {"t.example", "search.default", "calendar.default"}, {}},
        {"unknown key", "tme_host = time.example.net\n", kDefaults,
         {"f:1: unknown key \"tme_host\" (the keys are time_host, search_host, calendar_host, precise, "
          "step_threshold, max_step, time_service, min_agree, ca_file and metrics_file); the line is ignored"}},
        {"not a key-value line", "time.example.net\n", kDefaults,
         {"f:1: not a \"key = value\" line; it is ignored"}},
        {"a key given twice: the first counts", "time_host = a.example\ntime_host = b.example\n",
         {"a.example", "search.default", "calendar.default"},
         {"f:2: time_host was given on line 1 already; this line is ignored"}},
        {"one bad value leaves the others",
         "time_host = http://time.example.net/\nsearch_host = s.example\n",
         {"time.default", "s.example", "calendar.default"},
         {"f:1: time_host is not a host: it names a scheme: give the host alone, as in time.example.com or "
          "time.example.com:8080; it keeps its default, time.default"}},
        {"a trailing comment is part of the value", "time_host = t.example # ours\n", kDefaults,
         {"f:1: time_host is not a host: it holds a space; it keeps its default, time.default"}},
        {"a precise run by default, and its threshold", "precise = yes\nstep_threshold = 0.125\n",
         [] {
             // step_threshold = 0.125 seconds becomes 125'000'000 ns, and precise = yes sets
             // precise to true.
             Settings s = kDefaults;
             s.precise = true;
             s.stepThresholdNs = 125'000'000;
             return s;
         }(),
         {}},
        {"not yes or no", "precise = true\n", kDefaults,
         {"f:1: precise is yes or no, not \"true\"; it keeps its default, no"}},
        {"thresholds out of range or not numbers",
         "step_threshold = 0\nstep_threshold = 5000\nstep_threshold = .5\nstep_threshold = 1e3\n", kDefaults,
         {"f:1: step_threshold is a number of seconds from 0.001 to 3600, not \"0\"; it keeps its default, 0.5",
          "f:2: step_threshold was given on line 1 already; this line is ignored",
          "f:3: step_threshold was given on line 1 already; this line is ignored",
          "f:4: step_threshold was given on line 1 already; this line is ignored"}},
        {"a largest change of the clock", "max_step = 3600\n",
         [] {
             // 3600 seconds times 1e9 is 3'600'000'000'000 ns, which needs the 64-bit field;
             // max_step = 0 is rejected, while "none" is how the file says 0.
             Settings s = kDefaults;
             s.maxStepNs = 3600'000'000'000;
             return s;
         }(),
         {}},
        {"no largest change, said outright", "max_step = none\n", kDefaults, {}},
        {"largest changes that are none", "max_step = 0\n", kDefaults,
         {"f:1: max_step is none or a number of seconds from 0.001 to 999999999, not \"0\"; it keeps its default, "
          "none"}},
        {"a metrics file", "metrics_file = /var/lib/prometheus/node-exporter/netclock.prom\n",
         [] {
             // The path is kept exactly as written; the relative-path case shows that it must be
             // absolute.
             Settings s = kDefaults;
             s.metricsFile = "/var/lib/prometheus/node-exporter/netclock.prom";
             return s;
         }(),
         {}},
        {"a metrics file that is no absolute path", "metrics_file = netclock.prom\n", kDefaults,
         {"f:1: metrics_file is an absolute path, not \"netclock.prom\"; it keeps its default, none"}},
        {"empty value", "calendar_host =\n", kDefaults,
         {"f:1: calendar_host is not a host: it is empty; it keeps its default, calendar.default"}},
        {"control byte in a key", std::string("ti\x01me = x\n"), kDefaults,
         {"f:1: unknown key \"ti?me\" (the keys are time_host, search_host, calendar_host, precise, "
          "step_threshold, max_step, time_service, min_agree, ca_file and metrics_file); the line is ignored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> problems;
        // The source "f" becomes the prefix of every message, as in "f:LINE: ...".
        EXPECT_EQ(c.settings, parseSettings(c.text, "f", kDefaults, problems));
        EXPECT_EQ(c.problems, problems);
    }
}

TEST(Settings, SeveralTimeServicesAndHowManyMustAgree)
{
    // timeHost is checked apart from the list because it may be filled from the first
    // time_service; asked and needed come from servicesAsked and agreementNeeded, not from the raw
    // fields.
    struct Case {
        const char* name;
        std::string text;
        std::string timeHost;
        std::vector<std::string> asked;
        int needed;
        std::string caFile;
        std::vector<std::string> problems;
    };
    // Where min_agree is not given, the needed count is a majority of those asked. Three services
    // need 2, two need 2, and one needs 1. In the bad-service case only a.example survives, so
    // timeHost follows it and the one service needs 1. An unmeetable min_agree of 3 is kept as
    // given.
    const Case cases[] = {
        {"none named: time_host alone, which agrees with itself", "time_host = t.example\n", "t.example",
         {"t.example"}, 1, "", {}},
        {"three HTTPS services; the window shows the first one's host",
         "time_service = https://a.example/time\ntime_service = https://b.example:8443\n"
         "time_service = https://[::1]/now?x=1\n",
         "a.example", {"https://a.example/time", "https://b.example:8443", "https://[::1]/now?x=1"}, 2, "", {}},
        {"time_host given too keeps the window's page; the services are asked",
         "time_host = page.example\ntime_service = a.example:8080\ntime_service = http://b.example/?q\n",
         "page.example", {"a.example:8080", "http://b.example/?q"}, 2, "", {}},
        {"min_agree and a CA file",
         "time_service = a.example\ntime_service = b.example\ntime_service = c.example\nmin_agree = 3\n"
         "ca_file = /etc/netclock/ca.pem\n",
         "a.example", {"a.example", "b.example", "c.example"}, 3, "/etc/netclock/ca.pem", {}},
        {"a bad service is left out, the others stay",
         "time_service = a.example\ntime_service = ftp://b.example\ntime_service = https://c.example/#x\n"
         "time_service = https://d.example/a b\ntime_service = https://user@e.example/\n",
         "a.example", {"a.example"}, 1, "",
         {"f:2: time_service is not a time service: it names a scheme: give the host alone, as in time.example.com "
          "or time.example.com:8080; the line is ignored",
          "f:3: time_service is not a time service: it holds a fragment (\"#...\"), which is never sent; the line "
          "is ignored",
          "f:4: time_service is not a time service: its path or query holds a space, a control character, a "
          "character outside ASCII or one of \"<>\\^`{|}: write it %-encoded; the line is ignored",
          "f:5: time_service is not a time service: its host: it holds a user name: give the host alone; the line "
          "is ignored"}},
        {"min_agree that cannot be met is kept, and said",
         "time_service = a.example\ntime_service = b.example\nmin_agree = 3\n", "a.example",
         {"a.example", "b.example"}, 3, "", {"f: min_agree is 3 but 2 time services are named: the clock will not be set"}},
        {"min_agree and ca_file values that are not",
         "min_agree = 0\nca_file = ca.pem\n", "time.default", {"time.default"}, 1, "",
         {"f:1: min_agree is a whole number from 1 to 16, not \"0\"; it keeps its default, a majority",
          "f:2: ca_file is an absolute path, not \"ca.pem\"; it keeps its default, none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> problems;
        // The results show that parseSettings also applies what holds after the last file:
        // time_host follows the first time_service, and an unmeetable min_agree is reported with
        // the source alone, without a line number.
        const Settings settings = parseSettings(c.text, "f", kDefaults, problems);
        EXPECT_EQ(c.timeHost, settings.timeHost);
        // With no time_service lines, servicesAsked gives timeHost alone, as in the first and last
        // cases.
        EXPECT_EQ(c.asked, servicesAsked(settings));
        EXPECT_EQ(c.needed, agreementNeeded(settings));
        EXPECT_EQ(c.caFile, settings.caFile);
        EXPECT_EQ(c.problems, problems);
    }

    // No file names more services than there is room for.
    std::string many;
    for (int i = 0; i <= kMostTimeServices; ++i)
        many += "time_service = s" + std::to_string(i) + ".example\n";
    std::vector<std::string> problems;
    EXPECT_EQ(static_cast<std::size_t>(kMostTimeServices), servicesAsked(parseSettings(many, "f", kDefaults, problems)).size());
    EXPECT_EQ(std::vector<std::string>{"f:17: time_service names more than 16 time services; the line is ignored"},
              problems);
}

TEST(Settings, HostsAreHostsAndNothingElse)
{
    struct Case {
        const char* host;
        bool valid;
        const char* why;  // a part of the reason, for an invalid host
    };
    // 64 characters, one above the 63-character limit for a label.
    const std::string longLabel(64, 'a');
    // A trailing dot is accepted. A bare "::1" fails on the brackets rather than being taken as
    // HOST:PORT, and anything after "]" other than a port is refused.
    const Case cases[] = {
        {"time.example.com", true, ""},
        {"time.example.com.", true, ""},
        {"localhost:8080", true, ""},
        {"127.0.0.1", true, ""},
        {"[::1]", true, ""},
        {"[::1]:8080", true, ""},
        {"[2001:db8:0:0:0:0:0:1]", true, ""},
        {"[::ffff:192.0.2.1]:80", true, ""},
        {"xn--fiqs8s.example", true, ""},
        {"", false, "empty"},
        {"time example", false, "space"},
        {"time\x7f.example", false, "control"},
        {"time.example\n", false, "control"},
        {"\xE6\x97\xB6\xE9\x97\xB4.example", false, "outside ASCII"},
        {"http://time.example", false, "scheme"},
        {"time.example/page", false, "path"},
        {"time.example?x", false, "path"},
        {"user@time.example", false, "user name"},
        {"time.example:0", false, "port"},
        {"time.example:65536", false, "port"},
        {"time.example:80a", false, "port"},
        {"time.example:", false, "port"},
        {"::1", false, "brackets"},
        {"[::1", false, "IPv6"},
        {"[1::2::3]", false, "IPv6"},
        {"[12345::1]", false, "IPv6"},
        {"[1:2:3:4:5:6:7:8:9]", false, "IPv6"},
        {"[::1]x", false, "only a port"},
        {"-time.example", false, "host name"},
        {"time..example", false, "host name"},
        {"time_host.example", false, "host name"},
        {longLabel.c_str(), false, "host name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::string why;
        EXPECT_EQ(c.valid, isValidHost(c.host, &why));
        if (!c.valid) {
            // Only a substring of the reason is required, so the wording may change as long as the
            // word stays; the full reason is printed when it is missing.
            EXPECT_NE(std::string::npos, why.find(c.why)) << why;
        }
    }
}

}  // namespace
}  // namespace netclock
